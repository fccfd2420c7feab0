// Bodies of the macro commands; they reach the keystroke handler as managed state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands/body.h"
#include "core/keystroke.h"
#include "records/profile.h"
#include "shell/app.h"
#include "state.h"

namespace vornic::commands {

using KeystrokeHandlerPtr = std::shared_ptr<core::keystroke::KeystrokeHandler>;

// Replaces the whole macro map under the write lock "macros".
CommandResult<void> update_macros(records::MacroMap macros, state::AppState& state);
// Stops the play of `macro_id`; fails with "Invalid macro ID: {}" for a text that is no UUID.
CommandResult<void> stop_macro(const std::string& macro_id, const KeystrokeHandlerPtr& handler, shell::App app);
// Ids of the macros playing now, as hyphenated texts.
CommandResult<std::vector<std::string>> get_running_macro_ids(const KeystrokeHandlerPtr& handler);
// Cancels every play; each play reports its own end.
CommandResult<void> stop_all_macros(const KeystrokeHandlerPtr& handler);

}  // namespace vornic::commands
