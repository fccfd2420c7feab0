// Bodies of the two window commands behind the interface's own title bar. Their errors
// reach the interface as the bare message, unlogged.
#pragma once

#include "commands/body.h"
#include "shell/app.h"

namespace vornic::commands {

CommandResult<void> main_window_minimize(shell::App app);
CommandResult<void> main_window_toggle_maximize(shell::App app);

}  // namespace vornic::commands
