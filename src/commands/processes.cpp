#include "commands/processes.h"

namespace vornic::commands {

nlohmann::json to_json(const ProcessInfo& info) { return {{"name", info.name}, {"path", info.path}}; }

CommandResult<std::vector<ProcessInfo>> get_running_processes() { return not_built("get_running_processes"); }

}  // namespace vornic::commands
