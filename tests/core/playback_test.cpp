// One pass over a macro's steps, on virtual time, into the simulated input stream.
#include "core/playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "hooks/input_synthesis.h"
#include "platform/sim/desktop.h"
#include "runtime/runtime.h"
#include "shell/log.h"
#include "support/fixture/release_keys.h"

namespace vornic::core::playback {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;
using records::InputEvent;
using records::KeyEventData;
using records::Macro;
using records::MouseEventData;

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset(); }
  void TearDown() override {
    sim::desktop().wait_idle();
    sim::reset();
  }
  static std::vector<sim::SendInputBatch> batches() { return sim::desktop().input().send_input_log(); }

  runtime::JoinHandle<PassOutcome> play(Macro macro, runtime::CancellationToken token = {}) {
    return runtime::spawn([m = std::move(macro), token] { return play_macro_steps(m, token); });
  }

  std::shared_ptr<runtime::VirtualClock> clock_ = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped_{clock_};
};

Macro with(std::vector<InputEvent> steps) {
  Macro m;
  m.content = std::move(steps);
  return m;
}

TEST_F(PlaybackTest, KeyAtOnceMouseAfterItsWaitHidSkippedWithoutWaiting) {
  log::CaptureSink sink;
  KeyEventData k;
  k.scan_code = 0x1E;
  k.virtual_key = 0x41;
  k.flags = 0x81;
  k.delay = 500;  // carried in the key data, never waited
  k.device_id = "kbd";
  const MouseEventData m{0x001, 0, 0, 0, 0, std::string("mouse-1")};
  auto task = play(with({InputEvent::keyboard(k, 0), InputEvent::mouse(m, 100), InputEvent::hid(50)}));

  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  auto log = batches();
  ASSERT_EQ(log.size(), 1u);  // the key went out before any wait
  ASSERT_EQ(log[0].inputs.size(), 1u);
  EXPECT_EQ(log[0].inputs[0].type, platform::INPUT_KEYBOARD);
  EXPECT_EQ(log[0].inputs[0].ki.vk, 0x41);
  EXPECT_EQ(log[0].inputs[0].ki.scan, 0x1E);
  EXPECT_EQ(log[0].inputs[0].ki.flags, platform::KEYEVENTF_EXTENDEDKEY | platform::KEYEVENTF_KEYUP);
  EXPECT_EQ(log[0].inputs[0].ki.extra_info, hooks::OWN_INPUT_MARKER);

  clock_->advance(99ms);
  EXPECT_EQ(clock_->sleepers(), 1u);
  EXPECT_EQ(batches().size(), 1u);
  clock_->advance(1ms);
  auto outcome = task.join();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->waited);
  log = batches();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].inputs[0].type, platform::INPUT_MOUSE);
  EXPECT_EQ(clock_->sleepers(), 0u);  // the HID step's 50 ms were not waited
  auto warnings = sink.matching("HID playback not implemented");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].target, "vornic::core::keystroke");
  release_keys({0x01});
}

TEST_F(PlaybackTest, PassesThatNeverWait) {
  log::CaptureSink sink;
  KeyEventData k;
  k.virtual_key = 0x41;
  struct Case {
    const char* name;
    Macro macro;
    std::size_t sent;
  };
  Macro absent;
  const Case cases[] = {
      {"absent content", absent, 0},
      {"no steps", with({}), 0},
      {"zero delays", with({InputEvent::keyboard(k, 0), InputEvent::keyboard(k, 0)}), 2},
      {"only HID steps", with({InputEvent::hid(0), InputEvent::hid(40)}), 0},
  };
  for (const auto& c : cases) {
    sim::desktop().input().clear_logs();
    const PassOutcome outcome = play_macro_steps(c.macro, {});
    EXPECT_FALSE(outcome.waited) << c.name;
    EXPECT_EQ(batches().size(), c.sent) << c.name;
  }
  release_keys({0x41});
}

TEST_F(PlaybackTest, CancelledTokenSendsNothingMore) {
  KeyEventData k;
  k.virtual_key = 0x41;
  runtime::CancellationToken cancelled;
  cancelled.cancel();
  play_macro_steps(with({InputEvent::keyboard(k, 0)}), cancelled);
  EXPECT_TRUE(batches().empty());

  // Cancelled during a wait: the wait runs out, its step is not sent.
  runtime::CancellationToken token;
  auto task = play(with({InputEvent::keyboard(k, 0), InputEvent::keyboard(k, 30), InputEvent::keyboard(k, 0)}), token);
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  token.cancel();
  EXPECT_EQ(clock_->sleepers(), 1u);  // not cut short
  clock_->advance(30ms);
  ASSERT_TRUE(task.join());
  EXPECT_EQ(batches().size(), 1u);
  release_keys({0x41});
}

// Steps are due at fixed offsets from the pass's start: a wake-up that comes late shortens
// the next wait, and a step already due is sent without waiting at all.
TEST_F(PlaybackTest, StepsKeepTheirDueTimesWhenAWakeUpComesLate) {
  KeyEventData k;
  k.virtual_key = 0x41;
  auto task = play(with({InputEvent::keyboard(k, 100), InputEvent::keyboard(k, 100), InputEvent::keyboard(k, 100)}));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(250ms);  // the first step wakes 150 ms late; the second was due at 200
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_EQ(batches().size(), 2u);
  clock_->advance(49ms);
  EXPECT_EQ(batches().size(), 2u);
  clock_->advance(1ms);  // 300 ms after the start, not 350
  ASSERT_TRUE(task.join());
  EXPECT_EQ(batches().size(), 3u);
  release_keys({0x41});
}

// With a step limit a call stops after that many steps (HID steps, skipped, count too) and
// the next call goes on from there; a limit reached by the last step ends the pass.
TEST_F(PlaybackTest, AStepLimitPausesThePassWhereItStands) {
  log::CaptureSink sink;
  KeyEventData k;
  k.virtual_key = 0x41;
  const InputEvent now = InputEvent::keyboard(k, 0);
  struct Call {
    PassState state;
    std::size_t sent;  // batches so far
  };
  struct Case {
    const char* name;
    Macro macro;
    std::size_t limit;
    std::vector<Call> calls;  // a wait is run out before the call after it
  };
  const Case cases[] = {
      {"five steps, two at a time",
       with({now, now, now, now, now}),
       2,
       {{PassState::Paused, 2}, {PassState::Paused, 4}, {PassState::Ended, 5}}},
      {"the limit reached by the last step", with({now, now}), 2, {{PassState::Ended, 2}}},
      {"a wait before the limit",
       with({now, InputEvent::keyboard(k, 100), now}),
       4,
       {{PassState::Waiting, 1}, {PassState::Ended, 3}}},
      {"skipped HID steps count",
       with({InputEvent::hid(0), InputEvent::hid(0), now}),
       2,
       {{PassState::Paused, 0}, {PassState::Ended, 1}}},
  };
  for (const auto& c : cases) {
    sim::desktop().input().clear_logs();
    PassCursor cursor;
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      const PassState state = continue_pass(c.macro, {}, cursor, *clock_, nullptr, c.limit);
      EXPECT_EQ(state, c.calls[i].state) << c.name << ", call " << i;
      EXPECT_EQ(batches().size(), c.calls[i].sent) << c.name << ", call " << i;
      if (state == PassState::Waiting) clock_->advance(cursor.due - clock_->now());
    }
  }
  release_keys({0x41});
}

}  // namespace
}  // namespace vornic::core::playback
