#include "commands/settings.h"

namespace vornic::commands {

CommandResult<void> set_close_to_tray(state::AppState&, bool) { return not_built("set_close_to_tray"); }

CommandResult<bool> get_close_to_tray() { return not_built("get_close_to_tray"); }

CommandResult<void> set_stop_macros_on_focus_change(state::AppState&, bool) {
  return not_built("set_stop_macros_on_focus_change");
}

CommandResult<bool> get_stop_macros_on_focus_change(state::AppState&) {
  return not_built("get_stop_macros_on_focus_change");
}

CommandResult<void> set_panic_stop_on_desktop_switch(state::AppState&, bool) {
  return not_built("set_panic_stop_on_desktop_switch");
}

CommandResult<bool> get_panic_stop_on_desktop_switch(state::AppState&) {
  return not_built("get_panic_stop_on_desktop_switch");
}

CommandResult<void> save_server_index(std::uint32_t) { return not_built("save_server_index"); }

CommandResult<std::optional<std::uint32_t>> get_server_index() { return not_built("get_server_index"); }

CommandResult<void> save_ui_theme_pref(const std::string&) { return not_built("save_ui_theme_pref"); }

}  // namespace vornic::commands
