#include "platform/windows.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "platform/error.h"
#include "platform/processes.h"
#include "platform/test_loop_thread.h"

namespace vornic::platform {
namespace {

using testing::LoopThread;
using testing::SimTest;

struct Event {
  ThreadId delivered_on;
  std::uint32_t event;
  WindowHandle window;
  ThreadId event_thread;
};

class EventLog {
 public:
  WinEventProc proc() {
    return
        [this](HookHandle, std::uint32_t event, WindowHandle w, std::int32_t, std::int32_t, ThreadId t, std::uint32_t) {
          std::lock_guard g(mu_);
          events_.push_back({threads().current_thread_id(), event, w, t});
        };
  }
  std::vector<Event> events() {
    std::lock_guard g(mu_);
    return events_;
  }
  std::vector<std::uint32_t> kinds() {
    std::vector<std::uint32_t> v;
    for (const auto& e : events()) v.push_back(e.event);
    return v;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

class WindowsTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    editor_ = sim().processes().add_process({"C:\\Tools\\editor.exe"});
    game_ = sim().processes().add_process({"D:\\Games\\game.exe"});
    editor_window_ = sim().windows().add_window({editor_, 0, "Editor"});
    game_window_ = sim().windows().add_window({game_, 0, "Game"});
  }
  std::unique_ptr<LoopThread> tracker(EventLog& log, std::uint32_t flags = WINEVENT_OUTOFCONTEXT) {
    return std::make_unique<LoopThread>(
        [&log, flags] {
          EXPECT_NE(
              windows().set_win_event_hook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_MINIMIZEEND, log.proc(), 0, 0, flags),
              0u);
        },
        "window-tracker");
  }
  ProcessId editor_ = 0, game_ = 0;
  WindowHandle editor_window_, game_window_;
};

TEST_F(WindowsTest, ForegroundChangesReachTheHookOnItsThreadOncePerChange) {
  EventLog log;
  auto t = tracker(log);
  sim().windows().set_foreground(editor_window_);
  sim().windows().set_foreground(editor_window_);  // no change, no event
  sim().windows().set_foreground(game_window_);
  ASSERT_TRUE(sim().wait_idle());
  auto ev = log.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].window, editor_window_);
  EXPECT_EQ(ev[1].window, game_window_);
  for (const auto& e : ev) {
    EXPECT_EQ(e.event, EVENT_SYSTEM_FOREGROUND);
    EXPECT_EQ(e.delivered_on, t->id());
  }
  EXPECT_EQ(ev[1].event_thread, sim().processes().main_thread(game_));
  EXPECT_EQ(windows().get_foreground_window(), game_window_);
}

TEST_F(WindowsTest, RestoringAMinimizedWindowGivesMinimizeEndThenForeground) {
  EventLog log;
  sim().windows().set_foreground(game_window_);
  auto t = tracker(log);
  sim().windows().minimize(editor_window_);
  sim().windows().restore(editor_window_);
  ASSERT_TRUE(sim().wait_idle());
  EXPECT_EQ(log.kinds(), (std::vector<std::uint32_t>{EVENT_SYSTEM_MINIMIZESTART, EVENT_SYSTEM_MINIMIZEEND,
                                                     EVENT_SYSTEM_FOREGROUND}));
}

TEST_F(WindowsTest, HookFiltersByRangeAndOwnProcess) {
  EventLog narrow, skip_own;
  LoopThread a([&] {
    windows().set_win_event_hook(EVENT_SYSTEM_MINIMIZEEND, EVENT_SYSTEM_MINIMIZEEND, narrow.proc(), 0, 0, 0);
  });
  LoopThread b([&] {
    windows().set_win_event_hook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, skip_own.proc(), 0, 0,
                                 WINEVENT_SKIPOWNPROCESS);
  });
  const WindowHandle own = windows().create_window({"Quorvanel", true});
  sim().windows().set_foreground(editor_window_);
  sim().windows().set_foreground(own);
  sim().windows().minimize(editor_window_);
  sim().windows().restore(editor_window_);
  ASSERT_TRUE(sim().wait_idle());
  EXPECT_EQ(narrow.kinds(), (std::vector<std::uint32_t>{EVENT_SYSTEM_MINIMIZEEND}));
  auto ev = skip_own.events();
  ASSERT_EQ(ev.size(), 2u);  // editor, editor again; never the own window
  EXPECT_EQ(ev[0].window, editor_window_);
  EXPECT_EQ(ev[1].window, editor_window_);
}

TEST_F(WindowsTest, UnhookedOrEndedTrackerGetsNoMoreEvents) {
  EventLog log;
  HookHandle h = 0;
  LoopThread t(
      [&] { h = windows().set_win_event_hook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, log.proc(), 0, 0, 0); });
  sim().windows().set_foreground(editor_window_);
  ASSERT_TRUE(sim().wait_idle());
  EXPECT_TRUE(windows().unhook_win_event(h));
  EXPECT_FALSE(windows().unhook_win_event(h));
  sim().windows().set_foreground(game_window_);
  ASSERT_TRUE(sim().wait_idle());
  EXPECT_EQ(log.events().size(), 1u);

  EventLog log2;
  auto t2 = tracker(log2);
  EXPECT_EQ(sim().windows().win_event_hook_count(), 1u);
  t2->quit();
  EXPECT_EQ(sim().windows().win_event_hook_count(), 0u);
  sim().windows().set_foreground(editor_window_);
  ASSERT_TRUE(sim().wait_idle());
  EXPECT_TRUE(log2.events().empty());
}

TEST_F(WindowsTest, WinEventHookFailureGivesZero) {
  sim().windows().fail_win_event_hook(1);
  EventLog log;
  EXPECT_EQ(windows().set_win_event_hook(3, 0x17, log.proc(), 0, 0, 0), 0u);
  EXPECT_NE(windows().set_win_event_hook(3, 0x17, log.proc(), 0, 0, 0), 0u);
  EXPECT_EQ(windows().set_win_event_hook(0x17, 3, log.proc(), 0, 0, 0), 0u);  // empty range
}

TEST_F(WindowsTest, WindowOwnersAreReported) {
  ProcessId pid = 1;
  EXPECT_EQ(windows().get_window_thread_process_id(game_window_, &pid), sim().processes().main_thread(game_));
  EXPECT_EQ(pid, game_);
  const WindowHandle own = windows().create_window({"Quorvanel"});
  EXPECT_EQ(windows().get_window_thread_process_id(own, &pid), threads().current_thread_id());
  EXPECT_EQ(pid, processes().current_process_id());
  EXPECT_EQ(windows().get_window_thread_process_id(WindowHandle{0xBAD}, &pid), 0u);
  EXPECT_EQ(pid, 0u);
  EXPECT_EQ(windows().get_window_thread_process_id(WindowHandle{}, nullptr), 0u);
}

// The sequence that brings the system's window forward over another program's.
TEST_F(WindowsTest, ForegroundIsRefusedUntilInputIsAttachedToTheForegroundThread) {
  const WindowHandle own = windows().create_window({"Quorvanel", false});
  sim().windows().set_foreground(game_window_);
  EXPECT_FALSE(windows().set_foreground_window(own));
  EXPECT_EQ(windows().get_foreground_window(), game_window_);

  const ThreadId me = threads().current_thread_id();
  const ThreadId fg = windows().get_window_thread_process_id(windows().get_foreground_window(), nullptr);
  sim().windows().clear_calls();
  EXPECT_TRUE(windows().attach_thread_input(fg, me, true));
  EXPECT_FALSE(windows().show_window(own, SW_RESTORE));
  EXPECT_TRUE(windows().bring_window_to_top(own));
  EXPECT_TRUE(windows().set_foreground_window(own));
  EXPECT_TRUE(windows().attach_thread_input(fg, me, false));
  EXPECT_EQ(windows().get_foreground_window(), own);
  EXPECT_TRUE(windows().is_window_visible(own));
  EXPECT_FALSE(sim().windows().attached(fg, me));

  auto calls = sim().windows().calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].function, "AttachThreadInput");
  EXPECT_EQ(calls[0].thread_a, fg);
  EXPECT_EQ(calls[0].thread_b, me);
  EXPECT_EQ(calls[0].arg, 1);
  EXPECT_EQ(calls[1].function, "ShowWindow");
  EXPECT_EQ(calls[1].arg, SW_RESTORE);
  EXPECT_EQ(calls[2].function, "BringWindowToTop");
  EXPECT_EQ(calls[3].function, "SetForegroundWindow");
  EXPECT_TRUE(calls[3].result);
  EXPECT_EQ(calls[4].arg, 0);
  for (const auto& c : calls) EXPECT_EQ(c.caller, me);
}

TEST_F(WindowsTest, OwnProcessInFrontOrNothingInFrontAllowsForeground) {
  const WindowHandle a = windows().create_window({"a", true});
  const WindowHandle b = windows().create_window({"b", true});
  EXPECT_TRUE(windows().set_foreground_window(a));  // nothing in front
  EXPECT_TRUE(windows().set_foreground_window(b));  // own process in front
  sim().windows().set_foreground(editor_window_);
  sim().windows().set_foreground_lock(false);
  EXPECT_TRUE(windows().set_foreground_window(a));
}

TEST_F(WindowsTest, AttachThreadInputRejectsBadPairs) {
  const ThreadId me = threads().current_thread_id();
  EXPECT_FALSE(windows().attach_thread_input(me, me, true));
  EXPECT_FALSE(windows().attach_thread_input(me, 0xFFFFFF00u, true));
  EXPECT_FALSE(windows().attach_thread_input(sim().processes().main_thread(game_), me, false));  // never attached
}

TEST_F(WindowsTest, ShowWindowStates) {
  struct Start {
    bool visible, minimized, maximized;
  };
  struct Case {
    const char* name;
    Start start;
    int command;
    bool was_visible;
    Start end;
  };
  const Case cases[] = {
      {"restore maximized", {true, false, true}, SW_RESTORE, true, {true, false, false}},
      {"restore hidden", {false, false, false}, SW_RESTORE, false, {true, false, false}},
      {"restore minimized", {true, true, false}, SW_RESTORE, true, {true, false, false}},
      {"restore minimized from maximized", {true, true, true}, SW_RESTORE, true, {true, false, true}},
      {"hide", {true, false, false}, SW_HIDE, true, {false, false, false}},
      {"minimize", {true, false, false}, SW_MINIMIZE, true, {true, true, false}},
      {"maximize", {true, false, false}, SW_SHOWMAXIMIZED, true, {true, false, true}},
      {"maximize minimized", {true, true, false}, SW_SHOWMAXIMIZED, true, {true, false, true}},
      {"show hidden", {false, false, false}, SW_SHOW, false, {true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowHandle w = windows().create_window({"w", c.start.visible});
    if (c.start.maximized) windows().show_window(w, SW_SHOWMAXIMIZED);
    if (c.start.minimized) windows().show_window(w, SW_MINIMIZE);
    if (!c.start.visible) windows().show_window(w, SW_HIDE);
    EXPECT_EQ(windows().show_window(w, c.command), c.was_visible);
    EXPECT_EQ(windows().is_window_visible(w), c.end.visible);
    EXPECT_EQ(windows().is_iconic(w), c.end.minimized);
    EXPECT_EQ(windows().is_zoomed(w), c.end.maximized);
    EXPECT_TRUE(windows().destroy_window(w));
  }
}

TEST_F(WindowsTest, HidingOrMinimizingTheForegroundWindowPassesTheForegroundOn) {
  const WindowHandle own = windows().create_window({"Quorvanel", true});
  sim().windows().set_foreground(game_window_);
  sim().windows().set_foreground(own);
  windows().show_window(own, SW_HIDE);
  EXPECT_EQ(windows().get_foreground_window(), game_window_);
  sim().windows().minimize(game_window_);
  EXPECT_EQ(windows().get_foreground_window(), editor_window_);
  sim().windows().close(editor_window_);
  EXPECT_EQ(windows().get_foreground_window(), WindowHandle{});
  EXPECT_FALSE(windows().is_window(editor_window_));
}

TEST_F(WindowsTest, EndingAProgramTakesItsWindowsAway) {
  sim().windows().set_foreground(game_window_);
  sim().processes().remove_process(game_);
  EXPECT_FALSE(windows().is_window(game_window_));
  EXPECT_EQ(windows().get_foreground_window(), editor_window_);
}

// Subclass procedures: plain functions, told apart by (procedure, id).
std::vector<std::string>* g_trace = nullptr;

LResult base_noted(std::uint32_t msg) {
  g_trace->push_back("base " + std::to_string(msg));
  return 5;
}

LResult first_subclass(WindowHandle w, std::uint32_t msg, WParam wp, LParam lp, std::uintptr_t id, std::uintptr_t ref) {
  g_trace->push_back("first " + std::to_string(msg) + " id " + std::to_string(id) + " ref " + std::to_string(ref));
  if (msg == WM_NCDESTROY) windows().remove_window_subclass(w, &first_subclass, id);
  return windows().def_subclass_proc(w, msg, wp, lp) + 1;
}

LResult second_subclass(WindowHandle w, std::uint32_t msg, WParam wp, LParam lp, std::uintptr_t, std::uintptr_t) {
  g_trace->push_back("second " + std::to_string(msg));
  return windows().def_subclass_proc(w, msg, wp, lp) + 10;
}

TEST_F(WindowsTest, SubclassesRunMostRecentFirstDownToTheWindowProcedure) {
  std::vector<std::string> trace;
  g_trace = &trace;
  const WindowHandle w = windows().create_window(
      {"main", false, [](WindowHandle, std::uint32_t m, WParam, LParam) { return base_noted(m); }});
  ASSERT_TRUE(windows().set_window_subclass(w, &second_subclass, 2, 0));
  ASSERT_TRUE(windows().set_window_subclass(w, &first_subclass, 1, 0));
  ASSERT_TRUE(windows().set_window_subclass(w, &first_subclass, 1, 42));  // same pair: new ref data only
  EXPECT_EQ(sim().windows().state(w).subclasses, 2u);

  ASSERT_TRUE(windows().post_message(w, WM_INPUT, 0, 0x1234));
  Message m;
  ASSERT_EQ(threads().get_message(m), 1);
  EXPECT_EQ(m.window, w);
  EXPECT_EQ(m.lparam, 0x1234);
  EXPECT_EQ(threads().dispatch_message(m), 16);
  EXPECT_EQ(trace, (std::vector<std::string>{"first 255 id 1 ref 42", "second 255", "base 255"}));

  trace.clear();
  ASSERT_TRUE(windows().destroy_window(w));
  EXPECT_EQ(trace, (std::vector<std::string>{"first 2 id 1 ref 42", "second 2", "base 2", "first 130 id 1 ref 42",
                                             "second 130", "base 130"}));
  EXPECT_FALSE(windows().is_window(w));
  g_trace = nullptr;
}

TEST_F(WindowsTest, SendMessageRunsOnTheOwningThread) {
  std::promise<WindowHandle> made;
  std::atomic<ThreadId> ran_on{0};
  LoopThread owner([&] {
    made.set_value(windows().create_window({"w", false, [&](WindowHandle, std::uint32_t, WParam wp, LParam) -> LResult {
                                              ran_on = threads().current_thread_id();
                                              return static_cast<LResult>(wp * 2);
                                            }}));
  });
  const WindowHandle w = made.get_future().get();
  EXPECT_EQ(windows().send_message(w, WM_USER, 21, 0), 42);
  EXPECT_EQ(ran_on.load(), owner.id());
  EXPECT_FALSE(windows().destroy_window(w));  // another thread's window
  EXPECT_EQ(last_error(), error_code::kAccessDenied);
}

TEST_F(WindowsTest, MessagesToAProgramsWindowAreRecorded) {
  EXPECT_EQ(windows().send_message(game_window_, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(windows().post_message(game_window_, WM_USER, 3, 4));
  auto msgs = sim().windows().messages_of(game_window_);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].message, WM_CLOSE);
  EXPECT_EQ(msgs[1].wparam, 3u);
  EXPECT_FALSE(windows().post_message(WindowHandle{0xBAD}, WM_USER, 0, 0));
}

}  // namespace
}  // namespace vornic::platform
