#include "commands/window.h"

namespace vornic::commands {

CommandResult<void> main_window_minimize(shell::App) { return not_built("main_window_minimize"); }

CommandResult<void> main_window_toggle_maximize(shell::App) {
  return not_built("main_window_toggle_maximize");
}

}  // namespace vornic::commands
