// The input blocker: which keys, hotkeys, mouse window messages and mouse bindings the
// low-level hooks swallow, grouped by owner ("manual", "profile", "script:<id>") so that
// one part of the system can drop its blocks without touching another's.
//
// Writers are serialised by one mutex ("input_blocker::owners"). After every change an
// immutable BlockSnapshot is published together with four presence flags; the hook
// procedures read both without taking any lock and never wait for a writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vornic::hooks {

struct HotkeyBlock {
  std::string owner;
  std::uint16_t key = 0;        // virtual key
  std::uint16_t modifiers = 0;  // 12-bit modifier mask
  bool operator==(const HotkeyBlock&) const = default;
};

struct MouseBindingBlock {
  std::string owner;
  std::uint32_t button = 0;  // one raw-input button bit (0x1 left down ...)
  std::uint16_t modifiers = 0;
  bool wildcard = false;  // modifiers matched non-exactly
  bool operator==(const MouseBindingBlock&) const = default;
};

// A key block's identity: virtual key and scan code together.
constexpr std::uint64_t key_block_id(std::uint16_t vk, std::uint32_t scan) { return (std::uint64_t{vk} << 32) | scan; }

// The blocks with their owners. An owner set is never empty while its entry exists.
struct InputBlockState {
  std::unordered_map<std::uint64_t, std::set<std::string>> key_blocks;  // key_block_id -> owners
  std::unordered_map<std::uint32_t, std::set<std::string>> mouse_message_blocks;
  std::vector<HotkeyBlock> hotkey_blocks;               // in the order added, no duplicates
  std::vector<MouseBindingBlock> mouse_binding_blocks;  // in the order added, no duplicates
};

// The published, immutable form (owners dropped from the two sets).
struct BlockSnapshot : std::enable_shared_from_this<BlockSnapshot> {
  std::vector<std::uint64_t> keys;      // sorted key_block_id values
  std::vector<std::uint32_t> messages;  // sorted message numbers
  std::vector<HotkeyBlock> hotkey_blocks;
  std::vector<MouseBindingBlock> mouse_binding_blocks;
  // The hotkey blocks' positions by their key, and by the modifier group of their key, so
  // the keyboard hook looks only at the blocks a key can concern. Sorted (key or group
  // first, then position).
  std::vector<std::pair<std::uint16_t, std::uint32_t>> hotkeys_by_key;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> hotkeys_by_group;

  bool has_key(std::uint16_t vk, std::uint32_t scan) const;
  bool has_message(std::uint32_t message) const;
  // The first hotkey block, in the order added, that takes a key event on `vk` under the
  // modifier state `live`: its key is `vk` or of the same modifier group, or it is a held
  // side-specific modifier; and its whole combination is held. Null when none.
  const HotkeyBlock* first_hotkey_block(std::uint16_t vk, std::uint8_t live) const;
  // Fills the two indexes from `hotkey_blocks`.
  void index_hotkey_blocks();
};

// True when the matching part of the last published snapshot is not empty. Set before
// the snapshot is swapped in, so a hook may briefly pair a new flag with the previous
// snapshot; either way it reads a complete snapshot.
extern std::atomic<bool> HAS_KEY_BLOCKS;
extern std::atomic<bool> HAS_MOUSE_MESSAGE_BLOCKS;
extern std::atomic<bool> HAS_HOTKEY_BLOCKS;
extern std::atomic<bool> HAS_MOUSE_BINDING_BLOCKS;

// A lock-free read of the current snapshot, for the hook procedures: never waits, never
// allocates. The snapshot stays valid while the guard lives; keep the guard short (no
// blocking work inside), since a writer retiring the snapshot waits for it.
class SnapshotReadGuard {
 public:
  SnapshotReadGuard();
  ~SnapshotReadGuard();
  SnapshotReadGuard(const SnapshotReadGuard&) = delete;
  SnapshotReadGuard& operator=(const SnapshotReadGuard&) = delete;
  const BlockSnapshot& operator*() const { return *snapshot_; }
  const BlockSnapshot* operator->() const { return snapshot_; }

 private:
  const BlockSnapshot* snapshot_;
};

// A shared reference to the current snapshot, for readers outside the hooks.
std::shared_ptr<const BlockSnapshot> current_block_snapshot();
// A copy of the owner table (for inspection; takes the mutex).
InputBlockState input_block_state();

// Creates the state and the snapshot cell if they do not exist yet (both start empty).
void init_input_blocker();

void block_key_for_owner(std::string_view owner, std::uint16_t vk, std::uint32_t scan_code);
void unblock_key_for_owner(std::string_view owner, std::uint16_t vk, std::uint32_t scan_code);
void block_mouse_message(std::string_view owner, std::uint32_t message);
void block_hotkey(std::string_view owner, std::uint16_t key, std::uint16_t modifiers);
void unblock_hotkey(std::string_view owner, std::uint16_t key, std::uint16_t modifiers);
void block_mouse_binding(std::string_view owner, std::uint32_t button, std::uint16_t modifiers, bool wildcard);
// Drops every block of the owner, keeping entries that other owners still hold.
void unblock_owner(std::string_view owner);

// All blocks of one owner, as a rebuild gives them (owner fields of the lists are
// ignored: the rebuild's owner is used).
struct OwnerBlocks {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> keys;  // (virtual key, scan code)
  std::vector<std::uint32_t> mouse_messages;
  std::vector<HotkeyBlock> hotkeys;
  std::vector<MouseBindingBlock> mouse_bindings;
};
// Replaces every block of `owner` with `blocks` in one step: one lock hold, one published
// snapshot, so the hooks never see the owner's blocks half removed or half rebuilt.
void replace_owner_blocks(std::string_view owner, const OwnerBlocks& blocks);

// Empties every collection, publishes, and then asks the hook thread to end (WM_QUIT)
// when it runs. The blocker stays usable, but nothing enforces its blocks any more.
void shutdown_input_blocker();

// The eight side-specific modifier keys, in this order: LCtrl, RCtrl, LShift, RShift,
// LAlt, RAlt, LWin, RWin.
struct ModifierKeyRow {
  std::uint16_t vk;
  bool extended;
  std::uint8_t live_bit;  // bit of LIVE_MODIFIERS / SUPPRESSED_MODIFIER_RELEASES
  std::uint16_t mask;     // either-side bit plus own side bit
};
inline constexpr ModifierKeyRow MODIFIER_KEYS[8] = {
    {162, false, 0x01, 0x011}, {163, true, 0x02, 0x021}, {160, false, 0x04, 0x042}, {161, false, 0x08, 0x082},
    {164, false, 0x10, 0x104}, {165, true, 0x20, 0x204}, {91, true, 0x40, 0x408},   {92, true, 0x80, 0x808},
};

// Whether one of the eight side-specific modifier keys is physically down; false for
// every other code, the either-side codes 16, 17 and 18 included. Takes no lock.
bool is_modifier_held(std::uint16_t vk);

// When a hotkey block swallows a key press: releases, with one synthetic batch, the held
// modifiers the binding concerns, and arranges for their later physical releases to be
// swallowed. Only modifiers whose synthetic release was actually inserted (or that needed
// none because the event key is of their group) are marked for suppression. Takes no lock.
void release_binding_modifiers(std::uint16_t modifiers, std::uint16_t block_key, std::uint16_t event_key);

}  // namespace vornic::hooks
