#include "update/updater.h"

#include "update/install.h"
#include "update/signature.h"

namespace vornic::update {

namespace {

constexpr std::size_t kMaxDescription = 1 << 20;           // a release description is small
constexpr std::size_t kMaxPackage = std::size_t(1) << 30;  // far above the program's size

}  // namespace

Settings settings_for_this_program(shell::UpdaterConfig config, std::string current_version) {
  Settings s;
  s.config = std::move(config);
  s.current_version = std::move(current_version);
  s.target.arch = build_arch();
  s.target.bundle_type = "tarball";
  std::error_code ec;
  s.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return s;
}

std::string file_name_of(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<std::optional<Release>> Updater::check() const {
  if (!configured()) return err(kNotConfigured);
  if (s_.config.endpoints.empty()) return err("Updater does not have any endpoints set.");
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
      if (release.error() == "Could not fetch a valid release JSON from the remote") {
        last_error = release.error();
        continue;
      }
      return err(release.error());
    }
    if (compare_versions(*shell::SemVer::parse(release->version), *current) <= 0) return std::optional<Release>{};
    return std::optional<Release>(std::move(*release));
  }
  if (s_.config.endpoints.size() == 1 && last_error != "Could not fetch a valid release JSON from the remote")
    return err(last_error);
  return err("Could not fetch a valid release JSON from the remote");
}

Result<std::vector<std::uint8_t>> Updater::download(const Release& release, const Progress& progress) const {
  if (!configured()) return err(kNotConfigured);
  // Checked before a byte is fetched: a bad key or signature text fails at once.
  auto key = parse_public_key(s_.config.pubkey);
  if (!key) return err(key.error());
  HttpOptions http;
  http.ca_file = s_.ca_file;
  http.max_bytes = kMaxPackage;
  auto bytes = https_get(release.url, http, progress);
  if (!bytes) return err(bytes.error());
  if (auto ok = verify(*bytes, release.signature, *key, Expected{file_name_of(release.url), release.version}); !ok)
    return err(ok.error());
  return bytes;
}

Status Updater::install(std::span<const std::uint8_t> package, const Release& release) const {
  return install_package(package, s_.program, release.version);
}

Status Updater::download_and_install(const Release& release, const Progress& progress) const {
  // A program that cannot be replaced is said before the download, not after it.
  if (auto ok = check_installable(s_.program); !ok) return ok;
  auto bytes = download(release, progress);
  if (!bytes) return err(bytes.error());
  return install(*bytes, release);
}

}  // namespace vornic::update
