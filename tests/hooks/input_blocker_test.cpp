// The input blocker's owner table, its published snapshot and the modifier helpers.
#include "hooks/input_blocker.h"

#include <gtest/gtest.h>

#include <thread>

#include "commands/input.h"
#include "hooks/input_manager.h"
#include "hooks/input_synthesis.h"
#include "hooks/live_modifiers.h"
#include "platform/keyboard_layout.h"
#include "platform/sim/desktop.h"

namespace vornic::hooks {
namespace {

namespace sim = platform::sim;
namespace pf = platform;

class InputBlockerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    shutdown_input_blocker();
    LIVE_MODIFIERS = 0;
    SUPPRESSED_MODIFIER_RELEASES = 0;
  }
  void TearDown() override {
    shutdown_input_blocker();
    LIVE_MODIFIERS = 0;
    SUPPRESSED_MODIFIER_RELEASES = 0;
    sim::reset();
  }
  static bool key_blocked(std::uint16_t vk, std::uint32_t scan) { return current_block_snapshot()->has_key(vk, scan); }
};

TEST_F(InputBlockerTest, KeyOwnersFormASetAndTheEntryGoesWithItsLastOwner) {
  block_key_for_owner("manual", 65, 30);
  block_key_for_owner("manual", 65, 30);
  block_key_for_owner("profile", 65, 30);
  EXPECT_TRUE(HAS_KEY_BLOCKS.load());
  unblock_key_for_owner("manual", 65, 30);
  EXPECT_TRUE(key_blocked(65, 30));  // "profile" still holds it
  unblock_key_for_owner("nobody", 65, 30);
  unblock_key_for_owner("profile", 65, 99);
  EXPECT_TRUE(key_blocked(65, 30));
  unblock_key_for_owner("profile", 65, 30);
  EXPECT_FALSE(key_blocked(65, 30));
  EXPECT_FALSE(HAS_KEY_BLOCKS.load());
  EXPECT_TRUE(input_block_state().key_blocks.empty());
}

TEST_F(InputBlockerTest, BlockKeyCommandsActForTheManualOwnerOnly) {
  block_key_for_owner("profile", 65, 30);
  EXPECT_TRUE(commands::block_key(65, 30).ok());
  EXPECT_TRUE(commands::block_key(66, 48).ok());
  EXPECT_EQ(input_block_state().key_blocks.at(key_block_id(65, 30)), (std::set<std::string>{"manual", "profile"}));
  EXPECT_TRUE(commands::unblock_key(65, 30).ok());
  EXPECT_TRUE(commands::unblock_key(66, 48).ok());
  EXPECT_TRUE(commands::unblock_key(67, 1).ok());  // not blocked: nothing changes
  const auto s = input_block_state();
  ASSERT_EQ(s.key_blocks.size(), 1u);
  EXPECT_EQ(s.key_blocks.at(key_block_id(65, 30)), (std::set<std::string>{"profile"}));
}

TEST_F(InputBlockerTest, HotkeysAndMouseBindingsKeepOrderWithoutDuplicates) {
  block_hotkey("script:1", 65, 0x003);
  block_hotkey("script:1", 65, 0x003);
  block_hotkey("script:2", 65, 0x003);
  block_hotkey("script:1", 66, 0x001);
  auto snap = current_block_snapshot();
  ASSERT_EQ(snap->hotkey_blocks.size(), 3u);
  EXPECT_EQ(snap->hotkey_blocks[0], (HotkeyBlock{"script:1", 65, 0x003}));
  EXPECT_EQ(snap->hotkey_blocks[1], (HotkeyBlock{"script:2", 65, 0x003}));
  EXPECT_EQ(snap->hotkey_blocks[2], (HotkeyBlock{"script:1", 66, 0x001}));
  unblock_hotkey("script:3", 65, 0x003);  // another owner's name leaves it
  EXPECT_EQ(current_block_snapshot()->hotkey_blocks.size(), 3u);
  unblock_hotkey("script:1", 65, 0x003);
  EXPECT_EQ(current_block_snapshot()->hotkey_blocks.size(), 2u);

  block_mouse_binding("script:1", 0x1, 0, false);
  block_mouse_binding("script:1", 0x1, 0, false);
  block_mouse_binding("script:1", 0x1, 0, true);
  EXPECT_EQ(current_block_snapshot()->mouse_binding_blocks.size(), 2u);
  EXPECT_TRUE(HAS_MOUSE_BINDING_BLOCKS.load());
  // The snapshot taken before is immutable.
  EXPECT_EQ(snap->hotkey_blocks.size(), 3u);
  EXPECT_TRUE(snap->mouse_binding_blocks.empty());
}

TEST_F(InputBlockerTest, UnblockOwnerRemovesOnlyItsOwn) {
  block_key_for_owner("manual", 65, 30);
  block_key_for_owner("profile", 65, 30);
  block_key_for_owner("profile", 66, 48);
  block_mouse_message("profile", pf::WM_LBUTTONDOWN);
  block_mouse_message("script:1", pf::WM_RBUTTONDOWN);
  block_hotkey("script:1", 67, 0x001);
  block_hotkey("profile", 67, 0x001);
  block_mouse_binding("script:1", 0x4, 0, false);

  unblock_owner("profile");
  auto s = input_block_state();
  ASSERT_EQ(s.key_blocks.size(), 1u);
  EXPECT_EQ(s.key_blocks.at(key_block_id(65, 30)), (std::set<std::string>{"manual"}));
  ASSERT_EQ(s.mouse_message_blocks.size(), 1u);
  EXPECT_TRUE(s.mouse_message_blocks.contains(pf::WM_RBUTTONDOWN));
  EXPECT_EQ(s.hotkey_blocks, (std::vector<HotkeyBlock>{{"script:1", 67, 0x001}}));

  unblock_owner("script:1");
  s = input_block_state();
  EXPECT_TRUE(s.mouse_message_blocks.empty());
  EXPECT_TRUE(s.hotkey_blocks.empty());
  EXPECT_TRUE(s.mouse_binding_blocks.empty());
  EXPECT_TRUE(key_blocked(65, 30));
  EXPECT_FALSE(HAS_MOUSE_MESSAGE_BLOCKS.load());
  EXPECT_FALSE(HAS_HOTKEY_BLOCKS.load());
  EXPECT_FALSE(HAS_MOUSE_BINDING_BLOCKS.load());
  EXPECT_TRUE(HAS_KEY_BLOCKS.load());
}

TEST_F(InputBlockerTest, ReplaceOwnerBlocksSwapsOneOwnersBlocksInOnePublication) {
  block_key_for_owner("manual", 65, 30);
  block_key_for_owner("profile", 65, 30);
  block_key_for_owner("profile", 66, 48);
  auto before = current_block_snapshot();
  OwnerBlocks next;
  next.keys = {{67, 46}};
  next.mouse_messages = {pf::WM_MBUTTONDOWN, pf::WM_MBUTTONUP};
  next.hotkeys = {{"ignored", 68, 0x002}};
  replace_owner_blocks("profile", next);
  auto after = current_block_snapshot();
  EXPECT_NE(before.get(), after.get());
  EXPECT_TRUE(after->has_key(65, 30));  // still "manual"'s
  EXPECT_FALSE(after->has_key(66, 48));
  EXPECT_TRUE(after->has_key(67, 46));
  EXPECT_TRUE(after->has_message(pf::WM_MBUTTONUP));
  EXPECT_EQ(after->hotkey_blocks, (std::vector<HotkeyBlock>{{"profile", 68, 0x002}}));
  EXPECT_EQ(input_block_state().key_blocks.at(key_block_id(65, 30)), (std::set<std::string>{"manual"}));

  replace_owner_blocks("profile", {});
  EXPECT_FALSE(current_block_snapshot()->has_key(67, 46));
  EXPECT_FALSE(HAS_MOUSE_MESSAGE_BLOCKS.load());
  EXPECT_TRUE(HAS_KEY_BLOCKS.load());
}

TEST_F(InputBlockerTest, ShutdownWithoutHookThreadClearsEverythingAndPostsNothing) {
  ASSERT_EQ(INPUT_HOOK_THREAD_ID.load(), 0u);
  block_key_for_owner("manual", 65, 30);
  block_mouse_message("profile", pf::WM_LBUTTONDOWN);
  block_hotkey("script:1", 67, 0x001);
  block_mouse_binding("script:1", 0x4, 0, false);
  shutdown_input_blocker();
  auto snap = current_block_snapshot();
  EXPECT_TRUE(snap->keys.empty() && snap->messages.empty() && snap->hotkey_blocks.empty() &&
              snap->mouse_binding_blocks.empty());
  EXPECT_FALSE(HAS_KEY_BLOCKS || HAS_MOUSE_MESSAGE_BLOCKS || HAS_HOTKEY_BLOCKS || HAS_MOUSE_BINDING_BLOCKS);
  block_key_for_owner("manual", 65, 30);  // still usable
  EXPECT_TRUE(key_blocked(65, 30));
}

TEST_F(InputBlockerTest, ReadersKeepTheirSnapshotWhileWritersPublish) {
  // A reader on another thread keeps taking snapshots while this one publishes: each one
  // it sees is complete (an even number of keys, as every change adds or removes two).
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      SnapshotReadGuard s;
      if (s->keys.size() % 2 != 0) ++torn;
    }
  });
  for (int i = 0; i < 500; ++i) {
    replace_owner_blocks("profile", OwnerBlocks{{{65, 30}, {66, static_cast<std::uint32_t>(i)}}, {}, {}, {}});
    if (i % 3 == 0) replace_owner_blocks("profile", {});
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

// The hook asks the snapshot for the first hotkey block, in the order added, that a key
// concerns: its own key, a key of the same modifier group, or a held side-specific modifier
// block; each with its whole combination held.
TEST_F(InputBlockerTest, FirstHotkeyBlockKeepsTheOrderAddedAcrossKeysGroupsAndHeldModifiers) {
  constexpr std::uint16_t kLShift = 160, kRShift = 161, kA = 65, kB = 66, kZ = 90;
  block_hotkey("script:1", kLShift, 0x001);  // 0: LShift with Ctrl
  block_hotkey("script:1", kA, 0x001);       // 1: Ctrl+A
  block_hotkey("script:1", kRShift, 0);      // 2: RShift alone
  block_hotkey("script:1", kA, 0);           // 3: A alone
  block_hotkey("script:2", kB, 0x001);       // 4: Ctrl+B
  struct Case {
    const char* name;
    std::uint16_t vk;
    std::uint8_t live;
    int expected;  // position in the order added; -1 for none
  };
  const Case cases[] = {
      {"A alone", kA, 0, 3},
      {"Ctrl+A", kA, LIVE_LCTRL, 1},
      {"held LShift+Ctrl block comes first", kA, LIVE_LCTRL | LIVE_LSHIFT, 0},
      {"held modifier block takes any key", kZ, LIVE_LCTRL | LIVE_LSHIFT, 0},
      {"unbound key", kZ, LIVE_LCTRL, -1},
      {"a key of the group", kLShift, LIVE_LSHIFT, 2},
      {"the other side of the group", kRShift, LIVE_RSHIFT | LIVE_LCTRL, 0},
      {"Ctrl+B", kB, LIVE_LCTRL, 4},
      {"B without Ctrl", kB, 0, -1},
  };
  auto snapshot = current_block_snapshot();
  for (const auto& c : cases) {
    const HotkeyBlock* found = snapshot->first_hotkey_block(c.vk, c.live);
    const int position = found == nullptr ? -1 : static_cast<int>(found - snapshot->hotkey_blocks.data());
    EXPECT_EQ(position, c.expected) << c.name;
  }
}

TEST_F(InputBlockerTest, IsModifierHeldKnowsOnlySideSpecificKeys) {
  LIVE_MODIFIERS = LIVE_LCTRL | LIVE_RCTRL | LIVE_LSHIFT | LIVE_LALT;
  EXPECT_FALSE(is_modifier_held(17));
  EXPECT_FALSE(is_modifier_held(16));
  EXPECT_FALSE(is_modifier_held(18));
  EXPECT_TRUE(is_modifier_held(162));
  EXPECT_TRUE(is_modifier_held(163));
  EXPECT_TRUE(is_modifier_held(160));
  EXPECT_FALSE(is_modifier_held(161));
  EXPECT_TRUE(is_modifier_held(164));
  EXPECT_FALSE(is_modifier_held(91));
  EXPECT_FALSE(is_modifier_held(65));
}

TEST_F(InputBlockerTest, ReleaseBindingModifiers) {
  struct Case {
    const char* name;
    std::uint16_t mods, block_key, event_key;
    std::uint8_t live;
    std::uint32_t insert_limit;  // ~0: no limit
    std::uint8_t suppressed;
    std::vector<std::uint16_t> released;  // the batch sent, in order
  };
  const Case cases[] = {
      {"Ctrl+Shift on A", 0x003, 65, 65, LIVE_LCTRL | LIVE_RSHIFT, ~0u, 0x01 | 0x08, {162, 161}},
      {"block on LShift takes its group", 0x001, 160, 160, LIVE_LCTRL | LIVE_LSHIFT, ~0u, 0x01 | 0x04, {162}},
      {"nothing held", 0x003, 65, 65, LIVE_LALT, ~0u, 0, {}},
      {"side-specific mask names only its side", 0x010, 65, 65, LIVE_RCTRL, ~0u, 0, {}},
      {"Win extended", 0x008, 65, 65, LIVE_RWIN, ~0u, 0x80, {92}},
      {"nothing inserted: no bit", 0x003, 65, 65, LIVE_LCTRL | LIVE_RSHIFT, 0, 0, {162, 161}},
      {"partly inserted", 0x003, 65, 65, LIVE_LCTRL | LIVE_RSHIFT, 1, 0x01, {162, 161}},
      {"nothing inserted keeps the event's group", 0x001, 160, 160, LIVE_LCTRL | LIVE_LSHIFT, 0, 0x04, {162}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::reset();
    SUPPRESSED_MODIFIER_RELEASES = 0;
    LIVE_MODIFIERS = c.live;
    if (c.insert_limit != ~0u) sim::input().limit_send_input(c.insert_limit, 1);
    release_binding_modifiers(c.mods, c.block_key, c.event_key);
    EXPECT_EQ(SUPPRESSED_MODIFIER_RELEASES.load(), c.suppressed);
    const auto batches = sim::input().send_input_log();
    if (c.released.empty()) {
      EXPECT_TRUE(batches.empty());
      continue;
    }
    ASSERT_EQ(batches.size(), 1u);
    std::vector<std::uint16_t> vks;
    for (const auto& r : batches[0].inputs) {
      vks.push_back(r.ki.vk);
      EXPECT_EQ(r.type, pf::INPUT_KEYBOARD);
      EXPECT_EQ(r.ki.extra_info, OWN_INPUT_MARKER);
      EXPECT_EQ(r.ki.time, 0u);
      const bool extended = r.ki.vk == 163 || r.ki.vk == 165 || r.ki.vk == 91 || r.ki.vk == 92;
      EXPECT_EQ(r.ki.flags, pf::KEYEVENTF_KEYUP | (extended ? pf::KEYEVENTF_EXTENDEDKEY : 0u));
      EXPECT_EQ(r.ki.scan, pf::keyboard_layout().map_virtual_key(r.ki.vk, pf::MAPVK_VK_TO_VSC));
    }
    EXPECT_EQ(vks, c.released);
  }
  sim::desktop().wait_idle();
}

}  // namespace
}  // namespace vornic::hooks
