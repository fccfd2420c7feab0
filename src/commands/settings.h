// Bodies of the settings commands: the three switches, the server index and the theme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/body.h"
#include "state.h"

namespace vornic::commands {

// Each setter writes the registry first and changes the switch only when that succeeded.
CommandResult<void> set_close_to_tray(state::AppState& state, bool enabled);
// Reads the registry on every call; a missing value is on.
CommandResult<bool> get_close_to_tray();
CommandResult<void> set_stop_macros_on_focus_change(state::AppState& state, bool enabled);
CommandResult<bool> get_stop_macros_on_focus_change(state::AppState& state);
CommandResult<void> set_panic_stop_on_desktop_switch(state::AppState& state, bool enabled);
CommandResult<bool> get_panic_stop_on_desktop_switch(state::AppState& state);
CommandResult<void> save_server_index(std::uint32_t index);
CommandResult<std::optional<std::uint32_t>> get_server_index();
// Its error reaches the interface as the bare message, unlogged.
CommandResult<void> save_ui_theme_pref(const std::string& theme);

}  // namespace vornic::commands
