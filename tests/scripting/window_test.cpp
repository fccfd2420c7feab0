// The Window global and the focus branch of dispatch on the simulated desktop: finding
// windows by title pattern and process, the ids the methods accept, moving with and
// without a size, closing, and the handlers of foreground changes.
#include <gtest/gtest.h>

#include "hooks/channels.h"
#include "hooks/window_tracker.h"
#include "js_test_support.h"
#include "platform/sim/desktop.h"
#include "scripting/api/window_info.h"
#include "scripting/api_installer.h"
#include "scripting/dispatch.h"
#include "scripting/event_loop.h"
#include "scripting/js/function.h"
#include "shell/headless/harness.h"

namespace vornic::scripting {
namespace {

using js::testing::eval;
namespace sim = platform::sim;
using platform::Rect;
using platform::WindowHandle;

// Runs Window scripts against a simulated desktop and compares the text they give, or the system
// calls and messages the simulation recorded. Tests add processes and windows, evaluate a script
// and read the result back. The simulation is shared by the whole process, so the fixture resets
// it before and after each test. Focus events are handed straight to the dispatcher, except in the
// last test, where the window tracker must first report a real foreground change through the focus
// channel. The id parser is tested alone, without a desktop.
constexpr const char* kWindowScriptId = "6c2d8e4f-1a3b-4c5d-9e7f-0a1b2c3d4e5f";

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : harness_(shell::Builder{}) {
    // Clears the windows, hooks and settings an earlier test may have left, before the API is
    // installed.
    sim::reset();
    // No data folder and no initial state: these scripts touch nothing on disk.
    registry_ = install_script_api(context_.get(), id_, logs_, harness_.app(), std::nullopt, std::nullopt,
                                   std::make_shared<UiSnapshot>(), token_);
    js::testing::set_global(context_.get(), "stop", js::make_native_function(context_.get(), [this](const js::Call& c) {
                              token_.cancel();
                              return c.undefined();
                            }));
  }
  ~WindowTest() override {
    // The registry holds script values, so it goes while context_ is still alive; the desktop is
    // reset only after that.
    registry_.reset();
    sim::reset();
  }

  // A window of a program of its own, visible unless said.
  WindowHandle program_window(const std::string& path, const std::string& title, Rect rect = {}, bool visible = true) {
    // Each call adds a process, so two windows with the same path still belong to different
    // programs. The focus tests need this, as the system refuses to take the front from another
    // program.
    const auto pid = sim::processes().add_process({path, std::nullopt, 0, 0});
    sim::WindowSpec spec;
    spec.process = pid;
    spec.title = title;
    spec.visible = visible;
    // A rectangle is left, top, right and bottom, not a size: {10, 20, 110, 220} is 100 wide and
    // 200 high.
    spec.rect = rect;
    return sim::windows().add_window(spec);
  }
  std::string run(const std::string& source) { return eval(context_.get(), source); }
  static std::string id_of(WindowHandle w) { return api::window_id_text(w); }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const auto& e : (*lock_unless_poisoned(*logs_))->entries()) out.push_back(e.message);
    return out;
  }
  void dispatch(ScriptEvent event) {
    // The dispatch state is new for each event, so nothing carries over from one to the next
    // except through the registry and the context.
    ScriptDispatchState state;
    dispatch_script_event(context_.get(), std::move(event), registry_, state, *logs_, harness_.app(), id_);
  }

  shell::headless::Harness harness_;
  records::Uuid id_ = *records::Uuid::parse(kWindowScriptId);
  runtime::CancellationToken token_;
  std::shared_ptr<ScriptLogList> logs_ = std::make_shared<ScriptLogList>();
  js::Context context_;
  ScriptCallbacksPtr registry_;
};

TEST(WindowId, OnlyPlainDecimalNonZeroIdsInSixtyFourBitsNameAWindow) {
  struct Case {
    const char* text;
    std::optional<std::uintptr_t> value;
  };
  // One plus sign and leading zeros are accepted; blanks, a minus, hexadecimal and exponents are
  // not. 18446744073709551615 is 2^64 - 1, the largest id. One more is refused rather than wrapped
  // to 0, and 0 is refused in each spelling.
  const Case cases[] = {
      {"65552", 65552},
      {"+65552", 65552},
      {"0065552", 65552},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 65552", std::nullopt},
      {"65552 ", std::nullopt},
      {"-65552", std::nullopt},
      {"0x10010", std::nullopt},
      {"++1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = api::parse_window_id(c.text);
    // Both sides are made optionals, so one comparison covers "no id" and the value itself.
    EXPECT_EQ(parsed ? std::optional(parsed->value) : std::nullopt, c.value) << '"' << c.text << '"';
  }
  // The text is unsigned: the highest handle must not come out as -1.
  EXPECT_EQ(api::window_id_text(WindowHandle{18446744073709551615u}), "18446744073709551615");
}

TEST_F(WindowTest, FindFiltersByTitlePatternOrTextAndByProcessIgnoringCase) {
  // Added bottom first: the z-order, and so Find's order, is the reverse.
  program_window(R"(C:\Tools\calc.exe)", "Calc (unclosed");
  // The accented capital is here for the 'éditeur' query, which matches only if É is lowered to é.
  program_window(R"(C:\Apps\ÉDITEUR.EXE)", "Rapport final");
  program_window(R"(C:\Windows\notepad.exe)", "report draft");
  program_window(R"(C:\Apps\Editor.exe)", "Report 12 - Editor");
  program_window(R"(C:\Apps\Editor.exe)", "");                      // visible, no title
  program_window(R"(C:\Apps\Editor.exe)", "Report 99", {}, false);  // hidden
  // The order is that of the screen, topmost first; the untitled and the hidden window are missing
  // even when nothing is filtered.
  const std::string all = "Report 12 - Editor|report draft|Rapport final|Calc (unclosed";
  struct Case {
    const char* query;
    std::string titles;
  };
  // Only an object is a query: undefined, a string or a number finds nothing, while null,
  // undefined or empty fields inside an object do not filter. Both fields must match if both are
  // given. A title pattern may match anywhere, so 'R.p' finds "Report" and "Rapport" but not
  // "report". The four backslashes become two in the script's source and one in the pattern,
  // giving \d+.
  const Case cases[] = {
      {"undefined", ""},
      {"null", ""},
      {"'Report'", ""},
      {"42", ""},
      {"{}", all},
      {"{title: null, process: undefined}", all},
      {"{title: '', process: ''}", all},
      {"{title: '^Report \\\\d+'}", "Report 12 - Editor"},
      {"{title: 'report'}", "report draft"},       // a pattern is case-sensitive
      {"{title: '(unclosed'}", "Calc (unclosed"},  // not a pattern: the text itself
      {"{title: 'R.p'}", "Report 12 - Editor|Rapport final"},
      {"{process: 'NOTEPAD'}", "report draft"},
      {"{process: 'éditeur'}", "Rapport final"},  // lower-cased beyond ASCII
      {"{process: 'editor', title: 'draft'}", ""},
      {"{process: 'exe', title: 'a'}", "report draft|Rapport final|Calc (unclosed"},
      {"{title: {toString() { return 'Calc'; }}}", "Calc (unclosed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(std::string("Window.Find(") + c.query + ").map(w => w.title).join('|')"), c.titles) << c.query;
}

TEST_F(WindowTest, WindowInfoHasItsFieldsInOrderWithBoundsFromTheRectangle) {
  // The width is 1272 - (-8) = 1280 and the height 740 - 20 = 720; the negative left edge must not
  // be cut to 0.
  const WindowHandle w = program_window(R"(C:\Apps\Editor.exe)", "Report", {-8, 20, 1272, 740});
  platform::ProcessId pid = 0;
  sim::windows().get_window_thread_process_id(w, &pid);
  // Comparing the JSON text rather than the fields also checks their order.
  EXPECT_EQ(run("JSON.stringify(Window.Find({}))"),
            "[{\"id\":\"" + id_of(w) + "\",\"title\":\"Report\",\"processName\":\"Editor.exe\",\"pid\":" +
                std::to_string(pid) + ",\"bounds\":{\"x\":-8,\"y\":20,\"width\":1280,\"height\":720}}]");
  EXPECT_EQ(run("Object.getPrototypeOf(Window.Find({})[0]) === Object.prototype"), "true");
}

TEST_F(WindowTest, TitlesAndProcessNamesThatCannotBeReadAsTheyAre) {
  // An unpaired surrogate in the title; an image path of 260 units does not fit.
  const auto pid = sim::processes().add_process({"C:\\" + std::string(256, 'a') + ".exe", std::nullopt, 0, 0});
  sim::WindowSpec spec;
  spec.process = pid;
  // 0xD800 is the first half of a pair and has no UTF-8 form of its own. It comes out as the
  // replacement character, the bytes EF BF BD below.
  spec.title_utf16 = std::u16string(u"Tab ") + char16_t(0xD800) + u" end";
  sim::windows().add_window(spec);
  const auto unreadable = sim::processes().add_process({R"(C:\Secure\guard.exe)", std::nullopt, 0, 0});
  // Opening this process fails, so its name cannot be read, but the window still knows its process
  // id.
  sim::processes().fail_open(unreadable);
  spec.process = unreadable;
  // The same spec is used again, so the UTF-16 title is dropped before the plain one is set.
  spec.title_utf16.reset();
  spec.title = "Guard";
  sim::windows().add_window(spec);
  // The two equals signs in a row are an empty process name: such windows are listed, not left
  // out. Guard was added last and so comes first.
  EXPECT_EQ(run("Window.Find({}).map(w => w.title + '=' + w.processName + '=' + (w.pid > 0)).join('|')"),
            "Guard==true|Tab \xEF\xBF\xBD end==true");
}

TEST_F(WindowTest, AFailedEnumerationKeepsTheWindowsReportedBeforeIt) {
  program_window(R"(C:\b.exe)", "B");
  program_window(R"(C:\a.exe)", "A");
  // The enumeration breaks off after one window. That is A, added last and so on top; B is lost,
  // and the script gets a shorter list instead of an error.
  sim::windows().fail_enum_windows_after(1);
  EXPECT_EQ(run("Window.Find({}).map(w => w.title).join('|')"), "A");
}

TEST_F(WindowTest, GetActiveIsNullWithoutAForegroundWindowAndTakesAnUntitledOne) {
  EXPECT_EQ(run("Window.GetActive()"), "null");
  const WindowHandle w = program_window(R"(C:\Games\game.exe)", "", {0, 0, 640, 480});
  sim::windows().set_foreground(w);
  // The title goes through JSON.stringify so that an empty one shows as two quotes.
  EXPECT_EQ(run("const a = Window.GetActive(); [a.id, JSON.stringify(a.title), a.processName, a.bounds.width].join()"),
            id_of(w) + ",\"\",game.exe,640");
  EXPECT_EQ(run("Window.Find({}).length"), "0");  // Find never returns an untitled window
}

TEST_F(WindowTest, MoveKeepsAnOmittedSizeAndTakesNullAsZero) {
  const WindowHandle w = program_window(R"(C:\Apps\Editor.exe)", "Editor", {10, 20, 110, 220});
  struct Case {
    const char* args;
    Rect after;
  };
  // The cases build on each other: each starts from the rectangle the one before left. With 300
  // given, the third ends at 10 + 300 = 310 and keeps the height of 200, so -3 + 200 = 197. The
  // fourth keeps that 300 and ends at 301. Fractions are cut towards zero, -3.2 to -3. Null is a
  // size of 0, unlike undefined, which keeps the old size.
  const Case cases[] = {
      {"5, 6", {5, 6, 105, 206}},
      {"5, 6, undefined, undefined", {5, 6, 105, 206}},
      {"10.7, -3.2, 300", {10, -3, 310, 197}},
      {"1, 2, undefined, 50", {1, 2, 301, 52}},
      {"0, 0, null, null", {0, 0, 0, 0}},
      {"'7', true, 4294967306, NaN", {7, 1, 17, 1}},  // ToInt32: 2^32 + 10 wraps to 10
  };
  sim::windows().clear_calls();
  for (const auto& c : cases) {
    EXPECT_EQ(run("Window.Move('" + id_of(w) + "', " + c.args + ")"), "true") << c.args;
    EXPECT_EQ(sim::windows().state(w).rect, c.after) << c.args;
  }
  const auto calls = sim::windows().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().function, "SetWindowPos");
  // The flags leave stacking order and activation alone, so moving a window does not bring it to
  // the front.
  EXPECT_EQ(calls.back().arg, platform::SWP_NOZORDER | platform::SWP_NOACTIVATE);
}

TEST_F(WindowTest, MoveConvertsTheIdAndPositionFirstAndTheSizeOnlyForAWindow) {
  program_window(R"(C:\Apps\Editor.exe)", "Editor", {10, 20, 110, 220});
  // Any conversion of this object to a number throws, which shows whether an argument was
  // converted at all.
  run("var bad = {valueOf() { throw new Error('no number'); }};");
  // Id 0 names no window, so the call ends with false before the sizes are converted; otherwise it
  // would throw.
  EXPECT_EQ(run("Window.Move('0', 1, 2, bad, bad)"), "false");
  // The position is converted even though 'abc' is no id, so the error wins over the false result.
  EXPECT_EQ(run("Window.Move('abc', bad, 2)"), "threw: Error: no number");
  EXPECT_EQ(run("Window.Move({toString() { throw new Error('no id'); }}, 1, 2)"), "threw: Error: no id");
}

TEST_F(WindowTest, FocusBringsAWindowInFrontUnlessTheSystemRefuses) {
  const WindowHandle a = program_window(R"(C:\a.exe)", "A");
  const WindowHandle b = program_window(R"(C:\b.exe)", "B");
  EXPECT_EQ(run("Window.Focus('" + id_of(a) + "')"), "true");  // nothing in front yet
  EXPECT_EQ(sim::windows().get_foreground_window(), a);
  EXPECT_EQ(run("Window.Focus('" + id_of(b) + "')"), "false");  // another program is in front
  EXPECT_EQ(sim::windows().get_foreground_window(), a);
  // The same window can be brought to the front once the lock is off, so the refusal above came
  // from the system and not from the id.
  sim::windows().set_foreground_lock(false);
  EXPECT_EQ(run("Window.Focus('+" + id_of(b) + "')"), "true");
  EXPECT_EQ(sim::windows().get_foreground_window(), b);
}

// Ids that name no window, or the handle that stands for all of them, are refused by every
// method without reaching the system.
TEST_F(WindowTest, SpecialAndStaleHandlesAreRefusedByEveryMethod) {
  const WindowHandle a = program_window(R"(C:\a.exe)", "A", {0, 0, 100, 100});
  // Its id is kept after the window is closed, to have a well-formed number that no longer names
  // anything.
  const WindowHandle gone = program_window(R"(C:\b.exe)", "B");
  sim::windows().close(gone);
  // With the lock off the system would not refuse the focus, so a false below must come from the
  // check of the id.
  sim::windows().set_foreground_lock(false);
  // 65535 is the broadcast handle, which stands for all top-level windows; the plus sign must not
  // get it past the check. The long number has all 64 bits set, which is -1 as a signed handle.
  for (const std::string& id :
       std::vector<std::string>{"0", "65535", "+65535", id_of(gone), "18446744073709551615", "x"}) {
    sim::windows().clear_calls();
    // Close gives undefined for a good id as well, so only the recorded calls and messages tell
    // whether it was refused.
    EXPECT_EQ(run("Window.Close('" + id + "')"), "undefined") << id;
    EXPECT_EQ(run("Window.Focus('" + id + "')"), "false") << id;
    EXPECT_EQ(run("Window.Move('" + id + "', 1, 1, 1, 1)"), "false") << id;
    EXPECT_TRUE(sim::windows().calls().empty()) << id;
  }
  EXPECT_TRUE(sim::windows().messages_of(a).empty());
  EXPECT_EQ(sim::windows().state(a).rect, (Rect{0, 0, 100, 100}));
  // Closing posts WM_CLOSE to the window and does not wait for it to go.
  EXPECT_EQ(run("Window.Close('" + id_of(a) + "')"), "undefined");
  const auto posted = sim::windows().messages_of(a);
  // Exactly one message also shows that none of the refused closes reached this window as a
  // broadcast.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].message, platform::WM_CLOSE);
  EXPECT_EQ(posted[0].wparam, 0u);
  EXPECT_EQ(posted[0].lparam, 0);
}

TEST_F(WindowTest, OnActivatedKeepsWhateverItIsGiven) {
  EXPECT_EQ(run("Window.OnActivated()"), "undefined");
  EXPECT_EQ(run("Window.OnActivated(42)"), "undefined");
  // A missing argument is registered as undefined and 42 as it is; neither is checked for being
  // callable.
  ASSERT_EQ(registry_->window_activated.size(), 2u);
  EXPECT_TRUE(JSValueIsUndefined(context_.get(), registry_->window_activated[0].get()));
  // Any registered entry counts as a handler here, even though neither of these two can be called.
  EXPECT_TRUE(registry_->any_handler());
}

TEST_F(WindowTest, AFocusEventGivesEveryHandlerTheSameInfoOfTheWindowInFront) {
  const WindowHandle w = program_window(R"(C:\Apps\Editor.exe)", "Editor", {1, 2, 3, 4});
  sim::windows().set_foreground(w);
  // The first handler writes to the object and the last one reads it, so "seen 1" appears only if
  // both get the same one.
  run("Window.OnActivated(info => { info.seen = 1; Console.Log(info.title + ' ' + info.processName); });"
      "Window.OnActivated(42);"  // not callable: skipped
      "Window.OnActivated(info => Console.Log('seen ' + info.seen));");
  // The event carries no window; the information is read from the desktop during dispatch.
  dispatch(ScriptEvent(FocusChanged{}));
  // Exactly two entries: the 42 in between does not even leave an error in the log.
  EXPECT_EQ(messages(), (std::vector<std::string>{"Editor Editor.exe", "seen 1"}));
}

TEST_F(WindowTest, AFocusEventWithNothingInFrontGivesTheInfoOfTheNullWindow) {
  // The handler still runs, with id "0" and empty fields, while GetActive gives null at the same
  // moment. That is the "null" at the end of the line.
  run("Window.OnActivated(info => Console.Log(JSON.stringify(info) + ' ' + Window.GetActive()));");
  dispatch(ScriptEvent(FocusChanged{}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"{\"id\":\"0\",\"title\":\"\",\"processName\":\"\",\"pid\":0,"
                                                  "\"bounds\":{\"x\":0,\"y\":0,\"width\":0,\"height\":0}} null"}));
}

// From the desktop on: the window tracker sees the foreground change and the focus channel
// carries it (to the script's queue, as its forwarder does); the handler reads the window
// that is in front when the event is handled.
TEST_F(WindowTest, OnActivatedHearsOfAForegroundChange) {
  // Subscribed before the tracker starts, so that no change it reports can come too early to be
  // received.
  auto focus = hooks::subscribe_focus();
  ASSERT_TRUE(hooks::start_window_tracker());
  // A tracker of an earlier test may still run, without its hook since the reset: ours is
  // the one whose hook is in place.
  ASSERT_TRUE(sim::desktop().wait_until([] { return sim::windows().win_event_hook_count() == 1; }));
  const platform::ThreadId tracker = hooks::WINDOW_TRACKER_THREAD_ID.load();
  // The tracker must be waiting for messages before the foreground changes that it has to see.
  ASSERT_TRUE(sim::threads().wait_for_message_wait(tracker));
  const WindowHandle editor = program_window(R"(C:\Apps\Editor.exe)", "Editor");
  const WindowHandle notes = program_window(R"(C:\Apps\notes.exe)", "Notes");
  run("Window.OnActivated(info => Console.Log(info.title + ' ' + info.processName));");
  // One window at a time, because the handler reads whatever is in front when it runs. Changing
  // both first would log Notes twice.
  for (const WindowHandle w : {editor, notes}) {
    sim::windows().set_foreground(w);
    ASSERT_TRUE(sim::desktop().wait_idle());  // the tracker has handled the change
    // Shows that the change really came through the channel; the dispatch on the next line does by
    // hand what the forwarder does with it.
    ASSERT_TRUE(focus.try_recv().is_message());
    dispatch(ScriptEvent(FocusChanged{}));
  }
  EXPECT_EQ(messages(), (std::vector<std::string>{"Editor Editor.exe", "Notes notes.exe"}));
  // WM_QUIT ends the tracker's message loop. The wait for its exit keeps the thread from running
  // on while the fixture resets the desktop.
  sim::threads().post_thread_message(tracker, platform::WM_QUIT, 0, 0);
  ASSERT_TRUE(sim::threads().wait_for_exit(tracker));
}

}  // namespace
}  // namespace vornic::scripting
