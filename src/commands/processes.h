// Body of the running-process list.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/body.h"

namespace vornic::commands {

// One running program: the file name for display and the full image path.
struct ProcessInfo {
  std::string name;
  std::string path;

  bool operator==(const ProcessInfo&) const = default;
};

// {"name": ..., "path": ...}
nlohmann::json to_json(const ProcessInfo& info);

// One entry per distinct path, sorted by name without regard to letter case.
CommandResult<std::vector<ProcessInfo>> get_running_processes();

}  // namespace vornic::commands
