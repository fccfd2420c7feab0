// A script's events after its top level: the wake-up signal, calls of its callbacks and the
// loop that dispatches its queue.
#include "scripting/event_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "js_test_support.h"
#include "runtime/clock.h"
#include "scripting/api_installer.h"
#include "scripting/invoke_callback.h"
#include "scripting/js/function.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "support/script_id.h"

namespace vornic::scripting {
namespace {

using namespace std::chrono_literals;
using js::testing::eval;

// Rounding up keeps a wait from ending before its time: 1500us becomes 2ms, and even 1ns becomes
// 1ms. A negative time gives 0. From 4,294,967,295 ms, the largest 32-bit value, there is no limit
// at all, which nullopt stands for. The longest duration must also be rounded without overflowing.
TEST(ScriptWakeSignal, WaitLimitsInWholeMillisecondsRoundedUp) {
  struct Case {
    std::chrono::nanoseconds in;
    std::optional<std::chrono::milliseconds> out;
  };
  const Case cases[] = {
      {0ns, 0ms},
      {1ns, 1ms},
      {1500us, 2ms},
      {200ms, 200ms},
      {-5ms, 0ms},
      {4'294'967'294ms, 4'294'967'294ms},
      {4'294'967'295ms, std::nullopt},
      {std::chrono::nanoseconds::max(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(wake_wait_limit(c.in), c.out) << c.in.count();
}

TEST(ScriptWakeSignal, NotifiesFoldIntoOneWakeUp) {
  ScriptWakeSignal signal;
  signal.wait_timeout(0ns);  // nothing pending: returns at once
  EXPECT_FALSE(signal.pending());
  signal.notify();
  signal.notify();
  signal.notify();
  EXPECT_TRUE(signal.pending());
  // One wait uses up all three notifies. Were the signal not pending, this would block for the
  // full hour.
  signal.wait_timeout(std::chrono::hours(1));  // returns at once: a notify is pending
  EXPECT_FALSE(signal.pending());
}

// Runs the event loop on the test's own thread against a queue the test fills by hand. The token
// is shared with the flow, so cancelling it here is a stop request for the loop. Member order
// matters: the flow takes the token and the receiving end of the panel channel, and the event
// sender is taken from the flow.
class EventLoopTest : public ::testing::Test {
 protected:
  EventLoopTest() : harness_(shell::Builder{}) {
    registry_ = install_script_api(context_.get(), id_, logs_, harness_.app(), std::nullopt, std::nullopt,
                                   std::make_shared<UiSnapshot>(), flow_);
    // `stop()` stands for a stop request arriving while the script runs.
    js::testing::set_global(context_.get(), "stop", js::make_native_function(context_.get(), [this](const js::Call& c) {
                              // Cancels from inside a callback, on the thread that runs the loop,
                              // so a test can end the loop at an event of its choosing.
                              token_.cancel();
                              return c.undefined();
                            }));
  }
  ~EventLoopTest() override {
    token_.cancel();  // ends the stop's wake-up task and the forwarders
    registry_.reset();
  }

  void run_loop() { run_event_loop(context_.get(), registry_, *flow_, *logs_, harness_.app(), id_); }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : (*lock_unless_poisoned(*logs_))->entries()) out.push_back(e.message);
    return out;
  }
  // The product name stays unset, which scripts see as a null device_name. Tests use the usage
  // number to tell reports apart.
  static hooks::HidReport report(std::vector<std::uint8_t> bytes, std::uint16_t usage) {
    hooks::HidReport r;
    r.raw_data = std::move(bytes);
    r.usage_page = 0xFF00;
    r.usage = usage;
    return r;
  }

  shell::headless::Harness harness_;
  records::Uuid id_ = *records::Uuid::parse(kTestScriptId);
  runtime::CancellationToken token_;
  std::shared_ptr<ScriptLogList> logs_ = std::make_shared<ScriptLogList>();
  std::pair<Sender<UiAction>, Receiver<UiAction>> ui_ = make_channel<UiAction>();
  ScriptEventFlowPtr flow_ = std::make_shared<ScriptEventFlow>(token_, std::move(ui_.second));
  // Stands for the producers: queues as they would.
  ScriptEventSender events_tx_ = flow_->sender();
  js::Context context_;
  ScriptCallbacksPtr registry_;
};

TEST_F(EventLoopTest, NothingRegisteredReturnsAtOnceWithoutALine) {
  log::CaptureSink sink;
  run_loop();  // would block until a stop if it entered
  EXPECT_TRUE(sink.matching("event loop").empty());
  // With no handler registered, nothing has started the producers.
  EXPECT_FALSE(flow_->producers_started());
  // Nobody will take panel actions: the command that queues them is refused.
  const auto sent = ui_.first.send(UiAction{"volume", "1"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "sending on a closed channel");
}

TEST_F(EventLoopTest, QueuedEventsReachEveryHandlerInOrderAndAThrowIsReportedNotFatal) {
  eval(context_.get(),
       "HID.OnRawEvent(e => Console.Log([e.raw_hex, e.raw_data.join('+'), String(e.device_name), e.usage].join('|')));"
       "HID.OnRawEvent(() => { throw new Error('boom'); });"
       "HID.OnRawEvent(42);"  // not callable: skipped without a report
       "HID.OnRawEvent(e => { if (e.usage === 3) stop(); });");
  auto named = report({0x01, 0xAB}, 1);
  named.product_name = "Pad";
  // All three reports are queued before the loop starts. The last handler requests the stop at
  // usage 3, so the loop ends by itself after the third report.
  ASSERT_TRUE(events_tx_.send(ScriptEvent(named)));
  ASSERT_TRUE(events_tx_.send(ScriptEvent(report({}, 2))));
  ASSERT_TRUE(events_tx_.send(ScriptEvent(report({0xFF}, 3))));
  log::CaptureSink sink;
  run_loop();
  // Each report gives two entries, the first handler's line and then the second's error. For the
  // bytes 01 AB the line holds the hex text, then 1+171 in decimal. The report without bytes
  // leaves both of those fields empty.
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"01 AB|1+171|Pad|1", "Callback error: Error: boom (line 1, column 149)",
                                      "||null|2", "Callback error: Error: boom (line 1, column 149)", "FF|255|null|3",
                                      "Callback error: Error: boom (line 1, column 149)"}));
  EXPECT_EQ(sink.matching(std::string("Script ") + kTestScriptId + " entering event loop").size(), 1u);
  EXPECT_EQ(sink.matching(std::string("Script ") + kTestScriptId + " event loop exited").size(), 1u);
  auto errors = sink.matching(std::string("Script ") + kTestScriptId + ": Callback error: Error: boom");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].level, log::Level::Error);
  EXPECT_EQ(harness_.backend().events_named("script-error").size(), 3u);
  // Three handler lines and three error lines: a callback error is sent as a log event as well as
  // an error event.
  EXPECT_EQ(harness_.backend().events_named("script-log").size(), 6u);
}

TEST_F(EventLoopTest, AStopBeforeTheFirstEventEndsTheLoop) {
  eval(context_.get(), "HID.OnRawEvent(() => {});");
  // The token is cancelled before the loop is entered, and the queue is empty, so the loop must
  // notice the stop without an event to wake it. The main check is that run_loop returns.
  token_.cancel();
  run_loop();
  EXPECT_TRUE(messages().empty());
}

TEST_F(EventLoopTest, AStopIsSeenWithin200MsOfAQuietQueueAndAtOnceWhenItWakesTheScript) {
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  eval(context_.get(), "HID.OnRawEvent(() => {});");
  log::CaptureSink sink;
  {
    // A queue whose wake-up nobody raises on a stop: only the loop's bound ends it.
    ScriptEventFlow quiet(token_, make_channel<UiAction>().second);
    std::thread world([&] {
      // The stop must come once the loop is already asleep. If it came earlier, the loop could see
      // it before waiting and the bound would go untested.
      ASSERT_TRUE(clock->wait_for_sleepers(1));
      token_.cancel();
      // Virtual time makes the bound exact: at 199 ms the loop still sleeps, and one more
      // millisecond completes the 200 ms after which it looks at the token.
      clock->advance(199ms);
      EXPECT_EQ(clock->sleepers(), 1u);  // still waiting
      clock->advance(1ms);
    });
    // The loop stays on this thread while the other one plays the outside world. The inner scope
    // keeps the quiet flow alive until both are done.
    run_event_loop(context_.get(), registry_, quiet, *logs_, harness_.app(), id_);
    world.join();
  }
  EXPECT_EQ(sink.matching(std::string("Script ") + kTestScriptId + " event loop exited").size(), 1u);
}

TEST_F(EventLoopTest, AStopWakesAWaitingLoopAtOnce) {
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  eval(context_.get(), "HID.OnRawEvent(() => {});");
  std::thread world([&] {
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // The virtual clock is never advanced, so the 200 ms bound cannot end this wait. The loop
    // returns only if the stop itself wakes it.
    token_.cancel();  // no time passes
  });
  run_loop();
  world.join();
}

TEST(Forwarder, ALaggingSubscriptionSkipsWhatItLostAndGoesOnInOrder) {
  // The channel keeps the newest 4 messages. Ten are sent before anything reads, so 1 to 6 are
  // lost and 7 to 10 remain.
  auto [tx, rx] = runtime::broadcast::channel<hooks::RawKeyEvent>(4);
  for (std::uint16_t vk = 1; vk <= 10; ++vk) tx.send(hooks::RawKeyEvent{vk});  // 6 more than it holds
  auto [events_tx, events_rx] = make_channel<ScriptEvent>();
  runtime::CancellationToken token;
  ScriptWakeSignal wake;
  std::thread forwarder([&] {
    forward_messages(rx, [](hooks::RawKeyEvent m) { return ScriptEvent(std::move(m)); }, events_tx, token, wake);
  });
  auto next_key = [&] {
    ScriptEvent event;
    // The limit only turns a broken forwarder into a failure instead of a hang.
    EXPECT_EQ(events_rx.receive(event, 30s), ReceiveStatus::Item);
    const auto* key = std::get_if<hooks::RawKeyEvent>(&event);
    // Any other kind of event gives 0, which is not among the expected keys and so fails the
    // comparison.
    return key ? key->virtual_key : 0;
  };
  std::vector<std::uint16_t> got;
  // Taking the four survivors first means the forwarder has drained the channel before key 11 is
  // sent, so 11 cannot push out an unread message.
  for (int i = 0; i < 4; ++i) got.push_back(next_key());
  tx.send(hooks::RawKeyEvent{11});
  got.push_back(next_key());
  EXPECT_EQ(got, (std::vector<std::uint16_t>{7, 8, 9, 10, 11}));
  EXPECT_TRUE(wake.pending());
  // The sender is still open, so it is the cancelled token that ends the forwarder and lets the
  // join return.
  token.cancel();
  forwarder.join();
}

TEST(InvokeCallback, ValuesThatCannotBeCalledAreSkippedSilently) {
  shell::headless::Harness harness(shell::Builder{});
  js::Context context;
  auto ctx = context.get();
  ScriptLogList logs;
  const auto id = *records::Uuid::parse(kTestScriptId);
  // The parentheses make the braces an object literal. Without them the script would be an empty
  // block, whose value is undefined.
  for (const char* value : {"undefined", "null", "1", "'text'", "({})", "[]"}) {
    js::String source(value);
    // Evaluated directly because invoke_callback needs the value itself, where the eval helper
    // gives back text.
    JSValueRef v = JSEvaluateScript(ctx, source.get(), nullptr, nullptr, 1, nullptr);
    invoke_callback(ctx, v, {}, logs, harness.app(), id);
  }
  EXPECT_EQ((*lock_unless_poisoned(logs))->size(), 0u);
  EXPECT_TRUE(harness.backend().events_named("script-error").empty());
}

}  // namespace
}  // namespace vornic::scripting
