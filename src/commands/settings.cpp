#include "commands/settings.h"

#include "core/settings.h"

namespace vornic::commands {

namespace {

// The registry first: the switch changes only once its value is stored, so the two never
// disagree.
CommandResult<void> set_switch(std::atomic<bool>& field, std::string_view name, bool enabled) {
  auto written = core::write_flag(name, enabled);
  if (!written) return Err{std::move(written).error()};
  field.store(enabled, std::memory_order_relaxed);
  return {};
}

}  // namespace

CommandResult<void> set_close_to_tray(state::AppState& state, bool enabled) {
  return set_switch(state.close_to_tray, core::kCloseToTray, enabled);
}

CommandResult<bool> get_close_to_tray() { return core::read_flag(core::kCloseToTray).value_or(true); }

CommandResult<void> set_stop_macros_on_focus_change(state::AppState& state, bool enabled) {
  return set_switch(state.stop_macros_on_focus_change, core::kStopMacrosOnFocusChange, enabled);
}

CommandResult<bool> get_stop_macros_on_focus_change(state::AppState& state) {
  return state.stop_macros_on_focus_change.load(std::memory_order_relaxed);
}

CommandResult<void> set_panic_stop_on_desktop_switch(state::AppState& state, bool enabled) {
  return set_switch(state.panic_stop_on_desktop_switch, core::kPanicStopOnDesktopSwitch, enabled);
}

CommandResult<bool> get_panic_stop_on_desktop_switch(state::AppState& state) {
  return state.panic_stop_on_desktop_switch.load(std::memory_order_relaxed);
}

CommandResult<void> save_server_index(std::uint32_t index) { return core::write_server_index(index); }

CommandResult<std::optional<std::uint32_t>> get_server_index() { return core::read_server_index(); }

CommandResult<void> save_ui_theme_pref(const std::string& theme) { return core::save_theme_preference(theme); }

}  // namespace vornic::commands
