#include "stale_temporaries.h"

#include <chrono>
#include <string_view>
#include <system_error>

#include "core/app_paths.h"
#include "platform/temp_files.h"

namespace vornic {

namespace {

namespace fs = std::filesystem;

bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ".<uuid>.json" (a script's stored state), the final name of a script-storage temporary.
bool is_state_temp_name(std::string_view name) {
  return name.size() == 1 + 36 + 5 && name[0] == '.' && is_uuid_text(name.substr(1, 36)) && name.ends_with(".json");
}

// "<16 hex digits>.png", a cache file's name.
bool is_icon_name(std::string_view name) {
  if (name.size() != 20 || !name.ends_with(".png")) return false;
  for (char c : name.substr(0, 16))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// ".<uuid>.json.XXXXXX": how earlier versions named a script-storage temporary.
bool is_unmarked_state_temp(std::string_view file_name) {
  if (file_name.size() != 1 + 36 + 5 + 1 + 6) return false;
  if (!is_state_temp_name(file_name.substr(0, 42)) || file_name[42] != '.') return false;
  for (char c : file_name.substr(43))
    if (!alnum(c)) return false;
  return true;
}

void remove_unmarked_state_temps(const fs::path& dir, std::vector<fs::path>& removed) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  for (const auto& entry : it) {
    std::error_code e;
    if (!is_unmarked_state_temp(entry.path().filename().string()) || entry.is_symlink(e) || !entry.is_regular_file(e))
      continue;
    const auto written = fs::last_write_time(entry.path(), e);
    if (e || written > cutoff) continue;
    if (fs::remove(entry.path(), e)) removed.push_back(entry.path());
  }
}

}  // namespace

std::vector<fs::path> clear_stale_temporaries(const shell::App& app) {
  std::vector<fs::path> removed;
  if (auto icons = core::icon_cache_dir(app)) {
    for (auto& p : platform::remove_stale_temp_files(*icons, is_icon_name)) removed.push_back(std::move(p));
  }
  if (auto data = core::app_data_dir(app)) {
    const fs::path storage = *data / "script-storage";
    for (auto& p : platform::remove_stale_temp_files(storage, is_state_temp_name)) removed.push_back(std::move(p));
    remove_unmarked_state_temps(storage, removed);
  }
  return removed;
}

}  // namespace vornic
