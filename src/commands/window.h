// Bodies of the two window commands behind the interface's own title bar (their errors
// reach the interface as the bare message, unlogged), and whether the desktop shows a tray.
#pragma once

#include "commands/body.h"
#include "shell/app.h"

namespace vornic::commands {

CommandResult<void> main_window_minimize(shell::App app);
CommandResult<void> main_window_toggle_maximize(shell::App app);
// Whether the tray icon can be seen (a status-notifier host is there): without it closing
// the window quits even with close-to-tray on, and the settings page says so.
CommandResult<bool> get_tray_available(shell::App app);

}  // namespace vornic::commands
