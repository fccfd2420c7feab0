/*
 * Keeps the record of who blocks which keys, mouse messages, hotkeys and mouse bindings, and turns
 * it into a snapshot that the hook procedures can read without a lock. Edits run under the state
 * mutex and end by publishing a fresh snapshot before the mutex is let go. Readers enter through
 * SnapshotReadGuard, whose count tells the writer when the replaced snapshot can go. When a hotkey
 * is swallowed, release_binding_modifiers also lifts its held modifiers for the program in front
 * and marks their physical releases to be swallowed.
 */
#include "hooks/input_blocker.h"

#include <algorithm>
#include <array>
#include <thread>

#include "error.h"
#include "hooks/binding_match.h"
#include "hooks/input_manager.h"
#include "hooks/input_synthesis.h"
#include "hooks/live_modifiers.h"
#include "platform/input.h"
#include "platform/keyboard_layout.h"
#include "platform/threads.h"

namespace vornic::hooks {

namespace pf = platform;

std::atomic<bool> HAS_KEY_BLOCKS{false};
std::atomic<bool> HAS_MOUSE_MESSAGE_BLOCKS{false};
std::atomic<bool> HAS_HOTKEY_BLOCKS{false};
std::atomic<bool> HAS_MOUSE_BINDING_BLOCKS{false};

namespace {

constexpr std::string_view kLockName = "input_blocker::owners";

// The published snapshot. Readers announce themselves in `readers` before loading
// `current` and leave afterwards; a writer that swapped a new snapshot in waits until no
// reader is inside before it lets the previous one go. Reader sections are a handful of
// instructions (the hooks do their side effects after leaving), so that wait is short,
// and readers themselves never wait.
struct SnapshotCell {
  // Starting with an empty snapshot means `current` is never null for a reader, even before the
  // first block is added.
  SnapshotCell() : owner(std::make_shared<BlockSnapshot>()) { current.store(owner.get()); }
  std::atomic<const BlockSnapshot*> current{nullptr};
  std::atomic<std::uint32_t> readers{0};
  std::shared_ptr<const BlockSnapshot> owner;  // changed only under the state mutex
};

SnapshotCell& cell() {
  static SnapshotCell c;
  return c;
}

Mutex<InputBlockState>& state() {
  static Mutex<InputBlockState> s;
  return s;
}

// Desktops whose hooks cannot swallow input arrange the blocking ahead of them.
void tell_platform(const BlockSnapshot& snap) {
  pf::BlockedInput b;
  // The id holds the virtual key in its high 32 bits and the scan code in the low 32: key 65 with
  // scan code 30 comes apart into exactly those two.
  for (const std::uint64_t id : snap.keys)
    b.keys.push_back({static_cast<std::uint16_t>(id >> 32), static_cast<std::uint32_t>(id & 0xFFFFFFFFu)});
  for (const HotkeyBlock& h : snap.hotkey_blocks) b.hotkeys.push_back({h.key, h.modifiers});
  b.mouse_messages = snap.messages;
  for (const MouseBindingBlock& m : snap.mouse_binding_blocks) b.buttons.push_back({m.button, m.modifiers, m.wildcard});
  pf::input().set_blocked_input(b);
}

// Call with the state lock held: it keeps two writers from swapping snapshots at once. Owners of
// keys and messages are dropped here, so each map entry blocks, whoever put it there. Both lists
// are sorted because the lookups are binary searches.
void publish_block_snapshot(const InputBlockState& s) {
  auto snap = std::make_shared<BlockSnapshot>();
  snap->keys.reserve(s.key_blocks.size());
  for (const auto& [id, owners] : s.key_blocks) snap->keys.push_back(id);
  std::sort(snap->keys.begin(), snap->keys.end());
  snap->messages.reserve(s.mouse_message_blocks.size());
  for (const auto& [message, owners] : s.mouse_message_blocks) snap->messages.push_back(message);
  std::sort(snap->messages.begin(), snap->messages.end());
  snap->hotkey_blocks = s.hotkey_blocks;
  // The index stores positions in `hotkey_blocks`, so it has to be built after that list is
  // filled.
  snap->index_hotkey_blocks();
  snap->mouse_binding_blocks = s.mouse_binding_blocks;

  // These flags only let the hooks skip a lookup. An event that arrives between these stores and
  // the swap below may meet a new flag with the old snapshot; a flag that is already true then
  // merely leads to a search that finds nothing new.
  HAS_KEY_BLOCKS.store(!snap->keys.empty(), std::memory_order_relaxed);
  HAS_MOUSE_MESSAGE_BLOCKS.store(!snap->messages.empty(), std::memory_order_relaxed);
  HAS_HOTKEY_BLOCKS.store(!snap->hotkey_blocks.empty(), std::memory_order_relaxed);
  HAS_MOUSE_BINDING_BLOCKS.store(!snap->mouse_binding_blocks.empty(), std::memory_order_relaxed);

  tell_platform(*snap);
  SnapshotCell& c = cell();
  // Both sides use sequentially consistent order: a reader counts itself in before loading the
  // pointer, and the writer stores the pointer before reading the count. So either the writer sees
  // the reader and waits, or the reader gets the new snapshot. With weaker order the writer could
  // read 0 while a reader still uses the old one.
  c.current.store(snap.get(), std::memory_order_seq_cst);
  while (c.readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  c.owner = std::move(snap);  // the previous one goes unless a shared reader still holds it
}

// Runs `f` on the state and publishes under the same lock, so snapshots appear in the order of the
// edits. Don't call it while holding a SnapshotReadGuard: publishing would wait for a reader that
// is the calling thread itself.
template <class F>
void change(F&& f) {
  auto guard = lock_or_recover(state(), kLockName);
  f(*guard);
  publish_block_snapshot(*guard);
}

template <class Map, class Key>
void remove_owner_from(Map& map, const Key& key, std::string_view owner) {
  auto it = map.find(key);
  if (it == map.end()) return;
  if (auto o = it->second.find(std::string(owner)); o != it->second.end()) it->second.erase(o);
  // An entry without owners must go, since publishing treats its mere presence as a block. If two
  // owners block a key and one lets go, the entry stays for the other.
  if (it->second.empty()) map.erase(it);
}

// Drops whatever the owner holds in the four collections; map entries left without an owner are
// erased for the same reason as above.
void remove_all_of(InputBlockState& s, std::string_view owner) {
  const std::string name(owner);
  for (auto it = s.key_blocks.begin(); it != s.key_blocks.end();) {
    it->second.erase(name);
    it = it->second.empty() ? s.key_blocks.erase(it) : std::next(it);
  }
  for (auto it = s.mouse_message_blocks.begin(); it != s.mouse_message_blocks.end();) {
    it->second.erase(name);
    it = it->second.empty() ? s.mouse_message_blocks.erase(it) : std::next(it);
  }
  std::erase_if(s.hotkey_blocks, [&](const HotkeyBlock& b) { return b.owner == owner; });
  std::erase_if(s.mouse_binding_blocks, [&](const MouseBindingBlock& b) { return b.owner == owner; });
}

// An equal block keeps its place and a new one goes to the end. The order matters, as
// first_hotkey_block returns the matching block with the lowest position.
void add_hotkey(InputBlockState& s, HotkeyBlock b) {
  if (std::find(s.hotkey_blocks.begin(), s.hotkey_blocks.end(), b) == s.hotkey_blocks.end())
    s.hotkey_blocks.push_back(std::move(b));
}

void add_mouse_binding(InputBlockState& s, MouseBindingBlock b) {
  if (std::find(s.mouse_binding_blocks.begin(), s.mouse_binding_blocks.end(), b) == s.mouse_binding_blocks.end())
    s.mouse_binding_blocks.push_back(std::move(b));
}

}  // namespace

bool BlockSnapshot::has_key(std::uint16_t vk, std::uint32_t scan) const {
  return std::binary_search(keys.begin(), keys.end(), key_block_id(vk, scan));
}

bool BlockSnapshot::has_message(std::uint32_t message) const {
  return std::binary_search(messages.begin(), messages.end(), message);
}

// Sorting the pairs orders them by key and then by position, which first_passing relies on. Blocks
// on keys 75, 65 and 75 give (65,1), (75,0), (75,2). Modifier keys get a second entry under their
// group.
void BlockSnapshot::index_hotkey_blocks() {
  hotkeys_by_key.clear();
  hotkeys_by_group.clear();
  for (std::uint32_t i = 0; i < hotkey_blocks.size(); ++i) {
    const std::uint16_t key = hotkey_blocks[i].key;
    hotkeys_by_key.emplace_back(key, i);
    if (const std::uint16_t group = modifier_group_mask(key); group != 0) hotkeys_by_group.emplace_back(group, i);
  }
  std::sort(hotkeys_by_key.begin(), hotkeys_by_key.end());
  std::sort(hotkeys_by_group.begin(), hotkeys_by_group.end());
}

namespace {

using PositionIndex = std::vector<std::pair<std::uint16_t, std::uint32_t>>;

// The first position under `key` whose block's combination is held, or `best` when none
// comes before it. Positions under one key ascend, so the first that passes is the least.
std::uint32_t first_passing(const PositionIndex& index, std::uint16_t key, std::uint32_t best,
                            const std::vector<HotkeyBlock>& blocks, std::uint8_t live) {
  // Position 0 is the smallest possible, so this lands on the first entry of `key`, or past where
  // it would be if there is none.
  auto it = std::lower_bound(index.begin(), index.end(), std::pair<std::uint16_t, std::uint32_t>{key, 0});
  for (; it != index.end() && it->first == key && it->second < best; ++it) {
    const HotkeyBlock& b = blocks[it->second];
    if (modifiers_match_state(live, b.modifiers, true, modifier_group_mask(b.key))) return it->second;
  }
  return best;
}

}  // namespace

// Finds the earliest block that applies, by three routes: the event's key, its modifier group, and
// each side-specific modifier now held. Every search is capped by the best position so far: if key
// 75 matched at position 2, the later ones look only at 0 and 1. The result points into this
// snapshot and is valid only as long as it lives.
const HotkeyBlock* BlockSnapshot::first_hotkey_block(std::uint16_t vk, std::uint8_t live) const {
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::uint32_t best = first_passing(hotkeys_by_key, vk, kNone, hotkey_blocks, live);
  if (const std::uint16_t group = modifier_group_mask(vk); group != 0)
    best = first_passing(hotkeys_by_group, group, best, hotkey_blocks, live);
  // A block on a side-specific modifier takes every key while its whole combination is held.
  for (const ModifierKeyRow& row : MODIFIER_KEYS)
    if ((live & row.live_bit) != 0) best = first_passing(hotkeys_by_key, row.vk, best, hotkey_blocks, live);
  return best == kNone ? nullptr : &hotkey_blocks[best];
}

SnapshotReadGuard::SnapshotReadGuard() {
  SnapshotCell& c = cell();
  // Must come before the load: a pointer taken first could be freed by a writer that still reads a
  // count of 0.
  c.readers.fetch_add(1, std::memory_order_seq_cst);
  snapshot_ = c.current.load(std::memory_order_seq_cst);
}

// Release order keeps the reads of the snapshot ahead of the decrement, so a writer that sees 0
// knows they are finished.
SnapshotReadGuard::~SnapshotReadGuard() { cell().readers.fetch_sub(1, std::memory_order_release); }

// The guard keeps the snapshot alive just long enough to take a shared reference; after that the
// caller may hold it for any time without delaying a writer.
std::shared_ptr<const BlockSnapshot> current_block_snapshot() {
  SnapshotReadGuard guard;
  return guard->shared_from_this();
}

// The lock lasts until the end of the full expression, so the copy is made while no one can edit
// the state.
InputBlockState input_block_state() { return *lock_or_recover(state(), kLockName); }

// Builds both function-local statics ahead of time, so that their construction need not fall
// inside a hook call.
void init_input_blocker() {
  (void)state();
  (void)cell();
}

void block_key_for_owner(std::string_view owner, std::uint16_t vk, std::uint32_t scan_code) {
  change([&](InputBlockState& s) { s.key_blocks[key_block_id(vk, scan_code)].emplace(owner); });
}

// The scan code is part of the id, so it must be the one the key was blocked with; otherwise
// nothing is found and the block stays.
void unblock_key_for_owner(std::string_view owner, std::uint16_t vk, std::uint32_t scan_code) {
  change([&](InputBlockState& s) { remove_owner_from(s.key_blocks, key_block_id(vk, scan_code), owner); });
}

void block_mouse_message(std::string_view owner, std::uint32_t message) {
  change([&](InputBlockState& s) { s.mouse_message_blocks[message].emplace(owner); });
}

void block_hotkey(std::string_view owner, std::uint16_t key, std::uint16_t modifiers) {
  change([&](InputBlockState& s) { add_hotkey(s, {std::string(owner), key, modifiers}); });
}

// Another owner's block on the same combination is left alone and goes on swallowing the key.
void unblock_hotkey(std::string_view owner, std::uint16_t key, std::uint16_t modifiers) {
  change([&](InputBlockState& s) {
    std::erase_if(s.hotkey_blocks,
                  [&](const HotkeyBlock& b) { return b.owner == owner && b.key == key && b.modifiers == modifiers; });
  });
}

void block_mouse_binding(std::string_view owner, std::uint32_t button, std::uint16_t modifiers, bool wildcard) {
  change([&](InputBlockState& s) { add_mouse_binding(s, {std::string(owner), button, modifiers, wildcard}); });
}

void unblock_owner(std::string_view owner) {
  change([&](InputBlockState& s) { remove_all_of(s, owner); });
}

// Removal and additions form one change with one publication, so the hooks never see the owner
// without its blocks in between. The owner name stored in the given blocks is ignored in favour of
// `owner`. Its hotkeys move behind those of other owners.
void replace_owner_blocks(std::string_view owner, const OwnerBlocks& blocks) {
  change([&](InputBlockState& s) {
    remove_all_of(s, owner);
    for (const auto& [vk, scan] : blocks.keys) s.key_blocks[key_block_id(vk, scan)].emplace(owner);
    for (std::uint32_t m : blocks.mouse_messages) s.mouse_message_blocks[m].emplace(owner);
    for (const HotkeyBlock& h : blocks.hotkeys) add_hotkey(s, {std::string(owner), h.key, h.modifiers});
    for (const MouseBindingBlock& b : blocks.mouse_bindings)
      add_mouse_binding(s, {std::string(owner), b.button, b.modifiers, b.wildcard});
  });
}

void shutdown_input_blocker() {
  {
    auto guard = lock_or_recover(state(), kLockName);
    *guard = InputBlockState{};
    // Publishing the empty state first stops the blocking even if the hook thread takes a while to
    // end.
    publish_block_snapshot(*guard);
  }
  if (const std::uint32_t thread = INPUT_HOOK_THREAD_ID.load(); thread != 0)
    (void)pf::threads().post_thread_message(thread, pf::WM_QUIT, 0, 0);
}

// A code that is not a modifier has no bit and counts as not held.
bool is_modifier_held(std::uint16_t vk) {
  const std::uint8_t bit = live_modifier_bit(vk);
  return bit != 0 && (LIVE_MODIFIERS.load(std::memory_order_relaxed) & bit) != 0;
}

// The program in front saw the modifiers go down but will not see the key that completes the
// hotkey. Each held modifier of the binding therefore gets a synthetic release, and its physical
// one is marked to be swallowed. For Ctrl+K with left Ctrl held, one release of left Ctrl is sent,
// and the user's later release of it stops in keyboard_hook_proc.
void release_binding_modifiers(std::uint16_t modifiers, std::uint16_t block_key, std::uint16_t event_key) {
  const std::uint16_t event_group = modifier_group_mask(event_key);
  const std::uint16_t block_group = modifier_group_mask(block_key);

  std::uint8_t suppress = 0;  // rows that need no synthetic release
  // `release_bits` runs parallel to `releases`, so that the number of inserted records also tells
  // which bits to mark.
  std::array<pf::InputRecord, 8> releases;
  std::array<std::uint8_t, 8> release_bits{};
  std::size_t count = 0;
  for (const ModifierKeyRow& row : MODIFIER_KEYS) {
    // A row counts if the binding names its modifier or if the blocked key is itself of that
    // modifier's group.
    const bool concerned = (modifiers & row.mask) != 0 || (row.mask & block_group) != 0;
    if (!concerned || !is_modifier_held(row.vk)) continue;
    if ((row.mask & event_group) != 0) {
      // The event key itself is of this group: the application never saw it pressed.
      suppress |= row.live_bit;
      continue;
    }
    pf::KeyboardInput k;
    k.vk = row.vk;
    k.scan = static_cast<std::uint16_t>(pf::keyboard_layout().map_virtual_key(row.vk, pf::MAPVK_VK_TO_VSC));
    k.flags = pf::KEYEVENTF_KEYUP | (row.extended ? pf::KEYEVENTF_EXTENDEDKEY : 0);
    k.time = 0;
    // The marker makes keyboard_hook_proc leave its live state alone, so the modifier still counts
    // as held and the next key can match again.
    k.extra_info = OWN_INPUT_MARKER;
    releases[count] = pf::InputRecord::keyboard(k);
    release_bits[count] = row.live_bit;
    ++count;
  }
  if (count != 0) {
    // Only a release that was actually inserted may have its physical release swallowed:
    // otherwise the application would see the modifier stuck down. Records go in in order,
    // so the inserted ones are the first `inserted`.
    const std::uint32_t inserted = pf::input().send_input(std::span<const pf::InputRecord>(releases.data(), count));
    // With two records and one inserted, only the first bit is marked, and the second modifier's
    // physical release passes through.
    for (std::size_t i = 0; i < count && i < inserted; ++i) suppress |= release_bits[i];
  }
  // Adds to the marks already there, which earlier bindings may have left for modifiers still
  // held.
  if (suppress != 0) SUPPRESSED_MODIFIER_RELEASES.fetch_or(suppress);
}

}  // namespace vornic::hooks
