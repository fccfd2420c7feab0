// Bodies of the macro commands, and the keystroke handler they reach as managed state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/body.h"
#include "records/profile.h"
#include "shell/app.h"
#include "state.h"

namespace vornic::core::keystroke {
// The keystroke handler is managed as a shared pointer; its playing macros and held keys
// arrive with the handler itself. Until then this shell of it lets the entry register it
// and the macro commands look it up.
class KeystrokeHandler {
 public:
  // KeystrokeHandler::new: no running macros, no held keys.
  static std::shared_ptr<KeystrokeHandler> create() { return std::make_shared<KeystrokeHandler>(); }
};
}  // namespace vornic::core::keystroke

namespace vornic::commands {

using KeystrokeHandlerPtr = std::shared_ptr<core::keystroke::KeystrokeHandler>;

// Replaces the whole macro map under the write lock "macros".
CommandResult<void> update_macros(records::MacroMap macros, state::AppState& state);
// Stops the play of `macro_id`; fails with "Invalid macro ID: {}" for a text that is no UUID.
CommandResult<void> stop_macro(const std::string& macro_id, const KeystrokeHandlerPtr& handler,
                               shell::App app);
// Ids of the macros playing now, as hyphenated texts.
CommandResult<std::vector<std::string>> get_running_macro_ids(const KeystrokeHandlerPtr& handler);
CommandResult<void> stop_all_macros(const KeystrokeHandlerPtr& handler);

}  // namespace vornic::commands
