// Recording on virtual time: the commands through the dispatcher, and the task body on
// channels of the test's own where the test must decide what is queued and when it closes.
#include "commands/recording.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "hooks/channels.h"
#include "runtime/runtime.h"
#include "shell/headless/harness.h"
#include "shell/log.h"

namespace vornic::commands {
namespace {

using namespace std::chrono_literals;
using hooks::RawKeyEvent;
using records::MouseEventData;
using shell::Json;
using shell::Reply;

shell::Builder recording_builder() {
  shell::Builder b;
  b.manage(RecordingState{}).invoke_handler(invoke_handler);
  return b;
}

RawKeyEvent key(std::uint16_t vk, std::uint32_t scan, std::uint32_t flags = 0,
                std::optional<std::string> device = std::nullopt) {
  RawKeyEvent e;
  e.virtual_key = vk;
  e.scan_code = scan;
  e.flags = flags;
  e.device_id = std::move(device);
  return e;
}

MouseEventData mouse(std::uint32_t button_flags, std::int32_t button_data = 0, std::int32_t x = 0, std::int32_t y = 0,
                     std::optional<std::string> device = std::nullopt) {
  MouseEventData m;
  m.button_flags = button_flags;
  m.button_data = button_data;
  m.x = x;
  m.y = y;
  m.device_id = std::move(device);
  return m;
}

class RecordingTest : public ::testing::Test {
 protected:
  RecordingTest() : clock_(std::make_shared<runtime::VirtualClock>()), scoped_(clock_), harness_(recording_builder()) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
  }
  // A stopped recorder ends at its next turn and emits nothing more; it needs no waiting.
  ~RecordingTest() override { (void)call("stop_recording"); }

  Reply call(const std::string& name) {
    auto answer = harness_.backend().invoke(name, Json::object());
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered";
      return {};
    }
    return answer.get();
  }

  void start() {
    // Answered once the recorder has subscribed: what is sent from now on reaches it.
    ASSERT_EQ(call("start_recording"), Reply::success(nullptr));
  }

  // The next step: waits for it, then forgets every event so the next wait is for a new one.
  Json next_step() {
    if (!harness_.backend().wait_for_event(kRecordedEvent)) {
      ADD_FAILURE() << "no recorded-event";
      return nullptr;
    }
    auto steps = harness_.backend().events_named(kRecordedEvent);
    harness_.backend().clear_events();
    EXPECT_EQ(steps.size(), 1u);
    return Json::parse(steps.back().payload);
  }

  std::size_t steps_emitted() { return harness_.backend().events_named(kRecordedEvent).size(); }

  std::shared_ptr<runtime::VirtualClock> clock_;
  runtime::ScopedClock scoped_;
  shell::headless::Harness harness_;
};

TEST_F(RecordingTest, KeyStepCarriesDeviceAndZeroInnerDelayInDeclaredOrder) {
  start();
  auto message = key(65, 30, 0, "\\\\?\\HID#kbd");
  message.delay = 7;  // whatever the channel carried, the step's key delay is 0
  hooks::send_keyboard(message);
  ASSERT_TRUE(harness_.backend().wait_for_event(kRecordedEvent));
  auto steps = harness_.backend().events_named(kRecordedEvent);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].target, "");
  EXPECT_EQ(steps[0].payload, R"({"event_type":"Keyboard","data":{"scan_code":30,"virtual_key":65,"flags":0,"delay":0,)"
                              R"("device_id":"\\\\?\\HID#kbd"},"delay":0})");
}

TEST_F(RecordingTest, DelaysAreWholeMillisecondsSinceThePreviousStep) {
  start();
  struct Case {
    std::chrono::nanoseconds wait;
    std::uint64_t delay;
  };
  const Case cases[] = {
      {0ns, 0},        // the first step
      {500us, 0},      // within the same millisecond
      {1999900ns, 1},  // 1.9999 ms
      {250ms, 250},   {3s + 7ms, 3007},
  };
  std::uint32_t flags = 0;
  for (const auto& c : cases) {
    clock_->advance(c.wait);
    hooks::send_keyboard(key(65, 30, flags));
    flags ^= 0x80;
    auto step = next_step();
    EXPECT_EQ(step["delay"], c.delay) << c.wait.count();
    EXPECT_EQ(step["data"]["flags"], flags ^ 0x80);
    EXPECT_TRUE(step["data"]["device_id"].is_null());
  }
}

TEST_F(RecordingTest, PureMovesAreDroppedAndLeaveTheTimeBase) {
  start();
  hooks::send_keyboard(key(17, 29));
  EXPECT_EQ(next_step()["delay"], 0);
  clock_->advance(5ms);
  // Taken at the same instant as the click: a move that reset the time base would give 0.
  hooks::send_mouse(mouse(0, 0, 10, 4));
  hooks::send_mouse(mouse(0, 0, -3, 9));
  hooks::send_mouse(mouse(0x1, 0, 0, 0, "\\\\?\\HID#mouse"));
  auto click = next_step();
  EXPECT_EQ(click["event_type"], "Mouse");
  EXPECT_EQ(click["delay"], 5);
  EXPECT_EQ(click["data"], (Json{{"button_flags", 1},
                                 {"button_data", 0},
                                 {"mouse_flags", 0},
                                 {"x", 0},
                                 {"y", 0},
                                 {"device_id", "\\\\?\\HID#mouse"}}));
}

TEST_F(RecordingTest, WheelTurnsAreRecordedWithTheirDelta) {
  start();
  struct Case {
    std::uint32_t flags;
    std::int32_t delta;
  };
  for (const Case c : {Case{0x400, 120}, Case{0x400, -240}, Case{0x800, 120}, Case{0x800, 0}}) {
    hooks::send_mouse(mouse(c.flags, c.delta));
    auto step = next_step();
    EXPECT_EQ(step["data"]["button_flags"], c.flags);
    EXPECT_EQ(step["data"]["button_data"], c.delta);
    EXPECT_TRUE(step["data"]["device_id"].is_null());
  }
}

TEST_F(RecordingTest, StopWithNothingRunningRepliesNull) {
  EXPECT_EQ(call("stop_recording"), Reply::success(nullptr));
  EXPECT_EQ(call("stop_recording"), Reply::success(nullptr));
  hooks::send_keyboard(key(65, 30));
  EXPECT_EQ(steps_emitted(), 0u);
}

TEST_F(RecordingTest, StartTwiceLeavesOneRecorderAndStopEndsIt) {
  start();
  start();
  hooks::send_keyboard(key(65, 30));
  next_step();
  EXPECT_EQ(steps_emitted(), 0u);  // the first one, cancelled before the key came, never sends it
  EXPECT_EQ(call("stop_recording"), Reply::success(nullptr));
  // Both tokens are cancelled before this key: no recorder may turn it into a step.
  hooks::send_keyboard(key(66, 48));
  EXPECT_EQ(steps_emitted(), 0u);
}

// The task body on the test's own channels, run on the test thread until it returns.
class RecordInputTest : public ::testing::Test {
 protected:
  RecordInputTest() : harness_(shell::Builder{}) {
    harness_.start();
    EXPECT_TRUE(harness_.backend().sync());
  }

  std::vector<Json> steps() {
    std::vector<Json> out;
    for (const auto& e : harness_.backend().events_named(kRecordedEvent)) out.push_back(Json::parse(e.payload));
    return out;
  }

  shell::headless::Harness harness_;
};

TEST_F(RecordInputTest, FallingBehindSkipsTheLostStepsLogsAndGoesOn) {
  log::CaptureSink sink;
  auto [keys_tx, keys_rx] = runtime::broadcast::channel<RawKeyEvent>(hooks::KEYBOARD_CHANNEL_CAPACITY);
  auto [mouse_tx, mouse_rx] = runtime::broadcast::channel<MouseEventData>(hooks::MOUSE_CHANNEL_CAPACITY);
  for (std::uint16_t i = 1; i <= 300; ++i) keys_tx.send(key(i, i));
  {
    auto gone = std::move(keys_tx);
  }  // the recorder ends once it has read all that is held
  record_input(harness_.app(), runtime::CancellationToken{}, std::move(keys_rx), std::move(mouse_rx));

  auto recorded = steps();
  std::vector<int> vks;
  for (const auto& s : recorded) vks.push_back(s["data"]["virtual_key"].get<int>());
  ASSERT_EQ(vks.size(), 256u);  // what the channel still held after the loss
  EXPECT_EQ(vks.front(), 45);
  EXPECT_EQ(vks.back(), 300);
  auto lines = sink.matching("[recording] keyboard channel lagged by 44");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_EQ(lines[0].target, "vornic::commands::input");
}

TEST_F(RecordInputTest, MouseLagIsSkippedToo) {
  log::CaptureSink sink;
  auto [keys_tx, keys_rx] = runtime::broadcast::channel<RawKeyEvent>(hooks::KEYBOARD_CHANNEL_CAPACITY);
  auto [mouse_tx, mouse_rx] = runtime::broadcast::channel<MouseEventData>(hooks::MOUSE_CHANNEL_CAPACITY);
  for (int i = 0; i < 260; ++i) mouse_tx.send(mouse(0x1, 0, i));
  {
    auto gone = std::move(mouse_tx);
  }
  record_input(harness_.app(), runtime::CancellationToken{}, std::move(keys_rx), std::move(mouse_rx));
  auto recorded = steps();
  ASSERT_EQ(recorded.size(), 256u);
  EXPECT_EQ(recorded.front()["data"]["x"], 4);
  EXPECT_EQ(sink.matching("[recording] mouse channel lagged by 4").size(), 1u);
}

TEST_F(RecordInputTest, ACancelledRecorderSendsNothingThatWasQueued) {
  // Whatever branch the fair choice starts at, queued input never outruns a cancellation.
  for (std::uint64_t seed = 0; seed < 24; ++seed) {
    runtime::seed_select(seed);
    auto [keys_tx, keys_rx] = runtime::broadcast::channel<RawKeyEvent>(hooks::KEYBOARD_CHANNEL_CAPACITY);
    auto [mouse_tx, mouse_rx] = runtime::broadcast::channel<MouseEventData>(hooks::MOUSE_CHANNEL_CAPACITY);
    keys_tx.send(key(65, 30));
    mouse_tx.send(mouse(0x1));
    runtime::CancellationToken token;
    token.cancel();
    record_input(harness_.app(), token, std::move(keys_rx), std::move(mouse_rx));
  }
  EXPECT_TRUE(steps().empty());
}

// Waits until no recorder listens to the keyboard any more; a probe that some recorder
// still takes is that recorder's step.
bool all_recorders_gone() {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (hooks::send_keyboard(key(0x7B, 0x58)) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Two starts not awaited one after the other, then a stop: no recorder is left running.
TEST_F(RecordingTest, QuickStartsLeaveNoRecorderBehindTheStop) {
  for (int round = 0; round < 100; ++round) {
    auto first = harness_.backend().invoke("start_recording", Json::object());
    auto second = harness_.backend().invoke("start_recording", Json::object());
    ASSERT_EQ(first.get(), Reply::success(nullptr));
    ASSERT_EQ(second.get(), Reply::success(nullptr));
    ASSERT_EQ(call("stop_recording"), Reply::success(nullptr));
    ASSERT_TRUE(all_recorders_gone()) << "a recorder survived the stop in round " << round;
  }
  EXPECT_EQ(steps_emitted(), 0u);
}

}  // namespace
}  // namespace vornic::commands
