#include "commands/macros.h"

namespace vornic::commands {

CommandResult<void> update_macros(records::MacroMap, state::AppState&) { return not_built("update_macros"); }

CommandResult<void> stop_macro(const std::string&, const KeystrokeHandlerPtr&, shell::App) {
  return not_built("stop_macro");
}

CommandResult<std::vector<std::string>> get_running_macro_ids(const KeystrokeHandlerPtr&) {
  return not_built("get_running_macro_ids");
}

CommandResult<void> stop_all_macros(const KeystrokeHandlerPtr&) { return not_built("stop_all_macros"); }

}  // namespace vornic::commands
