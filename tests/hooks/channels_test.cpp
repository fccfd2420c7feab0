/*
 * Exercises the channels that carry input, focus and panic-stop messages from producers to
 * subscribers. Sending never creates a channel; subscribing or an explicit create call does, and a
 * receiver sees only what is sent after it subscribed. Each channel keeps a fixed number of
 * messages, and a receiver that falls further behind is told how many it lost before it reads on.
 * Tests of creation run in child processes and report by exit code, while the others share this
 * process's channels and subscribe afresh.
 */
#include "hooks/channels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>

#include "runtime/task.h"

namespace vornic::hooks {
namespace {

using namespace std::chrono_literals;

// The channels are process-wide and never destroyed, so whatever must see them not yet
// created runs in a fresh child process (the threadsafe style re-executes the binary).
class ChannelsDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ChannelsDeathTest, ProducersDropAndNeverCreate) {
  auto child = [] {
    // Each check has its own bit, so the exit code tells which ones failed: 34 would be send_mouse
    // (2) and a channel created by sending (32).
    int bad = 0;
    RawKeyEvent::broadcast(RawKeyEvent{0x41, 0x1E, 0, 0, std::nullopt});
    if (send_keyboard(RawKeyEvent{}) != 0) bad |= 1;
    if (send_mouse({}) != 0) bad |= 2;
    if (send_hid({}) != 0) bad |= 4;
    if (send_focus("C:\\x.exe") != 0) bad |= 8;
    if (send_panic_stop() != 0) bad |= 16;
    if (keyboard_channel_created() || mouse_channel_created() || hid_channel_created() || focus_channel_created() ||
        panic_stop_channel_created())
      bad |= 32;
    // A subscriber that comes afterwards sees none of the dropped messages.
    auto rx = subscribe_keyboard();
    // This also covers the broadcast at the top, which has no result to check.
    if (!keyboard_channel_created() || !rx.try_recv().is_empty()) bad |= 64;
    std::exit(bad);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ChannelsDeathTest, RawInputCreatesItsThreeChannelsOnly) {
  auto child = [] {
    create_raw_input_channels();
    bool ok = keyboard_channel_created() && mouse_channel_created() && hid_channel_created() &&
              !focus_channel_created() && !panic_stop_channel_created();
    create_focus_channel();
    create_panic_stop_channel();
    ok = ok && focus_channel_created() && panic_stop_channel_created();
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ChannelsDeathTest, ConcurrentFirstSubscribersShareOneChannel) {
  auto child = [] {
    // Lets both threads go only when both have arrived, so that their first subscriptions really
    // compete.
    std::latch start(2);
    Receiver<std::string> a, b;
    std::thread ta([&] {
      start.arrive_and_wait();
      a = subscribe_focus();
    });
    std::thread tb([&] {
      start.arrive_and_wait();
      b = subscribe_focus();
    });
    ta.join();
    tb.join();
    // A count of 2 proves that both receivers hang on one channel; with two channels, one of them
    // would miss the message. The send has to stand first, as the operands run from left to right.
    bool ok = send_focus("p") == 2 && a.try_recv().is_message() && b.try_recv().is_message();
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(Channels, EventSentWithoutSubscriberIsLost) {
  create_keyboard_channel();
  // No receiver of ours exists yet (others may, from other tests, so the count is not
  // asserted); a later subscriber never sees it.
  send_keyboard(RawKeyEvent{0x42, 0x30, 0, 0, std::nullopt});
  auto rx = subscribe_keyboard();
  EXPECT_TRUE(rx.try_recv().is_empty());
}

TEST(Channels, KeyboardReceiverThatFellBehindLags44Of300) {
  auto rx = subscribe_keyboard();
  EXPECT_EQ(rx.capacity(), 256u);
  // 300 messages into 256 places push out the oldest 44, so after the lag report the reading
  // resumes at 45.
  for (std::uint16_t i = 1; i <= 300; ++i) RawKeyEvent::broadcast(RawKeyEvent{i, i, 0, 0, std::nullopt});
  auto lag = rx.recv();
  ASSERT_TRUE(lag.is_lagged());
  EXPECT_EQ(lag.lagged_count(), 44u);
  for (std::uint16_t i = 45; i <= 300; ++i) {
    auto r = rx.recv();
    ASSERT_TRUE(r.is_message()) << i;
    EXPECT_EQ(r.value().virtual_key, i);
  }
  EXPECT_TRUE(rx.try_recv().is_empty());
}

TEST(Channels, FivePanicStopsGiveLagOneThenFour) {
  auto rx = subscribe_panic_stop();
  // One more than the channel's four places, so only the first is lost.
  for (int i = 0; i < 5; ++i) send_panic_stop();
  auto lag = rx.recv();
  ASSERT_TRUE(lag.is_lagged());
  EXPECT_EQ(lag.lagged_count(), 1u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rx.recv().is_message());
  EXPECT_TRUE(rx.try_recv().is_empty());
}

TEST(Channels, CapacitiesAsDeclared) {
  EXPECT_EQ(subscribe_keyboard().capacity(), 256u);
  EXPECT_EQ(subscribe_mouse().capacity(), 256u);
  EXPECT_EQ(subscribe_hid().capacity(), 256u);
  EXPECT_EQ(subscribe_focus().capacity(), 32u);
  EXPECT_EQ(subscribe_panic_stop().capacity(), 4u);
}

TEST(Channels, MessagesArriveWhole) {
  // All three receivers must exist before the sends, or the messages would be lost and recv would
  // have nothing to return.
  auto mouse_rx = subscribe_mouse();
  auto hid_rx = subscribe_hid();
  auto focus_rx = subscribe_focus();
  records::MouseEventData m{0x400, -120, 1, 100, -5, std::string("\\\\?\\HID#mouse")};
  HidReport h{"\\\\?\\HID#VID_1234", 0xFF00, 1, std::string("Pad"), {0x01, 0x00, 0xFF}};
  send_mouse(m);
  send_hid(h);
  send_focus("C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(mouse_rx.recv().value(), m);
  EXPECT_EQ(hid_rx.recv().value(), h);
  EXPECT_EQ(focus_rx.recv().value(), "C:\\Program Files\\App\\app.exe");
}

// Two subscribers get every message in order, however slowly the other reads.
TEST(Channels, TwoSubscribersEachGetEverything) {
  auto fast = subscribe_keyboard();
  auto slow = subscribe_keyboard();
  auto reader = runtime::spawn([fast]() mutable {
    std::uint16_t expected = 1;
    while (expected <= 100) {
      auto r = fast.recv();
      // A lag or a message out of order ends the task with false, which the join below reports.
      if (!r.is_message() || r.value().virtual_key != expected) return false;
      ++expected;
    }
    return true;
  });
  // 100 messages fit within the 256 places, so the slow receiver loses nothing although it reads
  // only after the other has finished.
  for (std::uint16_t i = 1; i <= 100; ++i) send_keyboard(RawKeyEvent{i, 0, 0x80, 0, std::nullopt});
  EXPECT_EQ(reader.join(), std::optional<bool>(true));
  for (std::uint16_t i = 1; i <= 100; ++i) ASSERT_EQ(slow.try_recv().value().virtual_key, i);
}

}  // namespace
}  // namespace vornic::hooks
