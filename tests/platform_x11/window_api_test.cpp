// The Window global on an X11 desktop: Xvfb with openbox and test windows of their own
// programs, found by title and program, brought to the front, moved, asked to close, and
// heard of when they come to the front.
#include <gtest/gtest.h>

#include <poll.h>

#include <functional>
#include <thread>

#include "hooks/channels.h"
#include "hooks/window_tracker.h"
#include "platform/linux/proc_processes.h"
#include "platform/processes.h"
#include "platform/sim/desktop.h"
#include "platform/windows.h"
#include "platform/x11/install.h"
#include "scripting/api/window_info.h"
#include "scripting/api_installer.h"
#include "scripting/event_loop.h"
#include "scripting/js_test_support.h"
#include "shell/headless/harness.h"
#include "x_session.h"

#include <X11/Xlib.h>

namespace vornic::scripting {
namespace {

using namespace std::chrono_literals;
using js::testing::eval;
using x11test::TestWindow;
namespace sim = platform::sim;

constexpr const char* kId = "2e4f6a8b-0c1d-4e3f-8a5b-7c9d0e1f2a3b";

std::string id_text(const TestWindow& w) { return std::to_string(w.id()); }

// Re-checks `done` whenever the window manager moves or changes a window (with a check
// every 100 ms besides), until it holds or `timeout` has passed.
bool until_display(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  Display* d = XOpenDisplay(x11test::session().display.c_str());
  if (!d) return false;
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask | PropertyChangeMask);
  XSync(d, False);
  const auto end = std::chrono::steady_clock::now() + timeout;
  bool held = false;
  while (!(held = done()) && std::chrono::steady_clock::now() < end) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (XPending(d) == 0) poll(&p, 1, 100);
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
    }
  }
  XCloseDisplay(d);
  return held;
}

class X11WindowApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SESSION();
    static platform::linux::ProcProcesses* processes = new platform::linux::ProcProcesses();
    platform::set_processes_backend(processes);
    const auto started = platform::x11::install(x11test::session().display, {});
    ASSERT_TRUE(started.running) << started.why;
    harness_.emplace(shell::Builder{});
    context_.emplace();
    registry_ = install_script_api(context_->get(), id_, logs_, harness_->app(), std::nullopt, std::nullopt,
                                   std::make_shared<UiSnapshot>(), token_);
    alpha_ = std::make_unique<TestWindow>("qv alpha \xE2\x9C\x93", "qv_alpha_prog");
    beta_ = std::make_unique<TestWindow>("qv beta", "qv_beta_prog");
  }
  void TearDown() override {
    registry_.reset();
    context_.reset();
    alpha_.reset();
    beta_.reset();
  }

  std::string run(const std::string& source) { return eval(context_->get(), source); }
  std::string bounds_of(const TestWindow& w) {
    return run("(() => { const [w] = Window.Find({}).filter(w => w.id === '" + id_text(w) +
               "'); return w ? [w.bounds.x, w.bounds.y, w.bounds.width, w.bounds.height].join() : 'gone'; })()");
  }

  // The program the backend answers for `window`.
  static pid_t program_of(unsigned long window) {
    platform::ProcessId pid = 0;
    platform::windows().get_window_thread_process_id(platform::WindowHandle{window}, &pid);
    return static_cast<pid_t>(pid);
  }

  std::optional<shell::headless::Harness> harness_;
  records::Uuid id_ = *records::Uuid::parse(kId);
  runtime::CancellationToken token_;
  std::shared_ptr<ScriptLogList> logs_ = std::make_shared<ScriptLogList>();
  std::optional<js::Context> context_;
  ScriptCallbacksPtr registry_;
  std::unique_ptr<TestWindow> alpha_;
  std::unique_ptr<TestWindow> beta_;
};

TEST_F(X11WindowApiTest, FindGivesTheManagersClientWindowsWithTheirTitlesAndPrograms) {
  EXPECT_EQ(run("JSON.stringify(Window.Find({title: '^qv alpha \\u2713$'}).map(w => [w.id, w.title, w.processName, "
                "w.pid]))"),
            "[[\"" + id_text(*alpha_) + "\",\"qv alpha \xE2\x9C\x93\",\"qv_alpha_prog\"," +
                std::to_string(alpha_->pid()) + "]]");
  EXPECT_EQ(run("Window.Find({process: 'QV_BETA'}).map(w => w.title).join('|')"), "qv beta");
  EXPECT_EQ(run("Window.Find({title: 'qv (', process: 'qv_'}).length"), "0");
  EXPECT_EQ(run("Window.Find({process: 'qv_'}).length"), "2");
}

TEST_F(X11WindowApiTest, FocusMakesAWindowTheActiveOne) {
  for (TestWindow* w : {beta_.get(), alpha_.get()}) {
    EXPECT_EQ(run("Window.Focus('" + id_text(*w) + "')"), "true");
    EXPECT_TRUE(w->wait_for("focus"));
    // The focus line may be the one of its map: the window manager says when it has it now.
    EXPECT_TRUE(until_display([&] { return run("Window.GetActive().id") == id_text(*w); }))
        << "the active window is " << run("Window.GetActive().id");
  }
}

TEST_F(X11WindowApiTest, MoveSetsTheOuterRectangleAndKeepsAnOmittedSize) {
  const std::string id = id_text(*alpha_);
  EXPECT_EQ(run("Window.Move('" + id + "', 40, 50, 320, 240)"), "true");
  EXPECT_TRUE(until_display([&] { return bounds_of(*alpha_) == "40,50,320,240"; })) << bounds_of(*alpha_);
  EXPECT_EQ(run("Window.Move('" + id + "', 100, 120)"), "true");
  EXPECT_TRUE(until_display([&] { return bounds_of(*alpha_) == "100,120,320,240"; })) << bounds_of(*alpha_);
}

TEST_F(X11WindowApiTest, CloseAsksTheProgramAndNothingElseIsAsked) {
  std::string stale;
  {
    TestWindow gone("qv gone", "qv_gone_prog");
    stale = id_text(gone);
  }
  ASSERT_TRUE(until_display([&] { return run("Window.Find({process: 'qv_gone'}).length") == "0"; }));
  for (const std::string& id : {std::string("0"), std::string("65535"), stale}) {
    EXPECT_EQ(run("Window.Close('" + id + "')"), "undefined") << id;
    EXPECT_EQ(run("Window.Focus('" + id + "')"), "false") << id;
    EXPECT_EQ(run("Window.Move('" + id + "', 0, 0, 10, 10)"), "false") << id;
  }
  EXPECT_EQ(run("Window.Close('" + id_text(*beta_) + "')"), "undefined");
  EXPECT_TRUE(beta_->wait_for("close"));
  // Alpha's own close, asked last, is its first: none of the calls above asked it.
  EXPECT_EQ(run("Window.Close('" + id_text(*alpha_) + "')"), "undefined");
  ASSERT_TRUE(alpha_->wait_for("close"));
  const auto lines = alpha_->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "close"), 1);
}

// The program of the window in front is kept from when it came to the front: it follows
// every change of front, back to a window seen before too, and never answers for another window.
TEST_F(X11WindowApiTest, TheProgramOfAWindowFollowsTheFront) {
  auto& windows = platform::windows();
  for (auto [front, other] : {std::pair{alpha_.get(), beta_.get()}, std::pair{beta_.get(), alpha_.get()},
                              std::pair{alpha_.get(), beta_.get()}}) {
    ASSERT_TRUE(front->activate());
    ASSERT_TRUE(until_display([&] { return windows.get_foreground_window().value == front->id(); }));
    EXPECT_EQ(program_of(windows.get_foreground_window().value), front->pid()) << front->program();
    EXPECT_EQ(program_of(other->id()), other->pid()) << other->program();
  }
}

// A window that closes while in front leaves its id free, and the server usually gives it to
// the first window of the next program that connects: that window is answered for by its own
// program at once, before the tracker has heard of the change.
TEST_F(X11WindowApiTest, AWindowUnderAClosedWindowsIdIsAnsweredForByItsOwnProgram) {
  auto& windows = platform::windows();
  unsigned long closed = 0;
  {
    TestWindow first("qv first", "qv_first_prog");
    ASSERT_TRUE(first.activate());
    ASSERT_TRUE(until_display([&] { return windows.get_foreground_window().value == first.id(); }));
    ASSERT_EQ(program_of(first.id()), first.pid());
    closed = first.id();
  }
  TestWindow next("qv next", "qv_next_prog");
  EXPECT_EQ(program_of(next.id()), next.pid()) << (next.id() == closed ? "the closed window's id" : "a new id");
  ASSERT_TRUE(next.activate());
  ASSERT_TRUE(until_display([&] { return windows.get_foreground_window().value == next.id(); }));
  EXPECT_EQ(program_of(next.id()), next.pid());
}

TEST_F(X11WindowApiTest, OnActivatedHearsOfTheWindowThatCameToTheFront) {
  auto focus = hooks::subscribe_focus();
  ASSERT_TRUE(hooks::start_window_tracker());
  ASSERT_TRUE(sim::desktop().wait_until([] { return hooks::WINDOW_TRACKER_THREAD_ID.load() != 0; }));
  const platform::ThreadId tracker = hooks::WINDOW_TRACKER_THREAD_ID.load();
  ASSERT_TRUE(sim::threads().wait_for_message_wait(tracker));
  run("Window.OnActivated(w => Console.Log(w.title + ' ' + w.processName));");
  // Which new window the manager focused is its own affair: start from a known front.
  ASSERT_EQ(run("Window.Focus('" + id_text(*beta_) + "')"), "true");
  for (TestWindow* w : {alpha_.get(), beta_.get()}) {
    ASSERT_TRUE(w->activate());
    // The tracker tells the channel of the program in front (the script's forwarder's part).
    bool heard = false;
    ASSERT_TRUE(until_display([&] {
      while (focus.try_recv().is_message()) heard = true;
      return heard && platform::windows().get_foreground_window().value == w->id();
    }));
    ScriptDispatchState state;
    dispatch_script_event(context_->get(), ScriptEvent(FocusChanged{}), registry_, state, *logs_, harness_->app(), id_);
  }
  std::vector<std::string> messages;
  for (const auto& e : (*lock_unless_poisoned(*logs_))->entries()) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"qv alpha \xE2\x9C\x93 qv_alpha_prog", "qv beta qv_beta_prog"}));
  sim::threads().post_thread_message(tracker, platform::WM_QUIT, 0, 0);
  EXPECT_TRUE(sim::threads().wait_for_exit(tracker));
}

}  // namespace
}  // namespace vornic::scripting
