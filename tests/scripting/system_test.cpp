// The script global System: Sleep on virtual time (the events it dispatches while it waits,
// a stop, its argument), the clipboard's texts and Base64 with its UTF-8 check.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "hooks/channels.h"
#include "js_test_support.h"
#include "platform/sim/clipboard.h"
#include "runtime/clock.h"
#include "scripting/api/system_utf8.h"
#include "scripting/api_installer.h"
#include "scripting/event_loop.h"
#include "scripting/js/function.h"
#include "scripting/script_thread.h"
#include "shell/headless/harness.h"
#include "support/script_id.h"

namespace vornic::scripting {
namespace {

using namespace std::chrono_literals;
using js::testing::eval;

hooks::HidReport report(std::uint16_t usage) {
  hooks::HidReport r;
  r.usage_page = 0xFF00;
  r.usage = usage;
  return r;
}

class SystemTest : public ::testing::Test {
 protected:
  SystemTest() : harness_(shell::Builder{}) {
    registry_ = install_script_api(context_.get(), id_, logs_, harness_.app(), std::nullopt, std::nullopt,
                                   std::make_shared<UiSnapshot>(), flow_);
    // `mark(text)`: the script tells the test how far it got.
    js::testing::set_global(context_.get(), "mark", js::make_native_function(context_.get(), [this](const js::Call& c) {
                              JSValueRef ignored = nullptr;
                              {
                                std::lock_guard lock(mutex_);
                                marks_.push_back(*js::to_text(c.ctx, c.arg(0), &ignored));
                              }
                              marked_.notify_all();
                              return c.undefined();
                            }));
  }
  ~SystemTest() override {
    token_.cancel();  // ends the stop's wake-up task and any forwarder
    registry_.reset();
  }

  // Evaluates `source` here (a context serves the thread that made it) while `driver`, on
  // another thread, plays the rest of the world: producers, the clock, a stop.
  std::string run_while(const std::string& source, const std::function<void()>& driver) {
    std::thread world(driver);
    auto result = eval(context_.get(), source);
    world.join();
    return result;
  }
  // What a producer does: queue, then wake the script.
  void queue(ScriptEvent event) {
    ASSERT_TRUE(events_tx_.send(std::move(event)));
    flow_->wake->notify();
  }
  std::vector<std::string> wait_marks(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The limit only turns a broken test into a failure instead of a hang.
    EXPECT_TRUE(marked_.wait_for(lock, 30s, [&] { return marks_.size() >= count; })) << "marks: " << marks_.size();
    return marks_;
  }
  std::vector<std::string> marks() {
    std::lock_guard lock(mutex_);
    return marks_;
  }
  // Waits until the sleep is parked on the virtual clock; a sleep that never comes fails
  // the test and the stop lets the script go.
  void sleeping() {
    if (clock_->wait_for_sleepers(1, 30s)) return;
    ADD_FAILURE() << "the script did not sleep";
    token_.cancel();
  }

  std::shared_ptr<runtime::VirtualClock> clock_ = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped_clock_{clock_};
  shell::headless::Harness harness_;
  records::Uuid id_ = *records::Uuid::parse(kTestScriptId);
  runtime::CancellationToken token_;
  std::shared_ptr<ScriptLogList> logs_ = std::make_shared<ScriptLogList>();
  ScriptEventFlowPtr flow_ = std::make_shared<ScriptEventFlow>(token_, make_channel<UiAction>().second);
  ScriptEventSender events_tx_ = flow_->sender();
  js::Context context_;
  ScriptCallbacksPtr registry_;
  std::mutex mutex_;
  std::condition_variable marked_;
  std::vector<std::string> marks_;
};

TEST_F(SystemTest, SleepDispatchesEventsWhileItWaitsAndStillEndsAtItsDeadline) {
  const auto result =
      run_while("HID.OnRawEvent(e => mark('hid ' + e.usage)); System.Sleep(1000); mark('woke'); 'done'", [&] {
        sleeping();
        queue(report(1));
        EXPECT_EQ(wait_marks(1), std::vector<std::string>{"hid 1"});
        sleeping();  // back to its wait, with the deadline it had
        clock_->advance(999ms);
        EXPECT_EQ(clock_->sleepers(), 1u);
        clock_->advance(1ms);
      });
  EXPECT_EQ(result, "done");
  EXPECT_EQ(marks(), (std::vector<std::string>{"hid 1", "woke"}));
}

TEST_F(SystemTest, EventsQueuedBeforeASleepAreDispatchedInOrderAndAThrowDoesNotEndIt) {
  eval(context_.get(),
       "HID.OnRawEvent(e => mark('a' + e.usage));"
       "HID.OnRawEvent(e => { if (e.usage === 2) throw new Error('bad'); });");
  for (std::uint16_t usage : {1, 2, 3}) queue(report(usage));
  const auto result = run_while("System.Sleep(10); 'done'", [&] {
    // All of them before any time passed: the first wait returns at once.
    EXPECT_EQ(wait_marks(3), (std::vector<std::string>{"a1", "a2", "a3"}));
    sleeping();
    clock_->advance(10ms);
  });
  EXPECT_EQ(result, "done");
  const auto entries = (*lock_unless_poisoned(*logs_))->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Callback error: Error: bad (line 1, column 98)");
}

// The stop's one wake-up goes to the first sleep; a script that catches its error and sleeps
// again must not sleep on for good (no time passes here: a wait would hang the test).
TEST_F(SystemTest, AStopEndsASleepAtOnceAndEverySleepAfterIt) {
  const auto result = run_while(
      "const out = [];"
      "try { System.Sleep(60000); } catch (e) { out.push(String(e)); }"
      "try { System.Sleep(3600000); } catch (e) { out.push(String(e)); }"
      "mark('past'); System.Sleep(0); out.push('zero'); out.join('|')",
      [&] {
        sleeping();
        token_.cancel();
        // A second sleep that waits would hang the test: let it end, failed.
        if (wait_marks(1).empty()) clock_->advance(std::chrono::hours(1));
      });
  EXPECT_EQ(result, "Error: Script stopped|Error: Script stopped|zero");
  EXPECT_EQ(clock_->sleepers(), 0u);
}

TEST_F(SystemTest, AHandlerThatSleepsHearsTheEventsThatComeMeanwhileAndTheLoopGoesOn) {
  eval(context_.get(),
       "HID.OnRawEvent(e => { mark('start ' + e.usage); if (e.usage === 1) System.Sleep(50);"
       "  mark('end ' + e.usage); });");
  queue(report(1));
  queue(report(2));
  std::thread world([&] {
    // The second report is dispatched inside the first handler's sleep.
    wait_marks(3);
    sleeping();
    clock_->advance(50ms);
    wait_marks(4);
    queue(report(3));
    wait_marks(6);
    token_.cancel();
  });
  run_event_loop(context_.get(), registry_, *flow_, *logs_, harness_.app(), id_);
  world.join();
  EXPECT_EQ(marks(), (std::vector<std::string>{"start 1", "start 2", "end 2", "end 1", "start 3", "end 3"}));
}

TEST_F(SystemTest, SleepConvertsItsArgumentWithToUint32) {
  eval(context_.get(), "HID.OnRawEvent(e => mark('dispatched'));");
  // Returning at once means without waiting and without dispatching a queued event.
  for (const char* at_once : {"", "0", "NaN", "Infinity", "-Infinity", "'soon'", "4294967296", "0.9", "-0"}) {
    queue(report(1));
    EXPECT_EQ(eval(context_.get(), std::string("System.Sleep(") + at_once + "); 'back'"), "back") << at_once;
    EXPECT_TRUE(marks().empty()) << at_once;
    ScriptEvent drained;
    while (flow_->events->try_receive(drained) == ReceiveStatus::Item) {
    }
  }
  struct Case {
    const char* arg;
    std::chrono::milliseconds waits;
  };
  const Case waits[] = {{"4294967297", 1ms}, {"2.9", 2ms}, {"'100'", 100ms}, {"[7]", 7ms}, {"true", 1ms}};
  for (const auto& c : waits) {
    const auto result = run_while(std::string("System.Sleep(") + c.arg + "); 'back'", [&] {
      sleeping();
      clock_->advance(c.waits - 1ms);
      EXPECT_EQ(clock_->sleepers(), 1u) << c.arg;
      clock_->advance(1ms);
    });
    EXPECT_EQ(result, "back") << c.arg;
  }
  EXPECT_EQ(eval(context_.get(), "System.Sleep({ valueOf() { throw new Error('no number'); } })"),
            "threw: Error: no number");
  EXPECT_EQ(eval(context_.get(), "try { System.Sleep(Symbol()); 'no' } catch (e) { e instanceof TypeError }"), "true");
}

TEST_F(SystemTest, MinusOneSleepsWithoutLimitUntilStopped) {
  const auto result = run_while("try { System.Sleep(-1); 'woke' } catch (e) { String(e) }", [&] {
    sleeping();
    clock_->advance(std::chrono::milliseconds(4'294'967'295LL));
    EXPECT_EQ(clock_->sleepers(), 1u);
    token_.cancel();
  });
  EXPECT_EQ(result, "Error: Script stopped");
}

TEST_F(SystemTest, Base64EncodesTheTextsUtf8) {
  struct Case {
    const char* source;
    const char* result;
  };
  const Case cases[] = {
      {"System.Base64Encode('hello')", "aGVsbG8="},
      {"System.Base64Encode('')", ""},
      {"System.Base64Encode('\\u00e9\\u20ac')", "w6nigqw="},
      {"System.Base64Encode('\\ud83d\\ude00')", "8J+YgA=="},
      {"System.Base64Encode('\\ud800')", "XHVEODAw"},  // unpaired: the six characters \uD800
      {"System.Base64Encode()", "dW5kZWZpbmVk"},       // "undefined"
      {"System.Base64Encode(12)", "MTI="},
      {"System.Base64Decode('aGVsbG8=')", "hello"},
      {"System.Base64Decode('')", ""},
      {"System.Base64Decode('w6nigqw=') === '\\u00e9\\u20ac'", "true"},
      {"System.Base64Decode('AGE=') === '\\0a'", "true"},
      {"System.Base64Decode(System.Base64Encode('\\ud83d\\ude00 x')) === '\\ud83d\\ude00 x'", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(context_.get(), c.source), c.result) << c.source;
}

TEST_F(SystemTest, Base64DecodeRefusesWhatIsNotCanonicalBase64OfUtf8) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"aGVsbG8", "Base64 decode failed: Invalid padding"},
      {"aGVs bG8=", "Base64 decode failed: Invalid symbol 32, offset 4."},
      {"aGVsbG8=\\n", "Base64 decode failed: Invalid symbol 10, offset 8."},
      {"aGVsbG9=", "Base64 decode failed: Invalid last symbol 57, offset 6."},
      {"/w==", "UTF-8 decode failed: invalid utf-8 sequence of 1 bytes from index 0"},
      {"aMM=", "UTF-8 decode failed: incomplete utf-8 byte sequence from index 1"},
      {"4YBB", "UTF-8 decode failed: invalid utf-8 sequence of 2 bytes from index 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eval(context_.get(), std::string("System.Base64Decode('") + c.input + "')"),
              std::string("threw: Error: ") + c.error)
        << c.input;
  }
  EXPECT_EQ(eval(context_.get(), "System.Base64Decode({ toString() { throw new Error('no text'); } })"),
            "threw: Error: no text");
}

TEST(Utf8Error, NamesTheFirstBrokenSequenceAsDecodingReportsIt) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", std::nullopt},  // U+FFFF, U+10FFFF
      {"a\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // a surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // past U+10FFFF
      {"\xF5\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xF0\x9F\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"ok\xE2", "incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::utf8_error(c.bytes), c.error) << c.bytes;
}

TEST_F(SystemTest, TheClipboardsTextAndItsFailureTexts) {
  auto& clip = platform::sim::clipboard();
  clip.reset();
  clip.put_text("line one\r\nline two\n");
  EXPECT_EQ(eval(context_.get(), "System.GetClipboard() === 'line one\\r\\nline two\\n'"), "true");
  clip.put_image();
  EXPECT_EQ(eval(context_.get(), "JSON.stringify(System.GetClipboard())"), "\"\"");

  struct Write {
    const char* source;
    const char* stored;
  };
  const Write writes[] = {
      {"System.SetClipboard('caf\\u00e9')", "caf\xC3\xA9"},
      {"System.SetClipboard()", "undefined"},
      {"System.SetClipboard(3.5)", "3.5"},
      {"System.SetClipboard('\\ud800!')", "\\uD800!"},
  };
  for (const auto& w : writes) {
    EXPECT_EQ(eval(context_.get(), w.source), "undefined") << w.source;
    EXPECT_EQ(clip.text(), w.stored) << w.source;
  }

  using platform::ClipboardErrorKind;
  struct Failure {
    platform::ClipboardError error;
    const char* text;
  };
  const Failure failures[] = {
      {{ClipboardErrorKind::Unsupported, ""},
       "The selected clipboard is not supported with the current system configuration."},
      {{ClipboardErrorKind::Occupied, ""},
       "The native clipboard is not accessible due to being held by another party."},
      {{ClipboardErrorKind::ConversionFailure, ""},
       "The image or the text that was about the be transferred to/from the clipboard could not be converted to "
       "the appropriate format."},
      {{ClipboardErrorKind::Unknown, "no display"}, "Unknown error while interacting with the clipboard: no display"},
  };
  for (const auto& f : failures) {
    clip.fail(f.error);
    EXPECT_EQ(eval(context_.get(), "System.GetClipboard()"),
              std::string("threw: Error: Clipboard read failed: ") + f.text);
    EXPECT_EQ(eval(context_.get(), "System.SetClipboard('x')"),
              std::string("threw: Error: Clipboard write failed: ") + f.text);
  }
  clip.fail(std::nullopt);
  EXPECT_EQ(clip.text(), "\\uD800!");  // a failed write changed nothing
  EXPECT_EQ(eval(context_.get(), "System.SetClipboard({ toString() { throw new Error('no text'); } })"),
            "threw: Error: no text");
  clip.reset();
}

// Whole runs on the engine: the script's own thread, its end, its stop.
class SystemRunTest : public ::testing::Test {
 protected:
  SystemRunTest() : harness_(shell::Builder{}) {}
  ~SystemRunTest() override {
    engine_.stop_all();
    EXPECT_TRUE(wait_for_script_threads_to_end());
  }
  runtime::CancellationToken token_of(const records::Uuid& id) {
    auto running = engine_.running_scripts().lock();
    auto it = running->find(id);
    EXPECT_NE(it, running->end());
    return it == running->end() ? runtime::CancellationToken() : it->second.cancel_token;
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& e : harness_.backend().events_named("script-log")) out.push_back(e.payload);
    return out;
  }

  shell::headless::Harness harness_;
  ScriptEngine engine_{harness_.app()};
  records::Uuid id_ = *records::Uuid::parse(kTestScriptId);
};

TEST_F(SystemRunTest, AScriptThatEndsByItselfEndsWhatWaitedForItsStop) {
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);
  ASSERT_TRUE(engine_.start(id_, "System.Sleep(1000)", std::nullopt, std::nullopt).ok());
  // The script's own sleep: the harness's desktop monitor sleeps on this clock too, and
  // moving time on before the script has reached its sleep would leave it asleep for good.
  ASSERT_TRUE(clock->wait_for_sleeper_until(clock->now() + 1000ms));
  const auto token = token_of(id_);
  EXPECT_FALSE(token.is_cancelled());
  clock->advance(1000ms);
  ASSERT_TRUE(wait_for_script_threads_to_end());
  // The stop's wake-up task waits on this token: it has ended with the script.
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(harness_.backend().events_named("script-error").empty());
}

TEST_F(SystemRunTest, ATopLevelThatSleepsForEverHearsItsHandlersAndAStopEndsItQuietly) {
  auto clock = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped(clock);  // no time passes: only events wake the sleep
  ASSERT_TRUE(engine_
                  .start(id_, "HID.OnRawEvent(e => Console.Log('got ' + e.usage)); while (true) System.Sleep(100);",
                         std::nullopt, std::nullopt)
                  .ok());
  // The script's own sleep, not the harness's desktop monitor, which sleeps on this clock too.
  ASSERT_TRUE(clock->wait_for_sleeper_until(clock->now() + 100ms));
  // The forwarder subscribes on its own task: what is sent before it listens is not seen,
  // so send until the handler has heard one.
  bool heard = false;
  for (int attempt = 0; attempt < 300 && !heard; ++attempt) {
    hooks::send_hid(report(7));
    heard = harness_.backend().wait_for_events("script-log", 1, 100ms);
  }
  ASSERT_TRUE(heard);
  EXPECT_NE(log_lines().front().find("got 7"), std::string::npos) << log_lines().front();
  engine_.stop(id_);
  ASSERT_TRUE(wait_for_script_threads_to_end());
  // The stop ended the sleep with "Script stopped": that is no script error.
  EXPECT_TRUE(harness_.backend().events_named("script-error").empty());
}

// A script that logs faster than the page takes waits for the page instead of spinning on
// lines that would be dropped: every line arrives, in order, with no marker.
TEST_F(SystemRunTest, AScriptLoggingFasterThanThePageTakesWaitsForItAndLosesNoLine) {
  constexpr int kLines = 5000;  // over twice what the page's queue holds
  auto& backend = harness_.backend();
  backend.clear_events();
  backend.hold_page(true);
  ASSERT_TRUE(engine_
                  .start(id_, "for (let i = 0; i < " + std::to_string(kLines) + "; i++) Console.Log('line ' + i)",
                         std::nullopt, std::nullopt)
                  .ok());
  // The page takes only once the queue is full, for as long as the script runs.
  const std::size_t full = shell::EventBatcher::Limits{}.max_pending;
  while (!wait_for_script_threads_to_end(std::chrono::milliseconds(0))) {
    if (backend.page_pending() < full) {
      std::this_thread::yield();
      continue;
    }
    backend.hold_page(false);
    backend.hold_page(true);
  }
  backend.hold_page(false);
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i)
    ASSERT_NE(lines[i].find("\"message\":\"line " + std::to_string(i) + "\""), std::string::npos) << lines[i];
}

}  // namespace
}  // namespace vornic::scripting
