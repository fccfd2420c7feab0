// Bodies of the profile commands, and the rebuild of the active profile's input blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/body.h"
#include "core/profile_blocks.h"
#include "records/profile.h"
#include "records/uuid.h"
#include "state.h"

namespace vornic::commands {

// Replaces all profiles, refreshes the active and default copies, rebuilds the blocks. The
// replaced map is freed on a worker, after the reply.
CommandResult<void> update_profiles(records::ProfileMap profiles, state::AppState& state);
// Chooses the default profile by id; none clears it.
CommandResult<void> set_default_profile(std::optional<records::Uuid> profile_id, state::AppState& state);
// The active profile as compact JSON text in declared member order, or the text null.
CommandResult<std::string> get_active_profile(state::AppState& state);

// The active profile's blocks are rebuilt by the core (on a focus change too); the profile
// commands use them under their old names.
using core::kProfileBlockOwner;
using core::profile_blocks;
using core::ProfileBlocks;
using core::ProfileBlockSink;
using core::set_profile_block_sink;
using core::sync_profile_blocks;

}  // namespace vornic::commands
