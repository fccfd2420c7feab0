/*
 * Answers questions about processes by reading a proc tree: which ids exist, when a process
 * started and which file it runs. Opening a process stores its id and start time under a new
 * handle number, and nothing in the tree stays open for it. The image query reads the start time
 * again and compares it with the stored one, so a handle does not pass to a later process with the
 * same id. One mutex guards the handle table and is not held while the tree is read.
 */
#include "platform/linux/proc_processes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/utf16.h"

namespace vornic::platform::linux {

namespace fs = std::filesystem;
namespace ec = error_code;

namespace {

std::optional<ProcessId> parse_pid(const std::string& name) {
  // Ten digits are enough for 4294967295, the largest id accepted; 4294967296 is as long and falls
  // to the range check below. The whole name must be digits, so "self" or "12a" is no process.
  if (name.empty() || name.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, e] = std::from_chars(name.data(), name.data() + name.size(), v);
  if (e != std::errc() || end != name.data() + name.size() || v == 0 || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<ProcessId>(v);
}

// What the kernel shows for an image that is no file on disk: "/memfd:name", possibly
// followed by " (deleted)", or a deleted file's path with " (deleted)" after it.
bool is_file_on_disk(std::string_view image) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (image.empty() || image.front() != '/') return false;
  if (image.starts_with("/memfd:")) return false;
  return !image.ends_with(kDeleted);
}

}  // namespace

ProcProcesses::ProcProcesses(fs::path proc_root) : root_(std::move(proc_root)) {}

ProcessId ProcProcesses::current_process_id() { return static_cast<ProcessId>(::getpid()); }

std::optional<unsigned long long> ProcProcesses::start_time(ProcessId pid) const {
  std::ifstream in(root_ / std::to_string(pid) / "stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // The command name (field 2) is in parentheses and may itself hold blanks and ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // The rest begins at field 3: for "7 (a) b) S 1 ..." the first word read is "S", and the
  // twentieth read leaves field 22 in `field`.
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // Fields 3..22; the start time is field 22.
  for (int i = 3; i <= 22; ++i)
    if (!(rest >> field)) return std::nullopt;
  try {
    return std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
}

ProcessHandle ProcProcesses::open_process(std::uint32_t, bool, ProcessId process) {
  // A process that is gone and one whose stat cannot be parsed end in the same error, as without a
  // start time the handle could not be checked later.
  auto started = process == 0 ? std::nullopt : start_time(process);
  if (!started) {
    set_last_error(ec::kInvalidParameter);
    return 0;
  }
  std::lock_guard lock(mutex_);
  ProcessHandle h = next_++;
  handles_[h] = Opened{process, *started};
  set_last_error(ec::kSuccess);
  return h;
}

bool ProcProcesses::query_full_process_image_name(ProcessHandle process, std::uint32_t, std::span<char16_t> buffer,
                                                  std::uint32_t* size) {
  Opened opened;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(process);
    if (it == handles_.end() || size == nullptr) {
      set_last_error(it == handles_.end() ? ec::kInvalidHandle : ec::kInvalidParameter);
      return false;
    }
    // Copied so that the file reads below run without the lock; closing the handle meanwhile does
    // not disturb this query.
    opened = it->second;
  }
  // An empty result also differs from the stored time, so an ended process and a reused id both
  // stop here.
  if (start_time(opened.pid) != opened.start_time) {
    set_last_error(ec::kInvalidHandle);  // ended, maybe with its id reused
    return false;
  }
  const fs::path link = root_ / std::to_string(opened.pid) / "exe";
  std::vector<char> target(4096);
  ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) {
    // Another user's process, or a kernel thread without an image.
    set_last_error(errno == EACCES || errno == EPERM ? ec::kAccessDenied : ec::kInvalidHandle);
    return false;
  }
  // readlink cuts a long target without an error, so a full buffer may hold only part of the path;
  // 4095 bytes is the longest accepted.
  if (static_cast<std::size_t>(n) == target.size()) {
    set_last_error(ec::kInsufficientBuffer);
    return false;
  }
  const std::string_view image(target.data(), static_cast<std::size_t>(n));
  if (!is_file_on_disk(image)) {
    // An anonymous memory image or a deleted file: no program a profile could name.
    set_last_error(ec::kNotFound);
    return false;
  }
  std::u16string path = utf8_to_utf16(image);
  // Counted in UTF-16 units, terminator included: a path of 10 units needs room for 11, and
  // `*size` then becomes 10. On failure `*size` keeps its value.
  const std::uint32_t capacity = std::min<std::uint32_t>(*size, static_cast<std::uint32_t>(buffer.size()));
  if (path.size() + 1 > capacity) {
    set_last_error(ec::kInsufficientBuffer);
    return false;
  }
  std::copy(path.begin(), path.end(), buffer.begin());
  buffer[path.size()] = u'\0';
  *size = static_cast<std::uint32_t>(path.size());
  set_last_error(ec::kSuccess);
  return true;
}

bool ProcProcesses::close_handle(ProcessHandle process) {
  std::lock_guard lock(mutex_);
  if (!handles_.erase(process)) {
    set_last_error(ec::kInvalidHandle);
    return false;
  }
  return true;
}

bool ProcProcesses::enum_processes(std::span<ProcessId> ids, std::uint32_t* bytes_returned) {
  if (bytes_returned == nullptr) {
    set_last_error(ec::kInvalidParameter);
    return false;
  }
  std::vector<ProcessId> found;
  std::error_code err;
  for (fs::directory_iterator it(root_, err), end; !err && it != end; it.increment(err))
    if (auto pid = parse_pid(it->path().filename().string())) found.push_back(*pid);
  // An error part-way through the listing keeps the ids found so far; it fails the call only when
  // there are none.
  if (err && found.empty()) {
    set_last_error(ec::kAccessDenied);
    return false;
  }
  // Directory order is not specified. After sorting, a span that is too short receives the lowest
  // ids and the call still succeeds, so a completely filled span may mean there are more.
  std::sort(found.begin(), found.end());
  const std::size_t n = std::min(found.size(), ids.size());
  std::copy_n(found.begin(), n, ids.begin());
  *bytes_returned = static_cast<std::uint32_t>(n * sizeof(ProcessId));
  set_last_error(ec::kSuccess);
  return true;
}

// Handles of ended processes count too, until close_handle removes them.
std::size_t ProcProcesses::open_handles() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

}  // namespace vornic::platform::linux
