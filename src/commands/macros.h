// Bodies of the macro commands; they reach the keystroke handler as managed state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/body.h"
#include "core/keystroke.h"
#include "records/profile.h"
#include "shell/app.h"
#include "state.h"

namespace vornic::commands {

using KeystrokeHandlerPtr = std::shared_ptr<core::keystroke::KeystrokeHandler>;

// The start of the failure of a push of changed records that follows another set than the
// one the core holds: the interface then pushes the whole set.
inline constexpr std::string_view kStaleMacroSet = "The core holds another macro set";

// Replaces the whole macro map under the write lock "macros"; gives the push's number.
CommandResult<std::uint64_t> update_macros(records::MacroMap macros, state::AppState& state);
// Applies the records changed since push `base` (each replacing the record of its id or added)
// and removes the `removed` ids, when `base` is the set the core holds; gives the push's number.
// Fails with kStaleMacroSet, holding the set as it was, when it is another.
CommandResult<std::uint64_t> patch_macros(std::uint64_t base, records::MacroMap changed,
                                          std::vector<records::Uuid> removed, state::AppState& state);
// Stops the play of `macro_id`; fails with "Invalid macro ID: {}" for a text that is no UUID.
CommandResult<void> stop_macro(const std::string& macro_id, const KeystrokeHandlerPtr& handler, shell::App app);
// Ids of the macros playing now, as hyphenated texts.
CommandResult<std::vector<std::string>> get_running_macro_ids(const KeystrokeHandlerPtr& handler);
// Cancels every play; each play reports its own end.
CommandResult<void> stop_all_macros(const KeystrokeHandlerPtr& handler);

}  // namespace vornic::commands
