/*
 * Takes an update from a release description to an installed program. check() yields a Release
 * that the caller hands back to download_and_install(), which streams the package to a file beside
 * the program, has download() verify it there, then maps it again for install(). The methods are
 * const and keep nothing between calls, so the Release and that file carry all the state.
 * install() passes its bytes on without calling verify(), so a direct caller must have put the
 * package through download() first.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "update/install.h"
#include "update/signature.h"

namespace vornic::update {

namespace {

constexpr std::size_t kMaxDescription = 1 << 20;           // a release description is small
constexpr std::size_t kMaxPackage = std::size_t(1) << 30;  // far above the program's size

// A file's bytes mapped read-only: the page cache holds them, not the program's heap.
class MappedFile {
 public:
  static Result<MappedFile> open(const std::filesystem::path& path) {
    MappedFile m;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      // Saved first, since close() may overwrite errno.
      const int e = errno;
      ::close(fd);
      return err(fmt::format("cannot read {}: {}", path.string(), std::strerror(e)));
    }
    m.size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file keeps a null pointer and yields an empty
    // span.
    if (m.size_ > 0) {
      void* at = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (at == MAP_FAILED) {
        const int e = errno;
        ::close(fd);
        return err(fmt::format("cannot read {}: {}", path.string(), std::strerror(e)));
      }
      m.data_ = static_cast<const std::uint8_t*>(at);
    }
    ::close(fd);
    // The mapping outlives the closed descriptor; the returned object alone keeps it.
    return m;
  }
  // The source is left null and empty, so only one destructor unmaps the pages.
  MappedFile(MappedFile&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  // The span is valid only while this object lives.
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace

Settings settings_for_this_program(shell::UpdaterConfig config, std::string current_version) {
  Settings s;
  s.config = std::move(config);
  s.current_version = std::move(current_version);
  s.target.arch = build_arch();
  s.target.bundle_type = "tarball";
  std::error_code ec;
  // With `ec` an unreadable link leaves the path empty instead of throwing.
  s.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return s;
}

// The query is cut before the slash is sought: "a/app.tar.gz?from=x/y" gives "app.tar.gz". A path
// ending in a slash gives an empty name.
std::string file_name_of(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<std::optional<Release>> Updater::check() const {
  if (!configured()) return err(kNotConfigured);
  if (s_.config.endpoints.empty()) return err("Updater does not have any endpoints set.");
  // One endpoint that is not https refuses the whole check before any request is sent.
  for (const auto& endpoint : s_.config.endpoints)
    if (!is_https(endpoint)) return err("The configured updater endpoint must use a secure protocol like `https`.");
  auto current = shell::SemVer::parse(s_.current_version);
  if (!current) return err("the running version \"" + s_.current_version + "\" is not a semantic version");
  HttpOptions http;
  http.ca_file = s_.ca_file;
  http.accept = "application/json";
  http.max_bytes = kMaxDescription;
  http.timeout_s = 60;
  std::string last_error = "Could not fetch a valid release JSON from the remote";
  for (const auto& endpoint : s_.config.endpoints) {
    auto body = https_get(fill_placeholders(endpoint, s_.current_version, s_.target), http);
    if (!body) {
      last_error = body.error();
      continue;
    }
    auto release =
        parse_release(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), s_.target);
    if (!release) {
      // A text that is no description tries the next endpoint; a description that is wrong
      // (a bad date, no package for this machine) is the answer.
      if (release.error().starts_with("Could not fetch a valid release JSON from the remote")) {
        last_error = release.error();
        continue;
      }
      return err(release.error());
    }
    // The first readable description settles the answer: 3.4.0 offered to a running 3.4.0 compares
    // as 0 and returns nothing, without asking later endpoints.
    if (compare_versions(*shell::SemVer::parse(release->version), *current) <= 0) return std::optional<Release>{};
    return std::optional<Release>(std::move(*release));
  }
  // Reached only when no endpoint gave a description. A sole endpoint's own error is reported;
  // with several, the general text stands for them all.
  if (s_.config.endpoints.size() == 1 && last_error != "Could not fetch a valid release JSON from the remote")
    return err(last_error);
  return err("Could not fetch a valid release JSON from the remote");
}

Status Updater::download(const Release& release, const std::filesystem::path& file, const Progress& progress) const {
  if (!configured()) return err(kNotConfigured);
  // Checked before a byte is fetched: a bad key or signature text fails at once.
  auto key = parse_public_key(s_.config.pubkey);
  if (!key) return err(key.error());
  // O_EXCL makes an existing file an error, and that file is left untouched.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err(fmt::format("cannot write the package to {}: {}", file.string(), std::strerror(errno)));
  HttpOptions http;
  http.ca_file = s_.ca_file;
  http.max_bytes = kMaxPackage;
  auto got = https_get_to_file(release.url, http, fd, progress);
  // Delayed write errors can surface here, so both results count before the bytes are verified.
  const bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
  std::error_code ec;
  if (!got) {
    std::filesystem::remove(file, ec);
    return err(got.error());
  }
  if (!closed) {
    std::filesystem::remove(file, ec);
    return err(fmt::format("cannot write the package to {}", file.string()));
  }
  auto mapped = MappedFile::open(file);
  // The expected name comes from the release's address, not from `file`, whose local name may
  // differ.
  Status ok =
      mapped ? verify(mapped->bytes(), release.signature, *key, Expected{file_name_of(release.url), release.version})
             : Status(err(mapped.error()));
  if (!ok) std::filesystem::remove(file, ec);
  return ok;
}

Status Updater::install(std::span<const std::uint8_t> package, const Release& release) const {
  return install_package(package, s_.program, release.version);
}

Status Updater::download_and_install(const Release& release, const Progress& progress) const {
  // A program that cannot be replaced is said before the download, not after it.
  if (auto ok = check_installable(s_.program); !ok) return ok;
  // Beside the program, named as a stage, so a start after a killed install removes it.
  std::filesystem::path file = stage_path(s_.program);
  // Appends to the file name itself, keeping the same directory.
  file += ".package";
  if (auto ok = download(release, file, progress); !ok) return ok;
  std::error_code ec;
  // The lambda's scope unmaps the package before the removal below, which also runs when mapping
  // or installing fails.
  Status done = [&]() -> Status {
    auto mapped = MappedFile::open(file);
    if (!mapped) return err(mapped.error());
    return install(mapped->bytes(), release);
  }();
  // A failed removal does not change the install's result.
  std::filesystem::remove(file, ec);
  return done;
}

}  // namespace vornic::update
