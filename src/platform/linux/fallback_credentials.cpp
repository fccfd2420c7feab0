#include "platform/linux/fallback_credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/error.h"
#include "platform/utf16.h"

namespace vornic::platform::linux {

namespace ce = credential_error;
namespace fs = std::filesystem;

namespace {

// A credential read from a file, with the storage its views point into.
struct FileCredential : Credential {
  std::u16string target;
  std::vector<std::uint8_t> bytes;
};

// The file's content; none when there is no file (or it is not a plain file of ours).
std::optional<std::string> read_private(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Replaces `file` with `content`, readable and writable by the user only; the folder is made
// private to the user. Written beside it and renamed over it, so a reader never sees half.
bool write_private(const fs::path& file, std::string_view content) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec || ::chmod(file.parent_path().c_str(), 0700) != 0) return false;
  const fs::path temp = fs::path(file).concat(".new");
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

ErrorCode answer(ErrorCode code) {
  set_last_error(code);
  return code;
}

// Registry of the credentials this store handed out itself (the others are the primary's).
std::mutex g_handed_mutex;
std::vector<Credential*>& handed_out() {
  static std::vector<Credential*> list;
  return list;
}

}  // namespace

FallbackCredentials::FallbackCredentials(Credentials& primary, fs::path folder)
    : primary_(primary), folder_(std::move(folder)) {}

bool FallbackCredentials::store_away(ErrorCode code) { return code == ce::kNoSuchLogonSession || code == ce::kTimeout; }

fs::path FallbackCredentials::file_of(std::u16string_view target_name) const {
  // Letters, digits, '-' and '_' as they are; every other byte as %XX, so no name can leave
  // the folder or meet another's file.
  std::string name;
  for (unsigned char c : utf16_to_utf8(target_name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      name += static_cast<char>(c);
    else
      name += fmt::format("%{:02X}", c);
  }
  return folder_ / (name + ".credential");
}

bool FallbackCredentials::kept_in_file(std::u16string_view target_name) const {
  std::error_code ec;
  return fs::file_size(file_of(target_name), ec) > 0 && !ec;
}

std::string FallbackCredentials::fallback_reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

std::string FallbackCredentials::failure_detail() const { return primary_.failure_detail(); }

bool FallbackCredentials::move_into_store(std::u16string_view target_name, const std::string& content) {
  ErrorCode code;
  if (content.empty()) {
    code = primary_.delete_credential(target_name, CredentialType::Generic, 0);
    if (code == ce::kNotFound) code = ce::kSuccess;
  } else {
    CredentialToWrite moved;
    moved.target_name = target_name;
    moved.blob = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    code = primary_.write_credential(moved, 0);
  }
  if (code != ce::kSuccess) {
    if (store_away(code)) reason_ = primary_.failure_detail();
    return false;
  }
  ::unlink(file_of(target_name).c_str());
  reason_.clear();
  return true;
}

ErrorCode FallbackCredentials::write_credential(const CredentialToWrite& credential, std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  const ErrorCode code = primary_.write_credential(credential, flags);
  if (code == ce::kSuccess) {
    // An older copy kept while the store was away would otherwise win at the next read.
    ::unlink(file_of(credential.target_name).c_str());
    reason_.clear();
    return answer(ce::kSuccess);
  }
  if (!store_away(code)) return answer(code);
  const std::string detail = primary_.failure_detail();
  const std::string_view blob(reinterpret_cast<const char*>(credential.blob.data()), credential.blob.size());
  // An empty blob would read as a recorded delete; the store keeps an empty credential as none.
  if (blob.empty() || !write_private(file_of(credential.target_name), blob)) {
    set_last_error(code);
    return code;
  }
  reason_ = detail.empty() ? "the Secret Service is unavailable" : detail;
  return answer(ce::kSuccess);
}

ErrorCode FallbackCredentials::read_credential(std::u16string_view target_name, CredentialType type,
                                               std::uint32_t flags, Credential** out) {
  if (out == nullptr) return answer(ce::kInvalidParameter);
  *out = nullptr;
  if (flags != 0) return answer(ce::kInvalidFlags);
  if (type != CredentialType::Generic || target_name.empty()) return answer(ce::kInvalidParameter);
  std::lock_guard lock(mutex_);
  // A file is newer than the store's copy: a write that reaches the store removes it.
  if (auto content = read_private(file_of(target_name))) {
    if (!move_into_store(target_name, *content)) {
      if (content->empty()) return answer(ce::kNotFound);
      auto* cred = new FileCredential();
      cred->target = std::u16string(target_name);
      cred->bytes.assign(content->begin(), content->end());
      cred->type = CredentialType::Generic;
      cred->target_name = cred->target;
      cred->blob_size = static_cast<std::uint32_t>(cred->bytes.size());
      cred->blob = cred->bytes.data();
      {
        std::lock_guard handed(g_handed_mutex);
        handed_out().push_back(cred);
      }
      *out = cred;
      return answer(ce::kSuccess);
    }
  }
  const ErrorCode code = primary_.read_credential(target_name, type, flags, out);
  if (store_away(code)) reason_ = primary_.failure_detail();
  // No Secret Service on this session is the expected way out, not a failure: nothing was
  // kept in its place, so there is none to read, and the next write keeps it in the file.
  // One that does not answer in time may hold it still, and stays a failure.
  if (code == ce::kNoSuchLogonSession) return answer(ce::kNotFound);
  return answer(code);
}

void FallbackCredentials::free_credential(Credential* credential) {
  if (credential == nullptr) return;
  {
    std::lock_guard handed(g_handed_mutex);
    auto& list = handed_out();
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it != credential) continue;
      list.erase(it);
      auto* owned = static_cast<FileCredential*>(credential);
      volatile std::uint8_t* p = owned->bytes.data();
      for (std::size_t i = 0; i < owned->bytes.size(); ++i) p[i] = 0;
      delete owned;
      return;
    }
  }
  primary_.free_credential(credential);
}

ErrorCode FallbackCredentials::delete_credential(std::u16string_view target_name, CredentialType type,
                                                 std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  const fs::path file = file_of(target_name);
  const bool had_file = read_private(file).value_or("") != "";
  const ErrorCode code = primary_.delete_credential(target_name, type, flags);
  if (code == ce::kSuccess || code == ce::kNotFound) {
    ::unlink(file.c_str());
    reason_.clear();
    return answer(code == ce::kSuccess || had_file ? ce::kSuccess : ce::kNotFound);
  }
  if (!store_away(code)) return answer(code);
  // The store may still hold a copy: the empty file keeps it from coming back when it returns.
  if (!write_private(file, "")) return answer(code);
  reason_ = primary_.failure_detail();
  return answer(ce::kSuccess);
}

}  // namespace vornic::platform::linux
