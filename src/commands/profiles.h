// Bodies of the profile commands, and the rebuild of the active profile's input blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/body.h"
#include "records/profile.h"
#include "records/uuid.h"
#include "state.h"

namespace vornic::commands {

// The input-blocker owner under which every block asked for by the active profile is held.
inline constexpr const char* kProfileBlockOwner = "profile";

// Replaces all profiles, refreshes the active and default copies, rebuilds the blocks. The
// replaced map is freed on a worker, after the reply.
CommandResult<void> update_profiles(records::ProfileMap profiles, state::AppState& state);
// Chooses the default profile by id; none clears it.
CommandResult<void> set_default_profile(std::optional<records::Uuid> profile_id, state::AppState& state);
// The active profile as compact JSON text in declared member order, or the text null.
CommandResult<std::string> get_active_profile(state::AppState& state);

// The blocks one profile asks for, in the order they are added.
struct ProfileBlocks {
  struct Key {
    std::uint16_t virtual_key = 0;
    std::uint32_t scan_code = 0;
    bool operator==(const Key&) const = default;
  };
  std::vector<Key> keys;
  std::vector<std::uint32_t> mouse_messages;
  bool operator==(const ProfileBlocks&) const = default;
};

// For every mapping with block_input, in list order: the first key of a keyboard chord and
// the mouse messages of its binding. HID triggers cannot be held back and add nothing.
ProfileBlocks profile_blocks(const records::Profile* profile);

// Replaces every block of owner "profile" by those of `profile` (none: removes them all).
// The replacement is one step: concurrent rebuilds never leave a mixture of two profiles.
void sync_profile_blocks(const records::Profile* profile);

// Where the rebuilt blocks go: by default the input blocker's one-step replace of the
// owner's blocks; nullptr restores that default.
using ProfileBlockSink = std::function<void(const ProfileBlocks&)>;
void set_profile_block_sink(ProfileBlockSink sink);

}  // namespace vornic::commands
