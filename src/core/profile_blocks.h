// The input blocks the active profile asks for, and their rebuild on every change of it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "records/profile.h"

namespace vornic::core {

// The input-blocker owner under which every block asked for by the active profile is held.
inline constexpr const char* kProfileBlockOwner = "profile";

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

}  // namespace vornic::core
