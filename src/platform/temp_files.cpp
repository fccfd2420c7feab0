/*
 * Replaces a file as a whole by writing a temporary file beside it and renaming that over the
 * target, and clears away temporaries left by writers that have ended. The file name links the two
 * halves: it carries the writer's pid after a marker, and the cleanup parses it back to ask
 * whether that process is gone.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vornic::platform {

namespace {

constexpr std::string_view kMarker = ".tmp-";

bool all_digits(std::string_view s) {
  // Nine digits at most keeps std::stol in range even where long has 32 bits.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string os_error(const char* what, const std::filesystem::path& path) {
  return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

std::string temp_file_name(std::string_view name) { return fmt::format("{}{}{}", name, kMarker, ::getpid()); }

std::optional<TempFileName> parse_temp_file_name(std::string_view file_name) {
  // The last marker counts, so "a.tmp-1.tmp-42" gives the name "a.tmp-1" and pid 42.
  const auto at = file_name.rfind(kMarker);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view pid = file_name.substr(at + kMarker.size());
  // The racing writers' form: "-" and the six characters mkstemp fills in.
  if (const auto dash = pid.find('-'); dash != std::string_view::npos) {
    // "a.tmp-42-Xy12Zq" passes with pid 42; a suffix of any other length is refused.
    const std::string_view random = pid.substr(dash + 1);
    if (random.size() != 6) return std::nullopt;
    for (char c : random)
      if (!alnum(c)) return std::nullopt;
    pid = pid.substr(0, dash);
  }
  if (!all_digits(pid) || pid[0] == '0') return std::nullopt;
  return TempFileName{std::string(file_name.substr(0, at)), std::stol(std::string(pid))};
}

Status replace_file(const std::filesystem::path& file, std::string_view text) {
  // The same directory means the same file system, which rename needs.
  const std::filesystem::path temp = file.parent_path() / temp_file_name(file.filename().string());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return err(os_error("cannot write", temp));
  bool ok = true;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    // write may accept only part of the text, so the next round continues from there.
    done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that after a crash the final name does not point at unwritten
  // data.
  if (ok && ::fsync(fd) != 0) ok = false;
  // Built before close and unlink, which may overwrite errno.
  std::string problem = ok ? std::string() : os_error("cannot write", temp);
  ::close(fd);
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
    problem = os_error("cannot replace", file);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return err(std::move(problem));
  }
  return {};
}

bool process_is_gone(long pid) {
  if (pid <= 0 || pid == ::getpid()) return false;
  // Signal 0 only checks for existence. A process owned by another user fails with EPERM and so
  // counts as still running.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& dir,
                                                           const std::function<bool(std::string_view name)>& ours,
                                                           const std::function<bool(long pid)>& gone) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A directory that is missing or unreadable gives an empty list, not an error.
  if (ec) return removed;
  for (const auto& entry : it) {
    const std::string file_name = entry.path().filename().string();
    const auto temp = parse_temp_file_name(file_name);
    if (!temp || !ours(temp->name) || !gone(temp->pid)) continue;
    std::error_code kind;
    // is_regular_file follows links, so a symlink to a regular file needs its own test.
    if (!entry.is_regular_file(kind) || entry.is_symlink(kind)) continue;
    if (std::filesystem::remove(entry.path(), kind)) removed.push_back(entry.path());
  }
  return removed;
}

}  // namespace vornic::platform
