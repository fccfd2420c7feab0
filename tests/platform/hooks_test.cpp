// The input pipeline: low-level hooks on their thread's loop, swallowing, synthesised
// input fed back marked, key state.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/error.h"
#include "platform/input.h"
#include "platform/keys.h"
#include "platform/test_loop_thread.h"
#include "support/fixture/release_keys.h"

namespace vornic::platform {
namespace {

using sim::EventKind;
using testing::LoopThread;
using testing::SimTest;

struct Seen {
  ThreadId thread;
  WParam message;
  KeyboardHookData data;
};

// What a keyboard hook saw, from whichever thread it ran on.
class KeyLog {
 public:
  void add(WParam message, const KeyboardHookData& d) {
    std::lock_guard g(mu_);
    seen_.push_back({threads().current_thread_id(), message, d});
  }
  std::vector<Seen> seen() {
    std::lock_guard g(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<Seen> seen_;
};

class HooksTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    notepad_ = sim().processes().add_process({"C:\\Windows\\notepad.exe"});
    notepad_window_ = sim().windows().add_window({notepad_, 0, "Untitled - Notepad"});
    sim().windows().set_foreground(notepad_window_);
  }

  // A thread that installs a keyboard hook answering `verdict` (1 swallows, 0 passes on).
  std::unique_ptr<LoopThread> keyboard_hook_thread(KeyLog& log,
                                                   std::function<LResult(const KeyboardHookData&)> verdict) {
    return std::make_unique<LoopThread>(
        [&log, verdict] {
          auto h = std::make_shared<HookHandle>(0);
          *h =
              input().set_keyboard_hook([&log, verdict, h](int code, WParam msg, const KeyboardHookData& d) -> LResult {
                log.add(msg, d);
                if (verdict(d)) return 1;
                return input().call_next_hook(*h, code, msg, d);
              });
          EXPECT_NE(*h, 0u);
        },
        "input-hooks");
  }

  ProcessId notepad_ = 0;
  WindowHandle notepad_window_;
};

TEST_F(HooksTest, PhysicalKeyPassesTheHookOnItsOwnThreadAndReachesTheProgram) {
  KeyLog log;
  auto hooks = keyboard_hook_thread(log, [](const auto&) { return 0; });
  const auto rec = sim().input().key_down('A');
  ASSERT_NE(rec.seq, 0u);
  EXPECT_FALSE(rec.swallowed);
  auto seen = log.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, hooks->id());
  EXPECT_EQ(seen[0].message, WM_KEYDOWN);
  EXPECT_EQ(seen[0].data.vk_code, 'A');
  EXPECT_EQ(seen[0].data.scan_code, 0x1Eu);
  EXPECT_EQ(seen[0].data.flags, 0u);
  auto got = sim().input().received_by(notepad_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].vk, 'A');
  EXPECT_EQ(got[0].window, notepad_window_);
  EXPECT_FALSE(got[0].injected());
  EXPECT_NE(input().get_async_key_state('A') & 0x8000, 0);
  release_keys({0x41});
}

TEST_F(HooksTest, SwallowedKeyNeverReachesTheProgramKeyStateOrRawInput) {
  KeyLog log;
  auto hooks = keyboard_hook_thread(log, [](const KeyboardHookData& d) { return d.vk_code == 'B'; });
  EXPECT_TRUE(sim().input().key_down('B').swallowed);
  EXPECT_FALSE(sim().input().key_down('C').swallowed);
  auto got = sim().input().received_by(notepad_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].vk, 'C');
  EXPECT_EQ(input().get_async_key_state('B'), 0);
  auto raw = sim().input().raw_input_log();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(raw[0].vkey, 'C');
  release_keys({0x43});
}

TEST_F(HooksTest, QuitEndsTheLoopAndTakesTheThreadsHooksAway) {
  KeyLog log;
  auto hooks = keyboard_hook_thread(log, [](const auto&) { return 1; });
  EXPECT_TRUE(sim().input().key_down('A').swallowed);
  hooks->quit();
  EXPECT_EQ(hooks->last_result(), 0);
  EXPECT_TRUE(sim().threads().wait_for_exit(hooks->id()));
  EXPECT_EQ(sim().input().hook_count(HookType::KeyboardLowLevel), 0u);
  EXPECT_FALSE(sim().input().key_down('A').swallowed);
  EXPECT_EQ(log.seen().size(), 1u);
  release_keys({0x41});
}

TEST_F(HooksTest, HookRunsOnlyWhileItsThreadWaitsForMessages) {
  std::promise<void> enter_loop;
  std::shared_future<void> gate = enter_loop.get_future().share();
  KeyLog log;
  LoopThread hooks(
      [&] {
        input().set_keyboard_hook([&](int, WParam msg, const KeyboardHookData& d) -> LResult {
          log.add(msg, d);
          return 0;
        });
        gate.wait();  // installed, but not yet in its message loop
      },
      "input-hooks", false);
  ASSERT_TRUE(sim().wait_until([] { return sim::input().hook_count(HookType::KeyboardLowLevel) == 1; }));
  sim().input().post_key({'A'});
  // The event cannot pass while the hook's thread is busy elsewhere.
  EXPECT_FALSE(sim().input().wait_idle(std::chrono::milliseconds(0)));
  EXPECT_TRUE(log.seen().empty());
  EXPECT_TRUE(sim().input().received().empty());
  enter_loop.set_value();
  ASSERT_TRUE(sim().input().wait_idle());
  auto seen = log.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, hooks.id());
  EXPECT_EQ(sim().input().received().size(), 1u);
  release_keys({0x41});
}

TEST_F(HooksTest, MostRecentHookFirstAndSwallowingStopsTheChain) {
  KeyLog older_log, newer_log;
  auto older = keyboard_hook_thread(older_log, [](const KeyboardHookData& d) { return d.vk_code == 'O'; });
  auto newer = keyboard_hook_thread(newer_log, [](const KeyboardHookData& d) { return d.vk_code == 'N'; });

  struct Case {
    std::uint16_t vk;
    bool swallowed;
    std::size_t older_calls;
  };
  const Case cases[] = {{'N', true, 0}, {'O', true, 1}, {'P', false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<char>(c.vk));
    EXPECT_EQ(sim().input().key_down(c.vk).swallowed, c.swallowed);
    EXPECT_EQ(older_log.seen().size(), c.older_calls);
  }
  auto n = newer_log.seen();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].thread, newer->id());
  EXPECT_EQ(older_log.seen()[0].thread, older->id());
  release_keys({0x50});
}

TEST_F(HooksTest, CallNextReturnsTheLaterHooksVerdictOnTheSameThread) {
  std::vector<LResult> next_results;
  LoopThread hooks([&] {
    input().set_keyboard_hook(
        [](int, WParam, const KeyboardHookData& d) -> LResult { return d.vk_code == 'X' ? 7 : 0; });
    auto h = std::make_shared<HookHandle>(0);
    *h = input().set_keyboard_hook([&, h](int code, WParam msg, const KeyboardHookData& d) -> LResult {
      const LResult r = input().call_next_hook(*h, code, msg, d);
      next_results.push_back(r);
      return r;
    });
  });
  EXPECT_TRUE(sim().input().key_down('X').swallowed);
  EXPECT_FALSE(sim().input().key_down('Y').swallowed);
  EXPECT_EQ(next_results, (std::vector<LResult>{7, 0}));
  release_keys({0x59});
}

TEST_F(HooksTest, CallNextOutsideAHookPassesAndUnhookingStopsCalls) {
  EXPECT_EQ(input().call_next_hook(0, HC_ACTION, WM_KEYDOWN, KeyboardHookData{}), 0);
  EXPECT_EQ(input().call_next_hook(0, HC_ACTION, WM_LBUTTONDOWN, MouseHookData{}), 0);
  std::atomic<int> calls{0};
  HookHandle handle = 0;
  LoopThread hooks([&] {
    handle = input().set_keyboard_hook([&](int, WParam, const KeyboardHookData&) -> LResult {
      ++calls;
      return 0;
    });
  });
  sim().input().key_down('A');
  EXPECT_TRUE(input().unhook(handle));
  sim().input().key_down('A');
  EXPECT_EQ(calls.load(), 1);
  set_last_error(0);
  EXPECT_FALSE(input().unhook(handle));
  EXPECT_EQ(last_error(), error_code::kInvalidHookHandle);
  release_keys({0x41});
}

TEST_F(HooksTest, InstallFailureGivesZeroAndTheErrorNumber) {
  sim().input().fail_hook(HookType::MouseLowLevel, error_code::kHookNeedsHmod, 1);
  EXPECT_NE(input().set_keyboard_hook([](int, WParam, const KeyboardHookData&) -> LResult { return 0; }), 0u);
  set_last_error(0);
  EXPECT_EQ(input().set_mouse_hook([](int, WParam, const MouseHookData&) -> LResult { return 0; }), 0u);
  EXPECT_EQ(last_error(), error_code::kHookNeedsHmod);
  EXPECT_NE(input().set_mouse_hook([](int, WParam, const MouseHookData&) -> LResult { return 0; }), 0u);
  sim().reset();
  EXPECT_EQ(sim().input().hook_count(HookType::KeyboardLowLevel), 0u);
  EXPECT_EQ(sim().input().hook_count(HookType::MouseLowLevel), 0u);
}

// Input sent from inside a hook comes back through the hooks after that call returned,
// marked injected with the sender's extra info.
TEST_F(HooksTest, InputSentFromAHookIsFedBackAfterTheCallNeverInsideIt) {
  constexpr std::uint64_t kMarker = 0x51A7E001;
  std::atomic<int> depth{0};
  std::atomic<int> max_depth{0};
  KeyLog log;
  LoopThread hooks([&] {
    input().set_keyboard_hook([&](int, WParam msg, const KeyboardHookData& d) -> LResult {
      const int now = ++depth;
      max_depth = std::max(max_depth.load(), now);
      log.add(msg, d);
      if (d.vk_code == 'A' && !(d.flags & LLKHF_INJECTED)) {
        const InputRecord batch[] = {
            InputRecord::keyboard({VK_LCONTROL, 0x1D, KEYEVENTF_KEYUP, 0, kMarker}),
            InputRecord::keyboard({'B', 0x30, 0, 0, kMarker}),
        };
        EXPECT_EQ(input().send_input(batch), 2u);
        // Nothing of the batch has passed yet: this call is still running.
        EXPECT_EQ(log.seen().size(), 1u);
      }
      --depth;
      return d.vk_code == 'A' ? 1 : 0;
    });
  });
  EXPECT_TRUE(sim().input().key_down('A').swallowed);
  // key_down came back only once the batch had passed too.
  auto seen = log.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(max_depth.load(), 1);
  EXPECT_EQ(seen[1].data.vk_code, VK_LCONTROL);
  EXPECT_EQ(seen[1].message, WM_KEYUP);
  EXPECT_EQ(seen[2].data.vk_code, 'B');
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(seen[i].data.extra_info, kMarker);
    EXPECT_TRUE(seen[i].data.flags & LLKHF_INJECTED);
    EXPECT_EQ(seen[i].thread, hooks.id());
  }
  auto log_batches = sim().input().send_input_log();
  ASSERT_EQ(log_batches.size(), 1u);
  EXPECT_TRUE(log_batches[0].from_hook);
  EXPECT_EQ(log_batches[0].thread, hooks.id());
  EXPECT_EQ(log_batches[0].inserted, 2u);
  auto got = sim().input().received_by(notepad_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].vk, 'B');
  EXPECT_TRUE(got[1].injected());
  EXPECT_EQ(got[1].extra_info, kMarker);
  release_keys({0x42});
}

TEST_F(HooksTest, EveryExtraInfoValueComesBackUnchangedEverywhere) {
  KeyLog log;
  auto hooks = keyboard_hook_thread(log, [](const auto&) { return 0; });
  for (std::uint64_t marker :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0xDEADBEEF}, std::uint64_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(marker);
    sim().input().clear_logs();
    const InputRecord r = InputRecord::keyboard({'K', 0x25, 0, 0, marker});
    ASSERT_EQ(input().send_input({&r, 1}), 1u);
    ASSERT_TRUE(sim().input().wait_idle());
    auto batches = sim().input().send_input_log();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].inputs[0].extra_info(), marker);
    EXPECT_FALSE(batches[0].from_hook);
    auto processed = sim().input().processed();
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(processed[0].key.extra_info, marker);
    EXPECT_TRUE(processed[0].injected);
    auto got = sim().input().received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].extra_info, marker);
    auto raw = sim().input().raw_input_log();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].extra_information, static_cast<std::uint32_t>(marker));
  }
  EXPECT_EQ(log.seen().size(), 4u);
  release_keys({0x4B});
}

TEST_F(HooksTest, SendInputFailuresInsertNothingOrOnlyTheFirstRecords) {
  const InputRecord batch[] = {
      InputRecord::keyboard({'A', 0x1E, 0, 0, 9}),
      InputRecord::keyboard({'A', 0x1E, KEYEVENTF_KEYUP, 0, 9}),
      InputRecord::keyboard({'B', 0x30, 0, 0, 9}),
  };
  struct Case {
    std::uint32_t limit;
    std::uint32_t inserted;
    ErrorCode error;
  };
  for (const Case& c : {Case{0, 0, error_code::kAccessDenied}, Case{1, 1, 0}, Case{5, 3, 0}}) {
    SCOPED_TRACE(c.limit);
    sim().input().clear_logs();
    sim().input().limit_send_input(c.limit, 1);
    set_last_error(0);
    EXPECT_EQ(input().send_input(batch), c.inserted);
    EXPECT_EQ(last_error(), c.error);
    ASSERT_TRUE(sim().input().wait_idle());
    EXPECT_EQ(sim().input().processed().size(), c.inserted);
    auto log = sim().input().send_input_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].inputs.size(), 3u);  // the whole batch is recorded as asked
    EXPECT_EQ(log[0].inserted, c.inserted);
  }
  // The limit was for one call only.
  EXPECT_EQ(input().send_input(batch), 3u);
  release_keys({0x42});
}

TEST_F(HooksTest, BatchesAreRecordedInCallOrderAndEmptyCallsToo) {
  const InputRecord a = InputRecord::keyboard({'A', 0x1E, 0, 0, 1});
  const InputRecord b = InputRecord::keyboard({'B', 0x30, 0, 0, 2});
  input().send_input({&a, 1});
  EXPECT_EQ(input().send_input({}), 0u);
  input().send_input({&b, 1});
  ASSERT_TRUE(sim().input().wait_for_send_input_batches(3));
  auto log = sim().input().send_input_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].inputs[0].ki.vk, 'A');
  EXPECT_TRUE(log[1].inputs.empty());
  EXPECT_EQ(log[2].inputs[0].ki.vk, 'B');
  release_keys({0x41, 0x42});
}

TEST_F(HooksTest, SynthesisedKeyRecordsBecomeTheEventsTheHooksSee) {
  struct Case {
    const char* name;
    KeyboardInput in;
    std::uint32_t vk;
    std::uint32_t scan;
    std::uint32_t flags;
    WParam message;
  };
  const Case cases[] = {
      {"plain press", {'A', 0x1E, 0}, 'A', 0x1E, LLKHF_INJECTED, WM_KEYDOWN},
      {"extended release",
       {VK_UP, 0x48, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP},
       VK_UP,
       0x48,
       LLKHF_INJECTED | LLKHF_EXTENDED | LLKHF_UP,
       WM_KEYUP},
      {"unicode", {0, 0x20AC, KEYEVENTF_UNICODE}, VK_PACKET, 0x20AC, LLKHF_INJECTED, WM_KEYDOWN},
      {"scan code", {0, 0x1E, KEYEVENTF_SCANCODE}, 'A', 0x1E, LLKHF_INJECTED, WM_KEYDOWN},
      {"extended scan code",
       {0, 0x48, KEYEVENTF_SCANCODE | KEYEVENTF_EXTENDEDKEY},
       VK_UP,
       0x48,
       LLKHF_INJECTED | LLKHF_EXTENDED,
       WM_KEYDOWN},
      {"generic shift by right scan", {VK_SHIFT, 0x36, 0}, VK_RSHIFT, 0x36, LLKHF_INJECTED, WM_KEYDOWN},
      {"generic ctrl extended",
       {VK_CONTROL, 0x1D, KEYEVENTF_EXTENDEDKEY},
       VK_RCONTROL,
       0x1D,
       LLKHF_INJECTED | LLKHF_EXTENDED,
       WM_KEYDOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    const InputRecord r = InputRecord::keyboard(c.in);
    ASSERT_EQ(input().send_input({&r, 1}), 1u);
    ASSERT_TRUE(sim().input().wait_idle());
    auto p = sim().input().processed();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].key.vk_code, c.vk);
    EXPECT_EQ(p[0].key.scan_code, c.scan);
    EXPECT_EQ(p[0].key.flags, c.flags);
    EXPECT_EQ(p[0].message, c.message);
    release_keys({static_cast<std::uint16_t>(c.vk), VK_SHIFT, VK_CONTROL});
  }
}

TEST_F(HooksTest, AltMakesSystemKeyMessagesUnlessCtrlIsDown) {
  EXPECT_EQ(sim().input().key_down(VK_LMENU).message, WM_SYSKEYDOWN);
  auto tab = sim().input().key_down(VK_TAB);
  EXPECT_EQ(tab.message, WM_SYSKEYDOWN);
  EXPECT_TRUE(tab.key.flags & LLKHF_ALTDOWN);
  EXPECT_EQ(sim().input().key_up(VK_TAB).message, WM_SYSKEYUP);
  sim().input().key_down(VK_RCONTROL);
  EXPECT_EQ(sim().input().key_down(VK_DELETE).message, WM_KEYDOWN);
  sim().input().key_up(VK_RCONTROL);
  EXPECT_EQ(sim().input().key_up(VK_LMENU).message, WM_SYSKEYUP);
  EXPECT_EQ(sim().input().key_down('A').message, WM_KEYDOWN);
  release_keys({0x2E, 0x41});
}

TEST_F(HooksTest, AsyncKeyStateFollowsPassedKeysAndLagsInsideTheHook) {
  std::vector<bool> down_inside;
  LoopThread hooks([&] {
    input().set_keyboard_hook([&](int, WParam, const KeyboardHookData& d) -> LResult {
      down_inside.push_back((input().get_async_key_state(static_cast<int>(d.vk_code)) & 0x8000) != 0);
      return 0;
    });
  });
  sim().input().key_down(VK_RSHIFT);
  EXPECT_NE(input().get_async_key_state(VK_RSHIFT) & 0x8000, 0);
  EXPECT_NE(input().get_async_key_state(VK_SHIFT) & 0x8000, 0);
  EXPECT_EQ(input().get_async_key_state(VK_LSHIFT), 0);
  sim().input().key_up(VK_RSHIFT);
  EXPECT_EQ(input().get_async_key_state(VK_SHIFT), 0);
  EXPECT_EQ(down_inside, (std::vector<bool>{false, true}));
  EXPECT_EQ(input().get_async_key_state(-1), 0);
  EXPECT_EQ(input().get_async_key_state(0x1000), 0);
}

TEST_F(HooksTest, KeyboardStateHasTogglesAndCanFail) {
  sim().input().tap(VK_CAPITAL);
  std::array<std::uint8_t, 256> state{};
  ASSERT_TRUE(input().get_keyboard_state(state));
  EXPECT_EQ(state[VK_CAPITAL], 0x01);
  sim().input().key_down('Q');
  ASSERT_TRUE(input().get_keyboard_state(state));
  EXPECT_EQ(state['Q'] & 0x80, 0x80);
  sim().input().fail_keyboard_state(true);
  EXPECT_FALSE(input().get_keyboard_state(state));
  release_keys({0x51});
}

class MouseLog {
 public:
  void add(WParam m, const MouseHookData& d) {
    std::lock_guard g(mu_);
    seen_.push_back({m, d});
  }
  std::vector<std::pair<WParam, MouseHookData>> seen() {
    std::lock_guard g(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<WParam, MouseHookData>> seen_;
};

TEST_F(HooksTest, SwallowedMouseButtonStillReachesRawInputButNotTheProgram) {
  MouseLog log;
  LoopThread hooks([&] {
    input().set_mouse_hook([&](int, WParam m, const MouseHookData& d) -> LResult {
      log.add(m, d);
      return m == WM_RBUTTONDOWN ? 1 : 0;
    });
  });
  std::vector<sim::RawInputRecord> sunk;
  sim().input().set_raw_input_sink([&](const sim::RawInputRecord& r) { sunk.push_back(r); });
  EXPECT_TRUE(sim().input().mouse_button(WM_RBUTTONDOWN).swallowed);
  EXPECT_FALSE(sim().input().mouse_button(WM_LBUTTONDOWN).swallowed);
  ASSERT_EQ(sunk.size(), 2u);
  EXPECT_TRUE(sunk[0].swallowed_by_hook);
  EXPECT_EQ(sunk[0].button_flags, sim::RI_MOUSE_RIGHT_BUTTON_DOWN);
  EXPECT_FALSE(sunk[1].swallowed_by_hook);
  EXPECT_EQ(sunk[1].button_flags, sim::RI_MOUSE_LEFT_BUTTON_DOWN);
  auto got = sim().input().received_by(notepad_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(input().get_async_key_state(VK_RBUTTON), 0);
  EXPECT_NE(input().get_async_key_state(VK_LBUTTON) & 0x8000, 0);
  release_keys({0x01});
}

TEST_F(HooksTest, PhysicalMouseRecordsCarryPositionXButtonAndWheel) {
  MouseLog log;
  LoopThread hooks([&] {
    input().set_mouse_hook([&](int, WParam m, const MouseHookData& d) -> LResult {
      log.add(m, d);
      return 0;
    });
  });
  sim().input().mouse_move({300, 200});
  sim().input().mouse_button(WM_XBUTTONDOWN, XBUTTON2);
  sim().input().wheel(-WHEEL_DELTA);
  auto seen = log.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].second.pt, (Point{300, 200}));
  EXPECT_EQ(seen[1].second.pt, (Point{300, 200}));
  EXPECT_EQ(seen[1].second.mouse_data >> 16, XBUTTON2);
  EXPECT_EQ(mouse_data_high(seen[2].second.mouse_data), -WHEEL_DELTA);
  for (const auto& s : seen) EXPECT_EQ(s.second.flags, 0u);
  Point p;
  ASSERT_TRUE(input().get_cursor_pos(p));
  EXPECT_EQ(p, (Point{300, 200}));
  auto raw = sim().input().raw_input_log();
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0].last_x, 300);
  EXPECT_EQ(raw[1].button_flags, sim::RI_MOUSE_BUTTON_5_DOWN);
  EXPECT_EQ(raw[2].button_flags, sim::RI_MOUSE_WHEEL);
  EXPECT_EQ(static_cast<std::int16_t>(raw[2].button_data), -WHEEL_DELTA);
  release_keys({0x06});
}

TEST_F(HooksTest, SynthesisedMouseRecordSplitsIntoEventsInPlatformOrder) {
  sim().input().set_screen_size({1000, 500});
  struct Case {
    const char* name;
    MouseInput in;
    std::vector<std::uint32_t> messages;
    Point end;
  };
  const Case cases[] = {
      {"absolute move", {32768, 16384, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE}, {WM_MOUSEMOVE}, {500, 125}},
      {"relative move", {10, -5, 0, MOUSEEVENTF_MOVE}, {WM_MOUSEMOVE}, {10, 0}},
      {"click", {0, 0, 0, MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_LEFTUP}, {WM_LBUTTONDOWN, WM_LBUTTONUP}, {0, 0}},
      {"move then right", {5, 5, 0, MOUSEEVENTF_MOVE | MOUSEEVENTF_RIGHTDOWN}, {WM_MOUSEMOVE, WM_RBUTTONDOWN}, {5, 5}},
      {"x button 2", {0, 0, XBUTTON2, MOUSEEVENTF_XDOWN}, {WM_XBUTTONDOWN}, {0, 0}},
      {"wheel wins over x",
       {0, 0, static_cast<std::uint32_t>(-120), MOUSEEVENTF_WHEEL | MOUSEEVENTF_XDOWN},
       {WM_MOUSEWHEEL},
       {0, 0}},
      {"horizontal wheel", {0, 0, 120, MOUSEEVENTF_HWHEEL}, {WM_MOUSEHWHEEL}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().input().clear_logs();
    sim().input().set_cursor_pos({0, 0});
    MouseInput in = c.in;
    in.extra_info = 0x77;
    const InputRecord r = InputRecord::mouse(in);
    ASSERT_EQ(input().send_input({&r, 1}), 1u);
    ASSERT_TRUE(sim().input().wait_idle());
    auto p = sim().input().processed();
    ASSERT_EQ(p.size(), c.messages.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(p[i].message, c.messages[i]);
      EXPECT_EQ(p[i].mouse.flags, LLMHF_INJECTED);
      EXPECT_EQ(p[i].mouse.extra_info, 0x77u);
    }
    Point end;
    input().get_cursor_pos(end);
    EXPECT_EQ(end, c.end);
    if (c.messages.back() == WM_XBUTTONDOWN) {
      EXPECT_EQ(p.back().mouse.mouse_data >> 16, XBUTTON2);
    }
    if (c.messages.back() == WM_MOUSEWHEEL) {
      EXPECT_EQ(mouse_data_high(p.back().mouse.mouse_data), -120);
    }
  }
  release_keys({0x02, 0x06});
}

TEST_F(HooksTest, HookOfAThreadThatNeverWaitsIsSkippedAfterTheTimeout) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> calls{0};
  LoopThread stuck(
      [&] {
        input().set_keyboard_hook([&](int, WParam, const KeyboardHookData&) -> LResult {
          ++calls;
          return 1;
        });
        gate.wait();
      },
      "stuck", false);
  ASSERT_TRUE(sim().wait_until([] { return sim::input().hook_count(HookType::KeyboardLowLevel) == 1; }));
  sim().input().set_hook_timeout(std::chrono::milliseconds(20));
  EXPECT_FALSE(sim().input().key_down('A').swallowed);
  EXPECT_EQ(sim().input().hook_timeouts(), 1u);
  release.set_value();
  ASSERT_TRUE(sim().threads().wait_for_message_wait(stuck.id()));
  EXPECT_EQ(calls.load(), 0);  // the skipped call is not run late
  release_keys({0x41});
}

TEST_F(HooksTest, ThreadWaitingForIdleRunsItsOwnHooks) {
  KeyLog log;
  input().set_keyboard_hook([&](int, WParam m, const KeyboardHookData& d) -> LResult {
    log.add(m, d);
    return 0;
  });
  EXPECT_FALSE(sim().input().key_down('Z').swallowed);
  auto seen = log.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread, threads().current_thread_id());
  release_keys({0x5A});
}

TEST_F(HooksTest, FailureEscapingAHookProcedureEndsTheProcess) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(
      {
        LoopThread hooks([] {
          input().set_keyboard_hook(
              [](int, WParam, const KeyboardHookData&) -> LResult { throw std::runtime_error("hook failed"); });
        });
        sim::input().key_down('A');
      },
      "");
}

}  // namespace
}  // namespace vornic::platform
