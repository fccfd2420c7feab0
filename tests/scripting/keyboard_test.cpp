// The script global Keyboard against the simulated desktop: what each method sends or
// posts, in which batches and order, its argument conversions and defaults, the waits it
// makes on the runtime's clock, and the errors a script sees.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "js_test_support.h"
#include "keyboard_test_support.h"
#include "platform/sim/desktop.h"
#include "runtime/clock.h"
#include "scripting/api/modules.h"

namespace vornic::scripting::api {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using js::testing::eval;
using testing::sent_batches;
using Batches = std::vector<std::string>;

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    const auto pid = sim::desktop().processes().add_process({"C:\\Apps\\editor.exe"});
    window_ = sim::desktop().windows().add_window({pid, 0, "Editor"});
    id_ = std::to_string(window_.value);
    registry_->on_first_handler = [this] { ++loops_started_; };
  }
  void TearDown() override {
    stop_.cancel();  // a script still waiting ends now
    if (pending_.valid()) pending_.wait();
    sim::desktop().wait_idle();
    sim::reset();
  }

  // Runs `source` on a thread of its own, where its engine context lives, so that the test
  // can move the virtual clock while the script waits.
  void start(std::string source) {
    pending_ = std::async(std::launch::async, [this, source] {
      js::Context context;
      install_keyboard(context.get(), stop_, registry_);
      std::string result = eval(context.get(), source);
      raw_handlers_ = registry_->keyboard_raw.size();
      registry_->keyboard_raw.clear();  // before the context goes
      return result;
    });
  }
  std::string finish() {
    // A guard only: a script that should not wait but does fails here instead of hanging.
    if (pending_.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the script is still waiting";
      stop_.cancel();
    }
    return pending_.get();
  }
  std::string run(std::string source) {
    start(std::move(source));
    return finish();
  }
  // Expects the script to be in a wait of exactly `ms` milliseconds and lets it pass; then
  // waits for the send_input calls to reach `batches_after` (0: the script is expected to
  // end), which a longer wait would never let happen.
  void expect_wait(std::uint64_t ms, std::size_t batches_after = 0) {
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    const std::size_t batches_before = sent_batches().size();
    if (ms > 1) clock_->advance(std::chrono::milliseconds(ms - 1));
    EXPECT_EQ(clock_->sleepers(), 1u) << "a wait shorter than " << ms << " ms";
    EXPECT_EQ(sent_batches().size(), batches_before) << "a wait shorter than " << ms << " ms";
    clock_->advance(1ms);
    if (batches_after > 0) {
      EXPECT_TRUE(sim::input().wait_for_send_input_batches(batches_after)) << "a wait longer than " << ms << " ms";
    }
  }

  // Messages posted to the test window, as "message wParam lParam" in hexadecimal.
  std::vector<std::string> posted() {
    std::vector<std::string> out;
    for (const auto& m : sim::desktop().windows().messages_of(window_)) {
      char text[64];
      std::snprintf(text, sizeof text, "%X %llX %llX", m.message, static_cast<unsigned long long>(m.wparam),
                    static_cast<unsigned long long>(m.lparam));
      out.emplace_back(text);
    }
    return out;
  }

  std::shared_ptr<runtime::VirtualClock> clock_ = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped_clock_{clock_};
  runtime::CancellationToken stop_;
  ScriptCallbacksPtr registry_ = std::make_shared<ScriptCallbacks>();
  std::future<std::string> pending_;
  std::size_t raw_handlers_ = 0;
  int loops_started_ = 0;
  platform::WindowHandle window_;
  std::string id_;
};

TEST_F(KeyboardTest, NineMethodsInOrder) {
  EXPECT_EQ(run("Object.keys(Keyboard).join()"),
            "Type,Press,Hold,Release,Sequence,OnRawEvent,SendTo,PostMessage,PostKey");
}

TEST_F(KeyboardTest, BatchesOfTheMethodsThatDoNotWait) {
  struct Case {
    const char* script;
    const char* result;  // the completion value, or what was thrown
    Batches batches;     // one entry per send_input call
  };
  const Case cases[] = {
      {"Keyboard.Press('Enter')", "undefined", {"0Dv:1C 0D^:1C"}},
      {"Keyboard.Press('Ctrl+C', 0)", "undefined", {"A2v:1D", "43v:2E 43^:2E", "A2^:1D"}},
      {"Keyboard.Press('ctrl + c', null)", "undefined", {"A2v:1D", "43v:2E 43^:2E", "A2^:1D"}},
      {"Keyboard.Hold('Ctrl+Shift+A'); Keyboard.Release('Ctrl+Shift+A')",
       "undefined",
       {"A2v:1D A0v:2A 41v:1E", "41^:1E A0^:2A A2^:1D"}},
      // Right-side keys and an extended main key; Win comes last when held, first when released.
      {"Keyboard.Hold('RWin+RAlt+RCtrl+Home'); Keyboard.Release('RWin+RAlt+RCtrl+Home')",
       "undefined",
       {"A3ve:1D A5ve:38 5Cve:5C 24ve:47", "24^e:47 5C^e:5C A5^e:38 A3^e:1D"}},
      // Key-ups go out whether or not the keys are down.
      {"Keyboard.Release('Shift+Tab')", "undefined", {"09^:0F A0^:2A"}},
      {"Keyboard.Type('')", "undefined", {}},
      {"Keyboard.Type('hI')", "undefined", {"48v:23", "48^:23", "A0v:2A", "49v:17", "49^:17", "A0^:2A"}},
      {"Keyboard.Type(4.5)", "undefined", {"34v:05", "34^:05", "BEv:34", "BE^:34", "35v:06", "35^:06"}},
      {"Keyboard.Press()", "threw: Error: Unknown key: undefined", {}},
      {"Keyboard.Press('Hyper+A')", "threw: Error: Unknown modifier: Hyper", {}},
      {"Keyboard.Hold(' Ctrl + Nope ')", "threw: Error: Unknown key: Nope", {}},
      {"Keyboard.Release('VK_XYZ')", "threw: Error: Invalid VK hex: VK_XYZ", {}},
      {"Keyboard.Press({toString() { throw new RangeError('no text') }})", "threw: RangeError: no text", {}},
      {"try { Keyboard.Type(Symbol()) } catch (e) { e instanceof TypeError }", "true", {}},
      {"try { Keyboard.Hold(Symbol()) } catch (e) { e instanceof TypeError }", "true", {}},
      {"Keyboard.Press('A', {valueOf() { throw 1 }}) === undefined", "true", {"41v:1E 41^:1E"}},
  };
  for (const auto& c : cases) {
    sim::input().clear_logs();
    EXPECT_EQ(run(c.script), c.result) << c.script;
    EXPECT_EQ(sent_batches(), c.batches) << c.script;
  }
}

TEST_F(KeyboardTest, PressWaitsItsSettleAroundTheKey) {
  start("Keyboard.Press('Ctrl+Shift+T')");
  expect_wait(5, 2);
  EXPECT_EQ(sent_batches(), (Batches{"A2v:1D A0v:2A", "54v:14 54^:14"}));
  expect_wait(5, 3);
  EXPECT_EQ(finish(), "undefined");
  EXPECT_EQ(sent_batches(), (Batches{"A2v:1D A0v:2A", "54v:14 54^:14", "A0^:2A A2^:1D"}));
}

// ToUint32 for the delay of Type and the settle of Press; a conversion that throws gives
// the default (0 for the delay, 5 for the settle), and undefined the default as well.
TEST_F(KeyboardTest, DelayAndSettleConversions) {
  struct Case {
    const char* arg;
    std::uint64_t delay_ms;   // Keyboard.Type('a', arg)
    std::uint64_t settle_ms;  // Keyboard.Press('Ctrl+A', arg)
  };
  const Case cases[] = {
      {"-1", 4294967295u, 4294967295u},
      {"2 ** 32 + 1", 1, 1},
      {"2.9", 2, 2},
      {"'7'", 7, 7},
      {"undefined", 0, 5},
      {"null", 0, 0},
      {"NaN", 0, 0},
      {"{valueOf() { throw new Error('no number') }}", 0, 5},
      {"Symbol()", 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    sim::input().clear_logs();
    start(std::string("Keyboard.Type('a', ") + c.arg + ")");
    if (c.delay_ms > 0) expect_wait(c.delay_ms);
    EXPECT_EQ(finish(), "undefined");

    sim::input().clear_logs();
    start(std::string("Keyboard.Press('Ctrl+A', ") + c.arg + ")");
    if (c.settle_ms > 0) {
      expect_wait(c.settle_ms, 2);
      expect_wait(c.settle_ms, 3);
    }
    EXPECT_EQ(finish(), "undefined");
  }
}

TEST_F(KeyboardTest, StopEndsEveryWaitAtOnce) {
  struct Case {
    const char* script;
    Batches batches;  // what was sent before and after the stop
  };
  const Case cases[] = {
      {"Keyboard.Type('ab', -1)", {"41v:1E", "41^:1E"}},
      // The modifiers are let go at once; the key itself never goes.
      {"Keyboard.Press('Ctrl+B', -1)", {"A2v:1D", "A2^:1D"}},
      {"Keyboard.SendTo(ID, 'Enter')", {}},
      {"Keyboard.Sequence().Hold('Shift').Sleep(-1).Type('x').Release('Shift').Send()", {"10v:2A", "10^:2A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    stop_ = runtime::CancellationToken();
    sim::input().clear_logs();
    std::string script = c.script;
    if (auto at = script.find("ID"); at != std::string::npos) script.replace(at, 2, "'" + id_ + "'");
    start(script);
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    stop_.cancel();
    EXPECT_EQ(finish(), "undefined");
    EXPECT_EQ(sent_batches(), c.batches);
  }
}

TEST_F(KeyboardTest, OnRawEventKeepsAnyValueAndStartsTheEventFlow) {
  EXPECT_EQ(run("[Keyboard.OnRawEvent(5), Keyboard.OnRawEvent(), Keyboard.OnRawEvent(() => 1)]"
                ".every(r => r === undefined)"),
            "true");
  EXPECT_EQ(raw_handlers_, 3u);
  EXPECT_EQ(loops_started_, 1);
}

TEST_F(KeyboardTest, SequenceGivesAFreshSequenceEachTime) {
  EXPECT_EQ(run("const a = Keyboard.Sequence(), b = Keyboard.Sequence();"
                "[a !== b, Object.keys(a).join(), Object.getPrototypeOf(a) === Object.prototype].join()"),
            "true,Hold,Release,Press,Sleep,Type,Send,true");
}

TEST_F(KeyboardTest, SendToFocusesPausesThenPresses) {
  sim::desktop().windows().clear_calls();
  start("Keyboard.SendTo('" + id_ + "', 'Enter')");
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  const auto calls = sim::desktop().windows().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, "SetForegroundWindow");
  EXPECT_EQ(calls[0].window, window_);
  EXPECT_EQ(sim::desktop().windows().get_foreground_window(), window_);
  EXPECT_TRUE(sent_batches().empty());  // nothing before the pause
  expect_wait(50, 1);
  EXPECT_EQ(finish(), "undefined");
  EXPECT_EQ(sent_batches(), (Batches{"0Dv:1C 0D^:1C"}));
  // The program in front received the keys.
  sim::desktop().wait_idle();
  const auto received = sim::desktop().input().received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].window, window_);
}

TEST_F(KeyboardTest, SendToReadsTheIdFirstAndTheCombinationAfterThePause) {
  sim::desktop().windows().clear_calls();
  EXPECT_EQ(run("try { Keyboard.SendTo('not a number', 'Enter') } catch (e) { e instanceof TypeError && e.message }"),
            "Invalid window ID");
  EXPECT_TRUE(sim::desktop().windows().calls().empty());

  start("Keyboard.SendTo('" + id_ + "', 'Hyper+Enter')");
  expect_wait(50);  // brought to the front and waited before the parse error
  EXPECT_EQ(finish(), "threw: Error: Unknown modifier: Hyper");
  EXPECT_EQ(sim::desktop().windows().calls().size(), 1u);
  EXPECT_TRUE(sent_batches().empty());

  // A handle that names no window: the refused focus is not reported and the keys still go.
  start("Keyboard.SendTo('123456789', 'Enter')");
  expect_wait(50, 1);
  EXPECT_EQ(finish(), "undefined");
  EXPECT_EQ(sent_batches(), (Batches{"0Dv:1C 0D^:1C"}));
}

TEST_F(KeyboardTest, WindowIdsThatAreRefused) {
  const std::string h = id_;
  struct Case {
    std::string id;
    bool accepted;
  };
  const Case cases[] = {
      {h, true},
      {"+" + h, true},
      {"000" + h, true},
      {" " + h, false},
      {h + " ", false},
      {"++" + h, false},
      {"+-" + h, false},
      {"-" + h, false},
      {"0x1F", false},
      {h + ".0", false},
      {"1e3", false},
      {"", false},
      {"+", false},
      {"-", false},
      // Handles that name no single window: the desktop, the broadcast handle, the pseudo-handles.
      {"0", false},
      {"-0", false},
      {"65535", false},
      {"-1", false},
      {"-3", false},
      {"9223372036854775808", false},
      {"-9223372036854775809", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.id + "'");
    for (const char* method : {"PostMessage(ID, 0x0100, 0x41, 1)", "PostKey(ID, 'A')", "SendTo(ID, 'Hyper+A')"}) {
      std::string script =
          std::string("try { Keyboard.") + method + "; 'accepted' } catch (e) { e.name + ': ' + e.message }";
      script.replace(script.find("ID"), 2, "'" + c.id + "'");
      start(script);
      const bool waits = c.accepted && std::string(method).starts_with("SendTo");
      if (waits) expect_wait(50);
      const std::string expected = !c.accepted ? "TypeError: Invalid window ID"
                                   : waits     ? "Error: Unknown modifier: Hyper"
                                               : "accepted";
      EXPECT_EQ(finish(), expected) << method;
    }
  }
  // Only the accepted ids reached the window: a message and a key press for each.
  EXPECT_EQ(posted().size(), 3u * 3u);
}

TEST_F(KeyboardTest, PostMessageConversions) {
  struct Case {
    const char* args;  // message, wParam, lParam
    const char* posted;
  };
  const Case cases[] = {
      {"0x0100, -5, -1", "100 0 FFFFFFFFFFFFFFFF"},
      {"-1, 2.9, -2.9", "FFFFFFFF 2 FFFFFFFFFFFFFFFE"},
      {"2 ** 32 + 1, 1e30, -1e30", "1 FFFFFFFFFFFFFFFF 8000000000000000"},
      {"NaN, NaN, 1e30", "0 0 7FFFFFFFFFFFFFFF"},
      {"bad, bad, bad", "0 0 0"},
      {"Symbol(), Symbol(), Symbol()", "0 0 0"},
      {"", "0 0 0"},
      {"'0x101', '65', null", "101 41 0"},
  };
  for (const auto& c : cases) {
    sim::desktop().windows().clear_calls();
    const std::string before = "const bad = {valueOf() { throw new Error('no number') }};";
    EXPECT_EQ(run(before + "Keyboard.PostMessage('" + id_ + "'" + (*c.args ? ", " : "") + c.args + ")"), "undefined")
        << c.args;
    const auto messages = posted();
    ASSERT_FALSE(messages.empty()) << c.args;
    EXPECT_EQ(messages.back(), c.posted) << c.args;
  }
  // Every number is read before the id is looked at.
  EXPECT_EQ(run("const seen = [], n = (t) => ({valueOf() { seen.push(t); return 1 }});"
                "try { Keyboard.PostMessage('x', n('m'), n('w'), n('l')) } catch (e) { seen.push(e.name) }"
                "seen.join()"),
            "m,w,l,TypeError");
  // A handle that names no window: the failed post is not reported.
  EXPECT_EQ(run("Keyboard.PostMessage('123456789', 0x0100, 0x41, 1)"), "undefined");
}

TEST_F(KeyboardTest, PostKeyPostsModifiersAroundTheKeyWithItsLParam) {
  struct Case {
    const char* combo;
    std::vector<std::string> posted;
  };
  const Case cases[] = {
      {"Ctrl+A", {"100 A2 1D0001", "100 41 1E0001", "101 41 C01E0001", "101 A2 C01D0001"}},
      // Right Ctrl and Home are extended keys: bit 24 in the key-down and key-up values.
      {"RCtrl+Home", {"100 A3 11D0001", "100 24 1470001", "101 24 C1470001", "101 A3 C11D0001"}},
      // Alt goes as WM_KEYDOWN / WM_KEYUP as well, never as a system key.
      {"Shift+Alt+F4",
       {"100 A0 2A0001", "100 A4 380001", "100 73 3E0001", "101 73 C03E0001", "101 A4 C0380001", "101 A0 C02A0001"}},
      {"Enter", {"100 D 1C0001", "101 D C01C0001"}},
  };
  for (const auto& c : cases) {
    const std::size_t before = posted().size();
    EXPECT_EQ(run("Keyboard.PostKey('" + id_ + "', '" + c.combo + "')"), "undefined") << c.combo;
    const auto all = posted();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.posted)
        << c.combo;
  }
  EXPECT_TRUE(sent_batches().empty());  // posted, never synthesised
  EXPECT_EQ(run("Keyboard.PostKey('" + id_ + "', 'Hyper+A')"), "threw: Error: Unknown modifier: Hyper");
  EXPECT_EQ(run("Keyboard.PostKey('" + id_ + "')"), "threw: Error: Unknown key: undefined");
}

// KeySequence: the queue that Send runs back to back.
using KeySequenceTest = KeyboardTest;

TEST_F(KeySequenceTest, StepsRunInOrderWithNoPauseBetween) {
  struct Case {
    const char* script;
    const char* result;
    Batches batches;
  };
  const Case cases[] = {
      {"Keyboard.Sequence().Hold('Ctrl').Press('C').Release('Ctrl').Send()",
       "undefined",
       {"11v:1D", "43v:2E 43^:2E", "11^:1D"}},
      {"Keyboard.Sequence().Type('Hi').Sleep(0).Hold('A').Release('A').Send()",
       "undefined",
       {"A0v:2A", "48v:23", "48^:23", "A0^:2A", "49v:17", "49^:17", "41v:1E", "41^:1E"}},
      {"Keyboard.Sequence().Sleep(Symbol()).Sleep({valueOf() { throw 1 }}).Sleep().Sleep(NaN).Type('a').Send()",
       "undefined",
       {"41v:1E", "41^:1E"}},
      // A bad combination throws when queued and leaves the queue as it was.
      {"const s = Keyboard.Sequence().Hold('A'); let m; try { s.Press('Hyper+B') } catch (e) { m = e.message }"
       " s.Release('A').Send(); m",
       "Unknown modifier: Hyper",
       {"41v:1E", "41^:1E"}},
      {"Keyboard.Sequence().Press()", "threw: Error: Unknown key: undefined", {}},
      {"Keyboard.Sequence().Type({toString() { throw new RangeError('no text') }})", "threw: RangeError: no text", {}},
      // Queued only: nothing goes out without Send.
      {"Keyboard.Sequence().Press('A').Type('b'); 'queued'", "queued", {}},
      // Send empties the queue: a second Send sends nothing, new steps go out alone.
      {"const s = Keyboard.Sequence().Press('A'); s.Send(); s.Send(); s.Press('B').Send()",
       "undefined",
       {"41v:1E 41^:1E", "42v:30 42^:30"}},
  };
  for (const auto& c : cases) {
    sim::input().clear_logs();
    EXPECT_EQ(run(c.script), c.result) << c.script;
    EXPECT_EQ(sent_batches(), c.batches) << c.script;
  }
}

TEST_F(KeySequenceTest, MethodsReturnTheirSequenceAndAreNativeFunctions) {
  EXPECT_EQ(run("const s = Keyboard.Sequence(), hold = s.Hold, sleep = s.Sleep;"
                "const chained = [hold('A') === s, s.Release('A') === s, s.Press('B') === s, sleep(0) === s,"
                "  s.Type('') === s, s.Send() === undefined];"
                "const natives = Object.keys(s).map(k => s[k]).every(f => typeof f === 'function' && f.name === ''"
                "  && f.length === 0 && Object.getPrototypeOf(f) === Function.prototype);"
                "let constructs = true; try { new s.Hold('A') } catch (e) { constructs = !(e instanceof TypeError) }"
                "[...chained, natives, constructs].join()"),
            "true,true,true,true,true,true,true,false");
}

TEST_F(KeySequenceTest, SleepAndPressStepsWaitOnTheClock) {
  struct Case {
    const char* sleep_arg;
    std::uint64_t ms;
  };
  const Case cases[] = {{"-1", 4294967295u}, {"2 ** 32 + 1", 1}, {"2.9", 2}, {"'10'", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sleep_arg);
    sim::input().clear_logs();
    start(std::string("Keyboard.Sequence().Press('A').Sleep(") + c.sleep_arg + ").Press('Ctrl+B').Send()");
    expect_wait(c.ms, 2);  // the sleep, then Ctrl down
    expect_wait(5, 3);     // the settles of the Press step
    expect_wait(5, 4);
    EXPECT_EQ(finish(), "undefined");
    EXPECT_EQ(sent_batches(), (Batches{"41v:1E 41^:1E", "A2v:1D", "42v:30 42^:30", "A2^:1D"}));
  }
}

}  // namespace
}  // namespace vornic::scripting::api
