#include "commands/processes.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/unicode.h"
#include "platform/processes.h"
#include "platform/utf16.h"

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

}  // namespace

nlohmann::json to_json(const ProcessInfo& info) { return {{"name", info.name}, {"path", info.path}}; }

CommandResult<std::vector<ProcessInfo>> get_running_processes() {
  std::vector<ProcessInfo> list;
  std::unordered_set<std::string> seen;  // exact paths: letter case counts
  for (platform::ProcessId id : process_ids()) {
    if (id == 0) continue;
    auto path = image_path(id);
    if (!path || !seen.insert(*path).second) continue;
    list.push_back({file_name(*path), std::move(*path)});
  }
  if (list.size() > 1) {
    // Lower-case each name once, then order stably by those keys.
    std::vector<std::pair<std::string, ProcessInfo>> keyed;
    keyed.reserve(list.size());
    for (auto& info : list) keyed.emplace_back(core::to_lower_full(info.name), std::move(info));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) list[i] = std::move(keyed[i].second);
  }
  return list;
}

}  // namespace vornic::commands
