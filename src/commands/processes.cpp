#include "commands/processes.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/unicode.h"
#include "platform/icons.h"
#include "platform/processes.h"
#include "platform/utf16.h"
#include "platform/windows.h"

namespace vornic::commands {

namespace {

constexpr std::size_t kFirstIdCount = 4096;

// Every running process id; empty when the enumeration fails. The buffer grows until the
// answer no longer fills it, since a full buffer may have cut the list.
std::vector<platform::ProcessId> process_ids() {
  auto& processes = platform::processes();
  std::vector<platform::ProcessId> ids(kFirstIdCount);
  for (;;) {
    std::uint32_t bytes = 0;
    if (!processes.enum_processes(ids, &bytes)) return {};
    const std::size_t capacity_bytes = ids.size() * sizeof(platform::ProcessId);
    if (bytes < capacity_bytes) {
      ids.resize(bytes / sizeof(platform::ProcessId));
      return ids;
    }
    ids.assign(ids.size() * 2, 0);
  }
}

// The image path of a process in Win32 form; none when it cannot be opened or queried, or
// its path does not fit in 260 units.
std::optional<std::string> image_path(platform::ProcessId id) {
  auto& processes = platform::processes();
  const platform::ProcessHandle handle = processes.open_process(platform::PROCESS_QUERY_LIMITED_INFORMATION, false, id);
  if (handle == 0 || handle == platform::kInvalidHandleValue) return std::nullopt;
  std::array<char16_t, platform::kMaxPath> buffer{};
  std::uint32_t size = buffer.size();
  const bool queried = processes.query_full_process_image_name(handle, platform::PROCESS_NAME_WIN32, buffer, &size);
  (void)processes.close_handle(handle);
  if (!queried || size == 0) return std::nullopt;
  return platform::utf16_to_utf8(std::u16string_view(buffer.data(), std::min<std::size_t>(size, buffer.size())));
}

// The part after the last separator: a backslash in Win32 form, a slash on Linux.
std::string file_name(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Orders stably by the lower-cased title, else name; each key made once.
void sort_by_label(std::vector<ProcessInfo>& list) {
  if (list.size() < 2) return;
  std::vector<std::pair<std::string, ProcessInfo>> keyed;
  keyed.reserve(list.size());
  for (auto& info : list) keyed.emplace_back(core::to_lower_full(info.title.value_or(info.name)), std::move(info));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) list[i] = std::move(keyed[i].second);
}

// The programs with a visible top-level window, each path once, with the class of its
// first window (the top of the z-order first).
std::vector<std::pair<std::string, std::u16string>> windowed_programs() {
  auto& windows = platform::windows();
  const platform::ProcessId own = platform::processes().current_process_id();
  std::vector<std::pair<std::string, std::u16string>> out;
  std::unordered_set<platform::ProcessId> pids;
  std::unordered_set<std::string> paths;
  windows.enum_windows([&](platform::WindowHandle window) {
    if (!windows.is_window_visible(window)) return true;
    platform::ProcessId pid = 0;
    windows.get_window_thread_process_id(window, &pid);
    if (pid == 0 || pid == own || !pids.insert(pid).second) return true;
    auto path = image_path(pid);
    if (path && paths.insert(*path).second) out.emplace_back(std::move(*path), windows.get_class_name(window));
    return true;
  });
  return out;
}

}  // namespace

nlohmann::json to_json(const ProcessInfo& info) {
  return {{"name", info.name},
          {"path", info.path},
          {"windowed", info.windowed},
          {"title", info.title ? nlohmann::json(*info.title) : nlohmann::json(nullptr)}};
}

CommandResult<std::vector<ProcessInfo>> get_running_processes() {
  std::vector<ProcessInfo> windowed;
  std::unordered_set<std::string> seen;  // exact paths: letter case counts
  for (auto& [path, window_class] : windowed_programs()) {
    seen.insert(path);
    ProcessInfo info{file_name(path), path, true, std::nullopt};
    info.title = platform::icons().program_title(platform::utf8_to_utf16(path), window_class);
    windowed.push_back(std::move(info));
  }
  std::vector<ProcessInfo> rest;
  for (platform::ProcessId id : process_ids()) {
    if (id == 0) continue;
    auto path = image_path(id);
    if (!path || !seen.insert(*path).second) continue;
    rest.push_back({file_name(*path), std::move(*path), false, std::nullopt});
  }
  sort_by_label(windowed);
  sort_by_label(rest);
  windowed.insert(windowed.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return windowed;
}

}  // namespace vornic::commands
