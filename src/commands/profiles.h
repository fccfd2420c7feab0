// Bodies of the profile commands.
#pragma once

#include <optional>
#include <string>

#include "commands/body.h"
#include "records/profile.h"
#include "records/uuid.h"
#include "state.h"

namespace vornic::commands {

// Replaces all profiles, refreshes the active and default copies, rebuilds the blocks.
CommandResult<void> update_profiles(records::ProfileMap profiles, state::AppState& state);
// Chooses the default profile by id; none clears it.
CommandResult<void> set_default_profile(std::optional<records::Uuid> profile_id, state::AppState& state);
// The active profile as compact JSON text in declared member order, or the text null.
CommandResult<std::string> get_active_profile(state::AppState& state);

}  // namespace vornic::commands
