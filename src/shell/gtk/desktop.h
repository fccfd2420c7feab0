// How the running application starts on this machine: which shell backend it runs on and
// which platform pieces are real. The entry calls start_desktop once, on the main thread,
// before it builds the application.
//
// Flags it reads from the command line:
//   --headless    the in-process shell even when a display is available
//   --automation  WebKitWebDriver may drive the window (end-to-end tests)
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.h"

namespace vornic::shell::gtk {

struct DesktopStart {
  std::unique_ptr<Backend> backend;  // the GTK shell; null: run on the headless shell
  std::string banner;                // one line for standard output: what this run is on
  std::vector<std::string> notes;    // lines for standard error (a settings file set aside ...)
};

// Defined in the desktop library (qv_shell_gtk), which is linked into the application only;
// in programs without it (the test suites) the symbol is null.
[[gnu::weak]] DesktopStart start_desktop_impl(const std::vector<std::string>& args, std::string_view identifier);

// `args` is the whole command line (argv[0] first); `identifier` the application identifier.
inline DesktopStart start_desktop(const std::vector<std::string>& args, std::string_view identifier) {
  if (start_desktop_impl != nullptr) return start_desktop_impl(args, identifier);
  return {nullptr, "Quorvanel: running on the headless shell and the simulated platform", {}};
}

}  // namespace vornic::shell::gtk
