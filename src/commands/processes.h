// Body of the running-process list.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/body.h"

namespace vornic::commands {

// One running program: the file name for display and the full image path; whether it has
// a window on the desktop, and then the name the desktop gives it (its desktop entry's).
struct ProcessInfo {
  std::string name;
  std::string path;
  bool windowed = false;
  std::optional<std::string> title;

  bool operator==(const ProcessInfo&) const = default;
};

// {"name": ..., "path": ..., "windowed": ..., "title": ... or null}
nlohmann::json to_json(const ProcessInfo& info);

// One entry per distinct path: first the programs with a visible top-level window (those a
// user would pick; not this application itself), sorted by title or else name, then every
// other program sorted by name, both without regard to letter case. A window whose process
// cannot be told (no _NET_WM_PID on X11) makes no entry: no profile could ever match it.
CommandResult<std::vector<ProcessInfo>> get_running_processes();

}  // namespace vornic::commands
