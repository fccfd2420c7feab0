#include "core/profile_blocks.h"

#include <mutex>
#include <utility>

#include "hooks/binding_match.h"
#include "hooks/input_blocker.h"

namespace vornic::core {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

// Removal and addition under one hold of the blocker's lock, with one published snapshot.
void replace_in_blocker(const ProfileBlocks& blocks) {
  hooks::OwnerBlocks owner_blocks;
  for (const auto& key : blocks.keys) owner_blocks.keys.emplace_back(key.virtual_key, key.scan_code);
  owner_blocks.mouse_messages = blocks.mouse_messages;
  hooks::replace_owner_blocks(kProfileBlockOwner, owner_blocks);
}

ProfileBlockSink& sink() {
  static ProfileBlockSink s = replace_in_blocker;
  return s;
}

}  // namespace

ProfileBlocks profile_blocks(const records::Profile* profile) {
  ProfileBlocks blocks;
  if (!profile) return blocks;
  for (const auto& mapping : profile->mappings) {
    if (!mapping.block_input) continue;
    if (const auto* keys = mapping.key.trigger.keys(); keys && !keys->empty()) {
      // Only the first key of a chord is held back.
      blocks.keys.push_back({keys->front().virtual_key, keys->front().scan_code});
    }
    for (auto message : hooks::mouse_block_messages(mapping.key)) blocks.mouse_messages.push_back(message);
  }
  return blocks;
}

void sync_profile_blocks(const records::Profile* profile) {
  ProfileBlocks blocks = profile_blocks(profile);
  // One rebuild at a time: the switcher and set_default_profile both hold "profiles" only
  // for reading, so nothing else orders their rebuilds.
  std::lock_guard lock(sink_mutex());
  sink()(blocks);
}

void set_profile_block_sink(ProfileBlockSink new_sink) {
  std::lock_guard lock(sink_mutex());
  sink() = new_sink ? std::move(new_sink) : ProfileBlockSink(replace_in_blocker);
}

}  // namespace vornic::core
