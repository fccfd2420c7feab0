#include "commands/window.h"

#include "shutdown.h"

namespace vornic::commands {

CommandResult<void> main_window_minimize(shell::App app) {
  if (auto done = vornic::main_window_minimize(app); !done) return Err<Error>{Error(done.error())};
  return {};
}

CommandResult<void> main_window_toggle_maximize(shell::App app) {
  if (auto done = vornic::main_window_toggle_maximize(app); !done) return Err<Error>{Error(done.error())};
  return {};
}

}  // namespace vornic::commands
