// The thread "input-hooks" and its hook procedures, driven through the simulated input
// pipeline.
#include "hooks/input_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "core/playback.h"
#include "hooks/channels.h"
#include "hooks/input_blocker.h"
#include "hooks/input_synthesis.h"
#include "platform/processes.h"
#include "platform/sim/desktop.h"
#include "runtime/runtime.h"
#include "shell/log.h"
#include "support/fixture/release_keys.h"

namespace vornic::hooks {
namespace {

namespace sim = platform::sim;
namespace pf = platform;

constexpr std::uint16_t LSHIFT = 160, RSHIFT = 161, LCTRL = 162, RCTRL = 163, LALT = 164, RALT = 165;
constexpr std::uint16_t LWIN = 91, RWIN = 92, SHIFT = 16;
constexpr std::uint16_t KEY_A = 'A', KEY_B = 'B', TAB = 9, DEL = 46;

void clear_hook_values() {
  LIVE_MODIFIERS = 0;
  SUPPRESSED_MODIFIER_RELEASES = 0;
  for (auto& w : PENDING_KEY_UPS) w = 0;
  SUPPRESSED_BUTTON_UPS = 0;
  CAPTURE_BLOCK_KEYBOARD = false;
  CAPTURE_BLOCK_MOUSE = false;
}

class InputHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    shutdown_input_blocker();  // no thread runs yet: only clears the blocks
    clear_hook_values();
    ASSERT_TRUE(start_input_hooks().ok());
    ASSERT_TRUE(sim::desktop().wait_until([] {
      const auto id = INPUT_HOOK_THREAD_ID.load();
      return id != 0 && sim::threads().in_message_wait(id);
    }));
    thread_ = INPUT_HOOK_THREAD_ID.load();
    notepad_ = sim().processes().add_process({"C:\\Windows\\notepad.exe"});
    notepad_window_ = sim().windows().add_window({notepad_, 0, "Untitled - Notepad"});
    sim().windows().set_foreground(notepad_window_);
    keys_.emplace(subscribe_keyboard());
  }
  void TearDown() override {
    shutdown_input_blocker();
    EXPECT_TRUE(sim().threads().wait_for_exit(thread_));
    EXPECT_EQ(INPUT_HOOK_THREAD_ID.load(), 0u);
    clear_hook_values();
    sim::reset();
  }
  static sim::Desktop& sim() { return sim::desktop(); }
  static bool swallowed(sim::ProcessedEvent e) {
    EXPECT_NE(e.seq, 0u);
    return e.swallowed;
  }
  static bool down(std::uint16_t vk) { return swallowed(sim().input().key_down(vk)); }
  static bool up(std::uint16_t vk) { return swallowed(sim().input().key_up(vk)); }
  static bool button(std::uint32_t message, std::uint16_t xbutton = 0) {
    return swallowed(sim().input().mouse_button(message, xbutton));
  }
  // What the keyboard hook sent to the channel since the last call: (vk, flags).
  std::vector<std::pair<std::uint16_t, std::uint32_t>> channel() {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
    for (auto r = keys_->try_recv(); r.is_message(); r = keys_->try_recv()) {
      EXPECT_FALSE(r.value().device_id.has_value());
      out.emplace_back(r.value().virtual_key, r.value().flags);
    }
    return out;
  }
  using Seen = std::vector<std::pair<std::uint16_t, std::uint32_t>>;

  pf::ThreadId thread_ = 0;
  pf::ProcessId notepad_ = 0;
  pf::WindowHandle notepad_window_;
  std::optional<Receiver<RawKeyEvent>> keys_;
};

TEST_F(InputHooksTest, LiveModifiersFollowSideSpecificKeysAndEverythingPasses) {
  EXPECT_EQ(OWN_PROCESS_ID.load(), pf::processes().current_process_id());
  const struct {
    std::uint16_t vk;
    std::uint8_t bit;
  } rows[] = {
      {LCTRL, 0x01}, {RCTRL, 0x02}, {LSHIFT, 0x04}, {RSHIFT, 0x08},
      {LALT, 0x10},  {RALT, 0x20},  {LWIN, 0x40},   {RWIN, 0x80},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.vk);
    EXPECT_FALSE(down(row.vk));
    EXPECT_EQ(LIVE_MODIFIERS.load(), row.bit);
    EXPECT_FALSE(up(row.vk));
    EXPECT_EQ(LIVE_MODIFIERS.load(), 0);
  }
  EXPECT_FALSE(down(KEY_A));
  EXPECT_FALSE(up(KEY_A));
  EXPECT_EQ(LIVE_MODIFIERS.load(), 0);
  EXPECT_TRUE(channel().empty());  // nothing swallowed, nothing sent by the hook
  EXPECT_EQ(sim().input().received_by(notepad_).size(), 18u);
}

TEST_F(InputHooksTest, OwnKeysAreSwallowedOnlyWhileOwnWindowIsInFrontOwnMouseAlwaysPasses) {
  const KeyInput a{0x1E, KEY_A, 0};
  send_key_inputs({&a, 1});
  ASSERT_TRUE(sim().wait_idle());
  EXPECT_EQ(sim().input().received_by(notepad_).size(), 1u);

  const auto own = sim().windows().add_window({pf::processes().current_process_id(), 0, "Quorvanel"});
  sim().windows().set_foreground(own);
  sim().input().clear_logs();
  send_key_inputs({&a, 1});
  records::MouseEventData click;
  click.button_flags = 0x1;
  send_mouse_input(click);
  ASSERT_TRUE(sim().wait_idle());
  const auto processed = sim().input().processed();
  ASSERT_EQ(processed.size(), 2u);
  EXPECT_TRUE(processed[0].swallowed);   // the key
  EXPECT_FALSE(processed[1].swallowed);  // the click
  EXPECT_TRUE(channel().empty());
  release_keys({0x01, 0x41});
}

TEST_F(InputHooksTest, KeyBlockNeedsVirtualKeyAndScanCodeTogether) {
  block_key_for_owner("manual", KEY_A, 30);
  EXPECT_TRUE(swallowed(sim().input().inject_key({KEY_A, false, 30})));
  EXPECT_TRUE(swallowed(sim().input().inject_key({KEY_A, true, 30})));
  EXPECT_EQ(channel(), (Seen{{KEY_A, 0}, {KEY_A, 0x80}}));
  EXPECT_FALSE(swallowed(sim().input().inject_key({KEY_A, false, 31})));
  EXPECT_FALSE(swallowed(sim().input().inject_key({KEY_A, true, 31})));
  EXPECT_FALSE(pending_key_up(KEY_A));
}

TEST_F(InputHooksTest, CtrlShiftHotkeyReleasesHeldModifiersInOneMarkedBatchAndSwallowsTheReleases) {
  block_hotkey("script:1", KEY_A, 0x003);  // Ctrl+Shift+A
  EXPECT_FALSE(down(LCTRL));
  EXPECT_FALSE(down(RSHIFT));
  sim().input().clear_logs();
  EXPECT_TRUE(down(KEY_A));
  const auto batches = sim().input().send_input_log();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].inputs.size(), 2u);
  EXPECT_TRUE(batches[0].from_hook);
  EXPECT_EQ(batches[0].inputs[0].ki.vk, LCTRL);
  EXPECT_EQ(batches[0].inputs[1].ki.vk, RSHIFT);
  for (const auto& r : batches[0].inputs) {
    EXPECT_EQ(r.ki.flags, pf::KEYEVENTF_KEYUP);
    EXPECT_EQ(r.ki.extra_info, OWN_INPUT_MARKER);
  }
  // The application saw the two modifiers go up, never A.
  const auto got = sim().input().received_by(notepad_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].vk, LCTRL);
  EXPECT_EQ(got[1].vk, RSHIFT);
  EXPECT_EQ(SUPPRESSED_MODIFIER_RELEASES.load(), 0x01 | 0x08);

  unblock_owner("script:1");  // the releases belong to the swallowed press all the same
  EXPECT_TRUE(up(KEY_A));
  EXPECT_TRUE(up(RSHIFT));
  EXPECT_TRUE(up(LCTRL));
  EXPECT_EQ(SUPPRESSED_MODIFIER_RELEASES.load(), 0);
  EXPECT_EQ(channel(), (Seen{{KEY_A, 0}, {KEY_A, 0x80}, {RSHIFT, 0x80}, {LCTRL, 0x80}}));
  EXPECT_EQ(LIVE_MODIFIERS.load(), 0);
}

TEST_F(InputHooksTest, HotkeyOnEitherShiftTakesBothShiftKeysAndTheFollowingRelease) {
  block_hotkey("script:1", SHIFT, 0x001);
  EXPECT_FALSE(down(LCTRL));
  EXPECT_TRUE(down(LSHIFT));
  EXPECT_TRUE(up(LSHIFT));
  EXPECT_TRUE(down(RSHIFT));
  unblock_hotkey("script:1", SHIFT, 0x001);
  EXPECT_TRUE(up(RSHIFT));
  EXPECT_FALSE(down(RSHIFT));  // the block is gone
  EXPECT_FALSE(up(RSHIFT));
}

TEST_F(InputHooksTest, HotkeyOnSideSpecificModifierTakesEveryKeyWhileItsCombinationIsHeld) {
  block_hotkey("script:1", LCTRL, 0x002);  // LCtrl with Shift
  EXPECT_FALSE(down(LSHIFT));
  EXPECT_TRUE(down(LCTRL));
  channel();
  EXPECT_TRUE(down('B'));
  EXPECT_TRUE(up('B'));
  EXPECT_EQ(channel(), (Seen{{'B', 0}, {'B', 0x80}}));
}

TEST_F(InputHooksTest, ReleaseMatchingAHotkeyIsSwallowedEvenWhenItsPressPassed) {
  block_hotkey("script:1", KEY_A, 0x001);
  EXPECT_FALSE(down(KEY_A));
  EXPECT_FALSE(down(LCTRL));
  EXPECT_TRUE(up(KEY_A));
  EXPECT_EQ(channel(), (Seen{{KEY_A, 0x80}}));
  release_keys({0x11, 0x41, 0xA2});
}

TEST_F(InputHooksTest, CtrlAltDelPassesWithABlockOnDeleteAndDuringCapture) {
  block_key_for_owner("manual", DEL, 0x53);
  EXPECT_TRUE(down(DEL));
  EXPECT_TRUE(up(DEL));
  EXPECT_FALSE(down(LCTRL));
  EXPECT_FALSE(down(RALT));
  EXPECT_FALSE(down(DEL));
  EXPECT_FALSE(up(DEL));
  CAPTURE_BLOCK_KEYBOARD = true;
  EXPECT_FALSE(down(DEL));
  EXPECT_FALSE(up(DEL));
  release_keys({0x11, 0x12, 0xA2, 0xA5});
}

TEST_F(InputHooksTest, CaptureLetsWinKeysAndAltTabThroughAndSwallowsTheRest) {
  CAPTURE_BLOCK_KEYBOARD = true;
  EXPECT_FALSE(down(LWIN));
  EXPECT_FALSE(up(LWIN));
  EXPECT_FALSE(down(RWIN));
  EXPECT_TRUE(down(KEY_A));
  EXPECT_TRUE(down(LALT));  // swallowed, so the desktop never sees Alt: hold it for it
  sim().input().set_key_state(LALT, true);
  const auto tab = sim().input().key_down(TAB);
  EXPECT_EQ(tab.message, pf::WM_SYSKEYDOWN);
  EXPECT_FALSE(tab.swallowed);
  EXPECT_EQ(channel(), (Seen{{LWIN, 0}, {LWIN, 0x80}, {RWIN, 0}, {KEY_A, 0}, {LALT, 0}, {TAB, 0}}));
  sim().input().set_key_state(LALT, false);
  EXPECT_TRUE(down(TAB));  // a plain Tab is swallowed
  release_keys({0x09, 0x5C});
}

// A key that went down before the capture started: the program in front saw the press and
// must see the release. A key pressed during the capture stays withheld on both edges, even
// when the capture ends in between.
TEST_F(InputHooksTest, CaptureLetsThroughTheReleaseOfAKeyPressedBeforeIt) {
  EXPECT_FALSE(down(KEY_A));
  CAPTURE_BLOCK_KEYBOARD = true;
  EXPECT_FALSE(up(KEY_A));
  EXPECT_TRUE(down(KEY_B));
  CAPTURE_BLOCK_KEYBOARD = false;
  EXPECT_TRUE(up(KEY_B));
  EXPECT_EQ(channel(), (Seen{{KEY_B, 0}, {KEY_B, 0x80}}));  // A's release comes by raw input
  EXPECT_EQ(sim().input().get_async_key_state(KEY_A) & 0x8000, 0);
  std::vector<std::pair<std::uint16_t, std::uint32_t>> seen;
  for (const auto& r : sim().input().received_by(notepad_))
    if (r.kind == sim::EventKind::Key) seen.emplace_back(r.vk, r.message);
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{KEY_A, pf::WM_KEYDOWN}, {KEY_A, pf::WM_KEYUP}}));
}

TEST_F(InputHooksTest, MouseCaptureSwallowsAndLogsButtonsButNotMovesOrWheels) {
  log::CaptureSink logs;
  CAPTURE_BLOCK_MOUSE = true;
  EXPECT_FALSE(swallowed(sim().input().mouse_move({10, 10})));
  EXPECT_FALSE(swallowed(sim().input().wheel(120)));
  EXPECT_FALSE(swallowed(sim().input().wheel(-120, true)));
  EXPECT_TRUE(button(pf::WM_LBUTTONDOWN));
  EXPECT_TRUE(button(pf::WM_XBUTTONDOWN, pf::XBUTTON2));
  std::vector<std::string> lines;
  for (const auto& r : logs.records())
    if (r.target == "vornic::hooks::input_blocker" && r.level == log::Level::Info) lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"[mouse-hook] blocking msg=0x201 mouseData=0x0",
                                             "[mouse-hook] blocking msg=0x20B mouseData=0x20000"}));
}

TEST_F(InputHooksTest, MouseMessageBlocksSwallowOnlyTheirMessages) {
  block_mouse_message("profile", pf::WM_RBUTTONDOWN);
  EXPECT_TRUE(button(pf::WM_RBUTTONDOWN));
  EXPECT_FALSE(button(pf::WM_RBUTTONUP));
  EXPECT_FALSE(button(pf::WM_LBUTTONDOWN));
  release_keys({0x01});
}

TEST_F(InputHooksTest, MouseBindingBlocks) {
  struct Case {
    const char* name;
    std::uint32_t button;
    std::uint16_t mods;
    bool wildcard;
    std::vector<std::uint16_t> hold;
    std::uint32_t message;
    std::uint16_t xbutton;
    bool swallow;
    bool swallow_up;  // the release that follows
  };
  const Case cases[] = {
      {"press swallows its release", 0x1, 0, false, {}, pf::WM_LBUTTONDOWN, 0, true, true},
      {"release block leaves the press", 0x2, 0, false, {}, pf::WM_LBUTTONDOWN, 0, false, true},
      {"X button 2", 0x100, 0, false, {}, pf::WM_XBUTTONDOWN, pf::XBUTTON2, true, true},
      {"X button 1 is not 2", 0x100, 0, false, {}, pf::WM_XBUTTONDOWN, pf::XBUTTON1, false, false},
      {"X button 1", 0x40, 0, false, {}, pf::WM_XBUTTONDOWN, pf::XBUTTON1, true, true},
      {"wildcard takes extra modifiers", 0x4, 0x001, true, {LCTRL, LSHIFT}, pf::WM_RBUTTONDOWN, 0, true, true},
      {"exact does not", 0x4, 0x001, false, {LCTRL, LSHIFT}, pf::WM_RBUTTONDOWN, 0, false, false},
      {"exact with its modifier", 0x4, 0x001, false, {LCTRL}, pf::WM_RBUTTONDOWN, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    block_mouse_binding("script:7", c.button, c.mods, c.wildcard);
    for (auto vk : c.hold) down(vk);
    EXPECT_EQ(button(c.message, c.xbutton), c.swallow);
    const std::uint32_t up_message = c.message + 1;
    EXPECT_EQ(button(up_message, c.xbutton), c.swallow_up);
    for (auto vk : c.hold) up(vk);
    unblock_owner("script:7");
    EXPECT_EQ(SUPPRESSED_BUTTON_UPS.load(), 0u);
  }
  release_keys({0x01});
}

TEST_F(InputHooksTest, ShutdownEndsTheThreadAndClearsTheBlocks) {
  block_key_for_owner("manual", KEY_A, 30);
  shutdown_input_blocker();
  ASSERT_TRUE(sim().threads().wait_for_exit(thread_));
  EXPECT_EQ(INPUT_HOOK_THREAD_ID.load(), 0u);
  EXPECT_EQ(sim().input().hook_count(pf::HookType::KeyboardLowLevel), 0u);
  EXPECT_EQ(sim().input().hook_count(pf::HookType::MouseLowLevel), 0u);
  EXPECT_FALSE(HAS_KEY_BLOCKS.load());
  EXPECT_FALSE(down(KEY_A));
  release_keys({0x41});
}

// A blocked press of a side-specific modifier marks both its suppressed release and its
// pending key-up; its release must answer both, or the pending bit swallows a later one.
TEST_F(InputHooksTest, SuppressedModifierReleaseAlsoClearsItsPendingKeyUp) {
  block_hotkey("script:1", LSHIFT, 0x001);
  EXPECT_FALSE(down(LCTRL));
  EXPECT_TRUE(down(LSHIFT));
  EXPECT_TRUE(pending_key_up(LSHIFT));
  EXPECT_TRUE(up(LSHIFT));
  EXPECT_FALSE(pending_key_up(LSHIFT));
  unblock_owner("script:1");
  EXPECT_TRUE(up(LCTRL));  // its synthetic release was inserted
  EXPECT_FALSE(down(LSHIFT));
  EXPECT_FALSE(up(LSHIFT));  // an unrelated, later release reaches the application
}

// When the synthetic releases are not inserted the application still sees the modifiers
// down: their physical releases must reach it.
TEST_F(InputHooksTest, PhysicalReleasesPassWhenTheSyntheticReleasesWereNotInserted) {
  block_hotkey("script:1", LSHIFT, 0x001);
  EXPECT_FALSE(down(LCTRL));
  sim().input().limit_send_input(0, 1);
  EXPECT_TRUE(down(LSHIFT));
  EXPECT_EQ(SUPPRESSED_MODIFIER_RELEASES.load(), 0x04);  // LShift needed no release
  EXPECT_TRUE(up(LSHIFT));
  unblock_owner("script:1");
  EXPECT_FALSE(up(LCTRL));
  const auto got = sim().input().received_by(notepad_);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().vk, LCTRL);
  EXPECT_FALSE(got.back().injected());
}

// A chord's play can begin after the hotkey's block has released the chord's modifier for the
// program, the release gone through already: the program has it up, the user holds it, and
// its physical release is to be swallowed. The play's end gives it back all the same, and the
// user's release then reaches the program.
TEST_F(InputHooksTest, APlayGivesBackAModifierTheHotkeyReleasedForTheProgram) {
  block_hotkey("script:1", KEY_A, 0x001);  // Ctrl+A
  EXPECT_FALSE(down(LCTRL));
  EXPECT_TRUE(down(KEY_A));
  ASSERT_TRUE(sim().wait_idle());
  ASSERT_EQ(sim().input().get_async_key_state(LCTRL) & 0x8000, 0) << "the hotkey did not release Ctrl";
  const std::uint8_t lifted = core::playback::lift_user_modifiers();
  EXPECT_EQ(lifted, LIVE_LCTRL);
  core::playback::restore_user_modifiers(lifted);
  ASSERT_TRUE(sim().wait_idle());
  EXPECT_NE(sim().input().get_async_key_state(LCTRL) & 0x8000, 0) << "Ctrl is not down again for the program";
  unblock_owner("script:1");
  EXPECT_TRUE(up(KEY_A));
  EXPECT_FALSE(up(LCTRL)) << "the user's release of Ctrl is still swallowed";
  EXPECT_EQ(sim().input().get_async_key_state(LCTRL) & 0x8000, 0);
  EXPECT_EQ(LIVE_MODIFIERS.load(), 0);
}

// A play's end gives the user back the modifier it lifted when the hook still counts it as
// held, but the user's release may already be on its way: then the press lands after it, and
// the key must not stay down for the desktop. `stall` is a hook of another thread that holds
// the pipeline at an F24 until let go, so the release waits there as on a busy desktop.
TEST_F(InputHooksTest, AModifierGivenBackAsTheUserLetsGoDoesNotStayDown) {
  constexpr std::uint16_t F24 = 0x87;
  struct Stall {
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false, let_go = false;
  } stall;
  pf::HookHandle stall_hook = 0;
  auto stall_thread = pf::threads().spawn({"stall", 0}, [&] {
    stall_hook = pf::input().set_keyboard_hook([&](int code, pf::WParam message, const pf::KeyboardHookData& data) {
      if (data.vk_code == F24 && message == pf::WM_KEYDOWN) {
        std::unique_lock lk(stall.mu);
        stall.holding = true;
        stall.cv.notify_all();
        stall.cv.wait(lk, [&] { return stall.let_go; });
      }
      return pf::input().call_next_hook(stall_hook, code, message, data);
    });
    pf::Message m;
    while (pf::threads().get_message(m) > 0) {
    }
    (void)pf::input().unhook(stall_hook);
  });
  ASSERT_TRUE(stall_thread.ok());
  const pf::ThreadId stall_id = stall_thread->id();
  stall_thread->detach();
  ASSERT_TRUE(sim().wait_until([&] { return sim().threads().in_message_wait(stall_id); }));
  sim().input().set_hook_timeout(std::chrono::minutes(1));

  const struct {
    const char* what;
    bool lets_go_before_the_press;
    bool down_at_end;
  } cases[] = {
      {"still held", false, true},
      {"let go as the play ends", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(down(LCTRL));
    const std::uint8_t lifted = core::playback::lift_user_modifiers();
    ASSERT_EQ(lifted, LIVE_LCTRL) << c.what;
    ASSERT_TRUE(sim().wait_idle());
    {
      std::lock_guard lk(stall.mu);
      stall.holding = stall.let_go = false;
    }
    sim().input().post_key({F24, false});
    {
      std::unique_lock lk(stall.mu);
      ASSERT_TRUE(stall.cv.wait_for(lk, std::chrono::seconds(20), [&] { return stall.holding; })) << c.what;
    }
    if (c.lets_go_before_the_press) sim().input().post_key({LCTRL, true});
    // The hook has not seen the release yet: the play's end presses Ctrl again.
    auto restore = runtime::spawn([&] { core::playback::restore_user_modifiers(lifted); });
    ASSERT_TRUE(sim().wait_until([&] {
      for (const auto& b : sim().input().send_input_log())
        for (const auto& r : b.inputs)
          if (r.ki.vk == LCTRL && (r.ki.flags & pf::KEYEVENTF_KEYUP) == 0) return true;
      return false;
    })) << c.what;
    {
      std::lock_guard lk(stall.mu);
      stall.let_go = true;
    }
    stall.cv.notify_all();
    restore.join();
    ASSERT_TRUE(sim().wait_idle());
    EXPECT_EQ((sim().input().get_async_key_state(LCTRL) & 0x8000) != 0, c.down_at_end) << c.what;
    if (!c.lets_go_before_the_press) {
      EXPECT_FALSE(up(LCTRL)) << c.what;  // the user's own release, later
    }
    (void)sim().input().key_up(F24);
    EXPECT_EQ(sim().input().get_async_key_state(LCTRL) & 0x8000, 0) << c.what;
    EXPECT_EQ(LIVE_MODIFIERS.load(), 0) << c.what;
    sim().input().clear_logs();
  }
  ASSERT_TRUE(pf::threads().post_thread_message(stall_id, pf::WM_QUIT, 0, 0));
  EXPECT_TRUE(sim().threads().wait_for_exit(stall_id));
}

TEST(InputHooksStart, SpawnFailureIsReported) {
  sim::reset();
  sim::threads().fail_spawn();
  const auto started = start_input_hooks();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "Failed to spawn input hook thread: thread could not be created");
  EXPECT_EQ(INPUT_HOOK_THREAD_ID.load(), 0u);
  sim::reset();
}

TEST(InputHooksStart, HookInstallFailureEndsTheThreadWithItsIdBackToZero) {
  const struct {
    pf::HookType type;
    const char* line;
  } cases[] = {
      {pf::HookType::KeyboardLowLevel, "Failed to set WH_KEYBOARD_LL hook: "},
      {pf::HookType::MouseLowLevel, "Failed to set WH_MOUSE_LL hook: "},
  };
  for (const auto& c : cases) {
    sim::reset();
    log::CaptureSink logs;
    sim::input().fail_hook(c.type);
    ASSERT_TRUE(start_input_hooks().ok());
    ASSERT_TRUE(sim::desktop().wait_until([&] {
      for (const auto& r : logs.records())
        if (r.level == log::Level::Error && r.message.rfind(c.line, 0) == 0) return true;
      return false;
    }));
    EXPECT_EQ(INPUT_HOOK_THREAD_ID.load(), 0u);
    EXPECT_EQ(sim::input().hook_count(pf::HookType::KeyboardLowLevel), 0u);
  }
  sim::reset();
}

}  // namespace
}  // namespace vornic::hooks
