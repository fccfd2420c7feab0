// Hotkey capture: the capture's rules fed in a fixed order, the loop through the commands
// and the channels, the ownership of the block flags, and the hooks while a capture runs.
#include "commands/hotkey_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "hooks/channels.h"
#include "hooks/input_manager.h"
#include "hooks/key_layout.h"
#include "hooks/mod.h"
#include "platform/input.h"
#include "platform/keyboard_layout.h"
#include "runtime/runtime.h"
#include "shell/headless/harness.h"
#include "shell/log.h"

namespace vornic::commands {
namespace {

using namespace std::chrono_literals;
using hooks::HidReport;
using hooks::RawKeyEvent;
using records::MouseEventData;
using Json = nlohmann::json;

// Left-hand key codes, so the bindings carry the left-sided flags MOD_LCTRL and MOD_LSHIFT and not
// a side-neutral one.
constexpr std::uint16_t LCTRL = 162, LSHIFT = 160, ESC = 27, A = 65, B = 66;

// Builds a press: the flags keep their default and the scan code comes from the active layout.
// name_of asks the same layout, so an expected name and a captured one rest on the same pair of
// codes.
RawKeyEvent down(std::uint16_t vk, std::optional<std::string> device = std::nullopt) {
  RawKeyEvent e;
  e.virtual_key = vk;
  e.scan_code = platform::keyboard_layout().map_virtual_key(vk, platform::MAPVK_VK_TO_VSC);
  e.device_id = std::move(device);
  return e;
}
// A release is the matching press with flags set to 0x80. It never carries a device, so a device
// id found in a binding must have come from the press.
RawKeyEvent up(std::uint16_t vk) {
  auto e = down(vk);
  e.flags = 0x80;
  return e;
}
// Each event carries a movement of (3, -4) whatever its buttons, so mouse_at(0) is pure movement.
// The tests use 0x1 and 0x2 for the left button going down and up, and 0x400 and 0x800 for the two
// wheels, with the turn in button_data.
MouseEventData mouse_at(std::uint32_t button_flags, std::int32_t button_data = 0) {
  MouseEventData m;
  m.button_flags = button_flags;
  m.button_data = button_data;
  m.x = 3;
  m.y = -4;
  return m;
}
// The product name is left unset, which is why the emitted payload is expected to hold null for
// it.
HidReport report(std::vector<std::uint8_t> bytes) {
  HidReport r;
  r.device_id = "\\\\?\\HID#VID_1234";
  r.usage_page = 0xFF00;
  r.usage = 1;
  r.raw_data = std::move(bytes);
  return r;
}

// The names the layout gives, so the expectations read as the user would see them.
std::string name_of(std::uint16_t vk) {
  return hooks::key_name_text(platform::keyboard_layout().map_virtual_key(vk, platform::MAPVK_VK_TO_VSC), vk, false);
}
// Asks the hooks' own modifier lookup with this one key held. at(0) throws when vk is no modifier,
// so pass only modifier keys.
std::string modifier_name(std::uint16_t vk) {
  auto held = hooks::modifiers_from_keys(std::vector<RawKeyEvent>{down(vk)});
  return held.modifiers.at(0).display;
}

struct Emitted {
  std::string event;
  Json payload;
};

class CaptureRulesTest : public ::testing::Test {
 protected:
  // Filled synchronously from inside the capture's calls, so a test can look at it right after
  // feeding an event. It is declared ahead of capture_, whose callback writes to it, and therefore
  // outlives it.
  std::vector<Emitted> emitted_;
  HotkeyCapture capture_{[this](std::string_view e, const Json& p) { emitted_.push_back({std::string(e), p}); },
                         /*generation=*/0};

  // Feeds keys; true when the last one ended the capture (and none before it).
  bool keys(std::initializer_list<RawKeyEvent> events) {
    bool ended = false;
    for (const auto& e : events) {
      // Checked before each feed, so an early end is reported at the following key. With four
      // keys, an end on the second fails the check ahead of the third.
      EXPECT_FALSE(ended) << "ended before the last key";
      ended = capture_.on_key(e);
    }
    return ended;
  }
  std::vector<Emitted> named(const std::string& event) const {
    std::vector<Emitted> out;
    for (const auto& e : emitted_)
      if (e.event == event) out.push_back(e);
    return out;
  }
  // Expects exactly one captured message in the whole list. With none it returns a null value
  // instead of indexing an empty vector, so the test goes on to fail on its comparisons. Clear
  // emitted_ before using it again with another capture.
  Json captured() const {
    auto c = named(kHotkeyCaptured);
    EXPECT_EQ(c.size(), 1u);
    return c.empty() ? Json() : c[0].payload["binding"];
  }
};

TEST_F(CaptureRulesTest, CtrlAIsDeliveredOnTheFinalRelease) {
  EXPECT_TRUE(keys({down(LCTRL), down(A, "\\\\?\\HID#kbd"), up(A), up(LCTRL)}));
  auto mods = named(kHotkeyModifiers);
  // One message for each key event, releases included: Ctrl, Ctrl+A, Ctrl, then nothing held. That
  // makes index 1 the press of A and index 3 the last release.
  ASSERT_EQ(mods.size(), 4u);
  // The live display names the key from its virtual key alone, while the final binding below uses
  // the name found through the scan code. The expectations use a different function for each.
  EXPECT_EQ(mods[1].payload["display"], modifier_name(LCTRL) + "+" + hooks::key_name_for_vk(A));
  EXPECT_EQ(mods[3].payload["display"], "");
  EXPECT_EQ(mods[3].payload["modifiers"], Json::array());

  auto binding = captured();
  EXPECT_EQ(binding["display"], modifier_name(LCTRL) + "+" + name_of(A));
  EXPECT_EQ(binding["modifier_flags"], records::MOD_LCTRL);
  ASSERT_EQ(binding["modifiers"].size(), 1u);
  EXPECT_EQ(binding["modifiers"][0]["virtual_key"], LCTRL);
  EXPECT_EQ(binding["trigger"]["kind"], "keyboard");
  EXPECT_EQ(binding["trigger"]["display"], name_of(A));
  ASSERT_EQ(binding["trigger"]["data"].size(), 1u);
  const auto& k = binding["trigger"]["data"][0];
  // The stored trigger is the press event, not the release: its flags are 0 and not 0x80, and it
  // keeps the device id that only down(A) was given.
  EXPECT_EQ(k["virtual_key"], A);
  EXPECT_EQ(k["scan_code"], 30);
  EXPECT_EQ(k["flags"], 0);
  EXPECT_EQ(k["device_id"], "\\\\?\\HID#kbd");
}

TEST_F(CaptureRulesTest, ALaterKeyOfEqualSizeReplacesTheFirst) {
  // Ctrl stays down between the two letters, so releasing A does not end the capture. B then forms
  // a set of one key, the same size as A's, and a tie goes to the later set. A rule asking for a
  // strictly larger set would deliver A here.
  EXPECT_TRUE(keys({down(LCTRL), down(A), up(A), down(B), up(B), up(LCTRL)}));
  EXPECT_EQ(captured()["trigger"]["data"][0]["virtual_key"], B);
}

TEST_F(CaptureRulesTest, AChordKeepsBothKeysWithItsDisplaySorted) {
  // B goes down first, so a display in press order would read B then A. When A is released one key
  // is still held, and that smaller set must not replace the pair already remembered.
  EXPECT_TRUE(keys({down(B), down(A), up(A), up(B)}));
  auto binding = captured();
  EXPECT_EQ(binding["trigger"]["data"].size(), 2u);
  auto names = std::vector<std::string>{name_of(A), name_of(B)};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(binding["trigger"]["display"], names[0] + "+" + names[1]);
  EXPECT_EQ(binding["display"], binding["trigger"]["display"]);
  EXPECT_EQ(binding["modifiers"], Json::array());
}

TEST_F(CaptureRulesTest, ModifiersAloneNeverComplete) {
  // Twice everything is up again, but no trigger key was ever pressed, so there is no candidate to
  // deliver and the capture stays open. Each of the four events still updates the live display.
  EXPECT_FALSE(keys({down(LCTRL), up(LCTRL), down(LSHIFT), up(LSHIFT)}));
  EXPECT_EQ(named(kHotkeyModifiers).size(), 4u);
  EXPECT_TRUE(named(kHotkeyCaptured).empty());
}

TEST_F(CaptureRulesTest, EscapeCancelsOnceEverythingIsUp) {
  // In the last two sequences another key is still involved when Escape goes down. The third also
  // shows that a cancel wins over a candidate: A alone would have been delivered, yet nothing is
  // captured.
  const std::vector<std::vector<RawKeyEvent>> cases = {
      {down(ESC), up(ESC)},
      {down(LCTRL), down(ESC), up(ESC), up(LCTRL)},
      {down(A), down(ESC), up(A), up(ESC)},  // A was a candidate
  };
  for (const auto& sequence : cases) {
    emitted_.clear();
    // Every sequence gets its own capture, because the one before has ended. The fixture's
    // capture_ is not used here.
    HotkeyCapture capture([this](std::string_view e, const Json& p) { emitted_.push_back({std::string(e), p}); }, 0);
    bool ended = false;
    // Keeps only the answer to the last event. Unlike keys(), it does not check that the earlier
    // events left the capture open.
    for (const auto& e : sequence) ended = capture.on_key(e);
    EXPECT_TRUE(ended);
    ASSERT_EQ(named(kHotkeyCaptureCancelled).size(), 1u);
    EXPECT_TRUE(named(kHotkeyCaptureCancelled)[0].payload.is_null());
    EXPECT_TRUE(named(kHotkeyCaptured).empty());
  }
}

TEST_F(CaptureRulesTest, AMouseButtonCompletesWithoutLookingAtEscape) {
  // Escape goes down first and comes up while the button is still held, so that release cannot end
  // the capture. The button's own release then does, and the click is delivered although Escape
  // was seen, where a key sequence would have been cancelled.
  EXPECT_FALSE(capture_.on_key(down(ESC)));
  EXPECT_FALSE(capture_.on_mouse(mouse_at(0x1)));
  EXPECT_FALSE(capture_.on_key(up(ESC)));
  EXPECT_TRUE(capture_.on_mouse(mouse_at(0x2)));
  auto binding = captured();
  EXPECT_EQ(binding["display"], "LeftClick");
  EXPECT_EQ(binding["trigger"]["kind"], "mouse");
  EXPECT_EQ(binding["trigger"]["data"]["button_flags"], 0x1);
  EXPECT_TRUE(named(kHotkeyCaptureCancelled).empty());
}

TEST_F(CaptureRulesTest, WheelTurnsAreDeliveredAtOnceWithHeldModifiers) {
  struct Case {
    std::uint32_t flags;
    std::int32_t delta;
    const char* name;
  };
  // Only a delta above zero counts as up or right. Zero falls on the other side, so {0x400, 0}
  // gives WheelDown and {0x800, 0} gives WheelLeft.
  const Case cases[] = {{0x400, 120, "WheelUp"},
                        {0x400, 0, "WheelDown"},
                        {0x400, -120, "WheelDown"},
                        {0x800, 120, "WheelRight"},
                        {0x800, 0, "WheelLeft"}};
  for (const auto& c : cases) {
    emitted_.clear();
    HotkeyCapture capture([this](std::string_view e, const Json& p) { emitted_.push_back({std::string(e), p}); }, 0);
    EXPECT_FALSE(capture.on_key(down(LSHIFT)));
    // A wheel turn has no release to wait for, so this call itself ends the capture while Shift is
    // still held. The binding takes the modifiers held at that moment.
    EXPECT_TRUE(capture.on_mouse(mouse_at(c.flags, c.delta))) << c.name;
    auto binding = captured();
    EXPECT_EQ(binding["display"], modifier_name(LSHIFT) + "+" + c.name);
    EXPECT_EQ(binding["trigger"]["display"], c.name);
    EXPECT_EQ(binding["trigger"]["data"]["button_data"], c.delta);
    EXPECT_EQ(binding["modifier_flags"], records::MOD_LSHIFT);
  }
}

TEST_F(CaptureRulesTest, MovementAloneDoesNothing) {
  // The event does move the pointer, by 3 and -4, but without button flags it sends no message and
  // forms no candidate.
  EXPECT_FALSE(capture_.on_mouse(mouse_at(0)));
  EXPECT_TRUE(emitted_.empty());
  EXPECT_FALSE(capture_.best_binding());
}

TEST_F(CaptureRulesTest, AButtonPressedOverHeldKeysBecomesTheCandidate) {
  EXPECT_FALSE(keys({down(LCTRL), down(A)}));
  // A is already the candidate here, and the button takes its place. Its release does not end the
  // capture because Ctrl and A are still down; the end comes with the last key, and the binding
  // has the click as trigger without A.
  EXPECT_FALSE(capture_.on_mouse(mouse_at(0x1)));
  EXPECT_FALSE(capture_.on_mouse(mouse_at(0x2)));
  EXPECT_TRUE(keys({up(A), up(LCTRL)}));
  auto binding = captured();
  EXPECT_EQ(binding["display"], modifier_name(LCTRL) + "+LeftClick");
  EXPECT_EQ(binding["trigger"]["kind"], "mouse");
}

TEST_F(CaptureRulesTest, AKeyHeldBeforeTheCaptureCountsForNothing) {
  // A release with no press before it leaves nothing held, but without a candidate that does not
  // end the capture. The display message is still sent, with empty text.
  EXPECT_FALSE(capture_.on_key(up(A)));
  ASSERT_EQ(named(kHotkeyModifiers).size(), 1u);
  EXPECT_EQ(named(kHotkeyModifiers)[0].payload["display"], "");
  EXPECT_FALSE(capture_.best_binding());
}

TEST_F(CaptureRulesTest, AnHidReportDropsTheMouseCandidateAndKeysStillCapture) {
  // A real generation is claimed here, unlike the fixture's 0, because the HID report must change
  // the process-wide block flags, and only the holder of the newest generation may do so.
  const auto generation = new_capture_generation();
  ASSERT_TRUE(claim_capture_blocks(generation));
  HotkeyCapture capture([this](std::string_view e, const Json& p) { emitted_.push_back({std::string(e), p}); },
                        generation);
  EXPECT_FALSE(capture.on_key(down(LCTRL)));
  EXPECT_FALSE(capture.on_mouse(mouse_at(0x1)));
  // The report discards the click remembered just above and gives up the mouse block alone.
  // Keyboard blocking stays on, since keys can still complete the capture.
  capture.on_hid(report({0x0A, 0xFF, 0x01}));
  EXPECT_FALSE(capture.best_binding());
  EXPECT_TRUE(hooks::CAPTURE_BLOCK_KEYBOARD.load());
  EXPECT_FALSE(hooks::CAPTURE_BLOCK_MOUSE.load());
  EXPECT_FALSE(capture.on_mouse(mouse_at(0x2)));  // ignored from now on
  EXPECT_FALSE(capture.on_mouse(mouse_at(0x400, 120)));
  // An empty report is still passed on, with empty hex text. So reports keep being emitted after
  // the first, which alone had a mouse candidate to drop.
  capture.on_hid(report({}));
  auto hid = named(kHotkeyHidEvent);
  ASSERT_EQ(hid.size(), 2u);
  // The same bytes appear twice, as numbers and as two-digit upper-case hex: 10, 255, 1 and "0A FF
  // 01".
  EXPECT_EQ(hid[0].payload, (Json{{"device_id", "\\\\?\\HID#VID_1234"},
                                  {"product_name", nullptr},
                                  {"raw_data", {10, 255, 1}},
                                  {"raw_hex", "0A FF 01"},
                                  {"usage", 1},
                                  {"usage_page", 0xFF00}}));
  EXPECT_EQ(hid[1].payload["raw_hex"], "");
  // Ctrl has been held since before the report, so releasing B does not finish the capture and
  // releasing Ctrl does. The report left the key state alone.
  EXPECT_FALSE(capture.on_key(down(B)));
  EXPECT_FALSE(capture.on_key(up(B)));
  EXPECT_TRUE(capture.on_key(up(LCTRL)));
  EXPECT_EQ(captured()["trigger"]["data"][0]["virtual_key"], B);
  // The flags are shared by the whole process. Left set, they would still be blocking in the tests
  // that follow.
  release_capture_blocks(generation);
}

TEST(CaptureBlocksTest, AnOlderCaptureNeverClearsTheNewestOnesFlags) {
  // Both numbers are drawn before either claim, so the first is already outdated when it tries,
  // even though the second has not claimed yet. What counts is the newest number given out, not
  // who claims first.
  const auto first = new_capture_generation();
  const auto second = new_capture_generation();
  // The older loop runs late: it may neither take the flags nor clear the newer ones.
  EXPECT_FALSE(claim_capture_blocks(first));
  EXPECT_FALSE(hooks::CAPTURE_BLOCK_KEYBOARD.load());
  ASSERT_TRUE(claim_capture_blocks(second));
  release_capture_blocks(first);
  release_capture_mouse(first);
  EXPECT_TRUE(hooks::CAPTURE_BLOCK_KEYBOARD.load());
  EXPECT_TRUE(hooks::CAPTURE_BLOCK_MOUSE.load());
  release_capture_blocks(second);
  EXPECT_FALSE(hooks::CAPTURE_BLOCK_KEYBOARD.load());
  EXPECT_FALSE(hooks::CAPTURE_BLOCK_MOUSE.load());
  // After a stop no capture numbered before it blocks again.
  const auto third = new_capture_generation();
  // Retiring bars every generation handed out so far, even one that has not claimed yet. A loop
  // that was started but reaches its claim only after a stop therefore cannot switch blocking on.
  retire_capture_blocks();
  EXPECT_FALSE(claim_capture_blocks(third));
  EXPECT_FALSE(hooks::CAPTURE_BLOCK_KEYBOARD.load());
}

// Counts log lines containing a text; waits on them as the code under test writes them.
class LogLatch {
 public:
  // The sink is added in the constructor body, when the mutex and the counter already exist, and
  // removed in the destructor before they go. The callback holds a bare pointer to this object, so
  // both halves are needed.
  explicit LogLatch(std::string needle) : needle_(std::move(needle)) {
    id_ = log::add_sink(
        [this](const log::Record& r) {
          if (r.message.find(needle_) == std::string::npos) return;
          std::lock_guard lock(mutex_);
          ++count_;
          cv_.notify_all();
        },
        log::Level::Trace);
  }
  ~LogLatch() { log::remove_sink(id_); }
  bool wait(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The count is never reset, and the predicate is tested before sleeping, so a line logged
    // before the call is not missed. To wait for a second occurrence pass 2, not 1 again.
    return cv_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }

 private:
  std::string needle_;
  int id_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t count_ = 0;
};

shell::Builder capture_builder() {
  shell::Builder b;
  b.manage(HotkeyCaptureState{}).invoke_handler(invoke_handler);
  return b;
}

class CaptureLoopTest : public ::testing::Test {
 protected:
  CaptureLoopTest() : harness_(capture_builder()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
  }
  // Every loop the test started has ended before the application goes.
  ~CaptureLoopTest() override {
    (void)call("stop_hotkey_capture");
    // Waits for as many endings as there were starts, not just for one. A loop that outlived the
    // test would go on using the application and the shared flags.
    EXPECT_TRUE(ended_.wait(loops_));
  }
  shell::Reply call(const std::string& name) {
    // Counted before the command is sent, so the destructor waits for this loop too. Tests that
    // start a loop without going through call() must raise loops_ themselves.
    if (name == "start_hotkey_capture") ++loops_;
    auto answer = harness_.backend().invoke(name, Json::object());
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return answer.get();
  }

  // The order of these members matters: harness_ is destroyed first and the two latches after it,
  // so they still count lines logged while the application shuts down.
  std::size_t loops_ = 0;
  LogLatch entered_{"[hotkey-capture] blocking enabled, entering capture loop"};
  LogLatch ended_{"[hotkey-capture] blocking disabled"};
  shell::headless::Harness harness_;
};

TEST_F(CaptureLoopTest, CapturesThroughTheChannelsAndUnblocksAtTheEnd) {
  log::CaptureSink sink;
  ASSERT_EQ(call("start_hotkey_capture"), shell::Reply::success(nullptr));
  // Keys sent earlier than this could be thrown away as old input, so each test waits for the
  // loop's line before sending any.
  ASSERT_TRUE(entered_.wait(1));
  EXPECT_TRUE(hooks::CAPTURE_BLOCK_KEYBOARD.load());
  EXPECT_TRUE(hooks::CAPTURE_BLOCK_MOUSE.load());
  for (const auto& e : {down(LCTRL), down(A), up(A), up(LCTRL)}) hooks::send_keyboard(e);
  // The ending line comes after the flags are cleared, which is why they can be checked straight
  // after the wait.
  ASSERT_TRUE(ended_.wait(1));
  EXPECT_FALSE(hooks::CAPTURE_BLOCK_KEYBOARD.load());
  EXPECT_FALSE(hooks::CAPTURE_BLOCK_MOUSE.load());
  auto captured = harness_.backend().events_named(kHotkeyCaptured);
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].target, "");
  EXPECT_EQ(Json::parse(captured[0].payload)["binding"]["display"], modifier_name(LCTRL) + "+" + name_of(A));
  EXPECT_EQ(harness_.backend().events_named(kHotkeyModifiers).size(), 4u);
  EXPECT_EQ(sink.matching("[hotkey-capture] combo captured: " + modifier_name(LCTRL) + "+" + name_of(A)).size(), 1u);
}

TEST_F(CaptureLoopTest, InputQueuedBeforeTheLoopStartsIsNeverCounted) {
  // The receivers exist before anything is sent, so the three inputs below are truly waiting in
  // them when the loop takes over. The loop has to empty them first: the queued A would never be
  // released, and the queued report would be emitted.
  auto keyboard = hooks::subscribe_keyboard();
  auto mouse_rx = hooks::subscribe_mouse();
  auto hid = hooks::subscribe_hid();
  hooks::send_keyboard(down(A));  // never released: counted, it would hold the capture open
  hooks::send_mouse(mouse_at(0x1));
  hooks::send_hid(report({1}));
  auto loop = runtime::spawn([app = harness_.app(), keyboard = std::move(keyboard), mouse_rx = std::move(mouse_rx),
                              hid = std::move(hid)]() mutable {
    // Runs the loop's function directly instead of the start command, because only then can the
    // test hand over receivers that already hold input.
    capture_hotkey(app, runtime::CancellationToken{}, std::move(keyboard), std::move(mouse_rx), std::move(hid),
                   new_capture_generation());
  });
  ++loops_;
  ASSERT_TRUE(entered_.wait(1));
  hooks::send_keyboard(down(B));
  hooks::send_keyboard(up(B));
  ASSERT_TRUE(loop.wait_for(10s));
  auto captured = harness_.backend().events_named(kHotkeyCaptured);
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(Json::parse(captured[0].payload)["binding"]["display"], name_of(B));
  EXPECT_TRUE(harness_.backend().events_named(kHotkeyHidEvent).empty());
}

TEST_F(CaptureLoopTest, StopUnblocksAtOnceAndEmitsNothing) {
  log::CaptureSink sink;
  ASSERT_EQ(call("start_hotkey_capture"), shell::Reply::success(nullptr));
  ASSERT_TRUE(entered_.wait(1));
  ASSERT_EQ(call("stop_hotkey_capture"), shell::Reply::success(nullptr));
  // Cleared by the command itself, whether or not the loop has seen the cancellation yet.
  EXPECT_FALSE(hooks::CAPTURE_BLOCK_KEYBOARD.load());
  EXPECT_FALSE(hooks::CAPTURE_BLOCK_MOUSE.load());
  ASSERT_TRUE(ended_.wait(1));
  EXPECT_EQ(sink.matching("[hotkey-capture] cancelled by frontend").size(), 1u);
  // A stop from the command sends no message at all, unlike Escape, which emits a cancelled one.
  EXPECT_TRUE(harness_.backend().events().empty());
  EXPECT_EQ(call("stop_hotkey_capture"), shell::Reply::success(nullptr));  // nothing runs
}

TEST_F(CaptureLoopTest, ARestartedCaptureKeepsItsBlocksWhenTheOldLoopEnds) {
  ASSERT_EQ(call("start_hotkey_capture"), shell::Reply::success(nullptr));
  ASSERT_TRUE(entered_.wait(1));
  ASSERT_EQ(call("start_hotkey_capture"), shell::Reply::success(nullptr));
  ASSERT_TRUE(entered_.wait(2));
  // The second start ends the first loop, whose clean-up may run before or after the second loop's
  // claim. In both orders the flags must still be set, as the older generation may not clear them.
  ASSERT_TRUE(ended_.wait(1));  // the first loop is gone, in whichever order
  EXPECT_TRUE(hooks::CAPTURE_BLOCK_KEYBOARD.load());
  EXPECT_TRUE(hooks::CAPTURE_BLOCK_MOUSE.load());
}

// Two starts not awaited one after the other, then a stop: every loop ends, and none is
// left blocking input.
TEST_F(CaptureLoopTest, QuickStartsLeaveNoLoopBehindTheStop) {
  // How the two loops interleave is up to the scheduler, so the case is repeated. The latches
  // count across rounds: round 3 waits for 6 entries and 6 endings.
  for (std::size_t round = 1; round <= 100; ++round) {
    loops_ += 2;
    auto first = harness_.backend().invoke("start_hotkey_capture", Json::object());
    auto second = harness_.backend().invoke("start_hotkey_capture", Json::object());
    ASSERT_EQ(first.get(), shell::Reply::success(nullptr));
    ASSERT_EQ(second.get(), shell::Reply::success(nullptr));
    // Both loops log their entry, including the older one that may have lost its claim, so two
    // lines are due in each round.
    ASSERT_TRUE(entered_.wait(2 * round));
    EXPECT_TRUE(hooks::CAPTURE_BLOCK_KEYBOARD.load()) << round;  // the newer capture blocks
    ASSERT_EQ(call("stop_hotkey_capture"), shell::Reply::success(nullptr));
    ASSERT_TRUE(ended_.wait(2 * round)) << "a loop survived the stop in round " << round;
    EXPECT_FALSE(hooks::CAPTURE_BLOCK_KEYBOARD.load()) << round;
    EXPECT_FALSE(hooks::CAPTURE_BLOCK_MOUSE.load()) << round;
  }
}

TEST_F(CaptureLoopTest, LostMessagesAreLoggedAndTheLoopGoesOn) {
  log::CaptureSink sink;
  // The loop is held on its own "entering" line (a sink runs on the logging thread) until
  // 301 keys are queued: it cannot keep up, whatever the machine's load.
  std::promise<void> held, sent;
  // A shared future can be copied into the sink, so the callback keeps its own hold on the state
  // it waits for.
  std::shared_future<void> go = sent.get_future().share();
  const int hold = log::add_sink([&held, go](const log::Record& r) {
    if (r.message != "[hotkey-capture] blocking enabled, entering capture loop") return;
    held.set_value();
    go.wait();
  });
  ASSERT_EQ(call("start_hotkey_capture"), shell::Reply::success(nullptr));
  ASSERT_EQ(held.get_future().wait_for(10s), std::future_status::ready);
  // Repeated presses of B count as one held key, so the single release after them is enough to
  // finish. The ring keeps the newest 256 messages, which are 255 presses and that release.
  for (int i = 0; i < 300; ++i) hooks::send_keyboard(down(B));
  hooks::send_keyboard(up(B));
  sent.set_value();
  ASSERT_TRUE(ended_.wait(1));
  log::remove_sink(hold);
  // 301 sent into a ring of 256: the oldest 45 are gone, said once, and the loop read on
  // to the release that ends the capture.
  auto lagged = sink.matching("[hotkey-capture] keyboard channel lagged by ");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_EQ(lagged[0].message,
            fmt::format("[hotkey-capture] keyboard channel lagged by {}", 301 - hooks::KEYBOARD_CHANNEL_CAPACITY));
  EXPECT_EQ(lagged[0].level, log::Level::Warn);
  EXPECT_EQ(harness_.backend().events_named(kHotkeyCaptured).size(), 1u);
}

}  // namespace
}  // namespace vornic::commands

namespace vornic::commands {
namespace {

// The data does not say whether the key goes down or up; the message passed to the hook next to it
// does.
platform::KeyboardHookData hook_key(std::uint16_t vk) {
  platform::KeyboardHookData d;
  d.vk_code = vk;
  d.scan_code = platform::keyboard_layout().map_virtual_key(vk, platform::MAPVK_VK_TO_VSC);
  return d;
}

TEST_F(CaptureLoopTest, TheHooksWithholdInputWhileACaptureRuns) {
  log::CaptureSink sink;
  ASSERT_EQ(call("start_hotkey_capture"), shell::Reply::success(nullptr));
  ASSERT_TRUE(entered_.wait(1));
  // Swallowed keys still reach the capture through the keyboard channel.
  EXPECT_EQ(hooks::keyboard_hook_proc(0, platform::WM_KEYDOWN, hook_key(A)), 1);
  // The left Windows key is let through in both directions even while blocking is on, so the
  // system sees a matching press and release.
  EXPECT_NE(hooks::keyboard_hook_proc(0, platform::WM_KEYDOWN, hook_key(platform::VK_LWIN)), 1);
  EXPECT_NE(hooks::keyboard_hook_proc(0, platform::WM_KEYUP, hook_key(platform::VK_LWIN)), 1);
  platform::MouseHookData click;
  EXPECT_EQ(hooks::mouse_hook_proc(0, platform::WM_LBUTTONDOWN, click), 1);
  // Movement passes during a capture, so the pointer stays usable. Only the button message is
  // withheld, and only it is logged.
  EXPECT_NE(hooks::mouse_hook_proc(0, platform::WM_MOUSEMOVE, click), 1);
  EXPECT_EQ(sink.matching("[mouse-hook] blocking msg=0x201").size(), 1u);
  EXPECT_EQ(hooks::keyboard_hook_proc(0, platform::WM_KEYUP, hook_key(A)), 1);
  ASSERT_TRUE(ended_.wait(1));  // A pressed and released through the hook: captured
  auto captured = harness_.backend().events_named(kHotkeyCaptured);
  ASSERT_EQ(captured.size(), 1u);
  // The display is A alone, so the click swallowed above did not become the trigger.
  EXPECT_EQ(Json::parse(captured[0].payload)["binding"]["display"], name_of(A));
  // The capture is over: input passes again.
  EXPECT_NE(hooks::keyboard_hook_proc(0, platform::WM_KEYDOWN, hook_key(B)), 1);
  EXPECT_NE(hooks::mouse_hook_proc(0, platform::WM_LBUTTONDOWN, click), 1);
  EXPECT_NE(hooks::keyboard_hook_proc(0, platform::WM_KEYUP, hook_key(B)), 1);
}

}  // namespace
}  // namespace vornic::commands
