#include "commands/window.h"

#include "base/result.h"
#include "shell/window.h"

namespace vornic::commands {

namespace {

Status minimize(const shell::App& app) {
  auto window = app.get_window("main");
  if (!window) return err("main window not found");
  if (auto handle = window->native_handle(); !handle) return err(handle.error());
  return window->minimize();
}

Status toggle_maximize(const shell::App& app) {
  auto window = app.get_window("main");
  if (!window) return err("main window not found");
  auto maximized = window->is_maximized();
  if (!maximized) return err(maximized.error());
  if (auto handle = window->native_handle(); !handle) return err(handle.error());
  return *maximized ? window->unmaximize() : window->maximize();
}

}  // namespace

CommandResult<void> main_window_minimize(shell::App app) {
  if (auto done = minimize(app); !done) return Err<Error>{Error(done.error())};
  return {};
}

CommandResult<void> main_window_toggle_maximize(shell::App app) {
  if (auto done = toggle_maximize(app); !done) return Err<Error>{Error(done.error())};
  return {};
}

CommandResult<bool> get_tray_available(shell::App app) { return app.backend().tray_shown(); }

}  // namespace vornic::commands
