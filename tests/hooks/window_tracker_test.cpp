// The window tracker on the simulated desktop: which foreground changes become paths on the
// focus channel, and its end on WM_QUIT.
#include "hooks/window_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hooks/channels.h"
#include "platform/sim/desktop.h"
#include "shell/log.h"

namespace vornic::hooks {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;

// Runs the real tracker thread against the simulated desktop. The test changes the foreground
// window, the tracker looks up the program's path on its own thread, and the path arrives at
// focus_.
class WindowTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    // Subscribing before the thread starts means no path can be missed.
    focus_ = subscribe_focus();
    ASSERT_TRUE(start_window_tracker());
    // Starting returns before the thread is ready. The test first waits for its id to be
    // published, then for the thread to block waiting for messages; before that, a foreground
    // change or WM_QUIT could come too early.
    ASSERT_TRUE(sim::desktop().wait_until([] { return WINDOW_TRACKER_THREAD_ID.load() != 0; }));
    tracker_ = WINDOW_TRACKER_THREAD_ID.load();
    ASSERT_TRUE(sim::desktop().threads().wait_for_message_wait(tracker_));
  }
  void TearDown() override {
    // A test that has already stopped the tracker leaves the id at 0, and there is then nothing to
    // quit.
    if (WINDOW_TRACKER_THREAD_ID.load() != 0) quit();
    sim::reset();
  }
  void quit() {
    // Uses the saved id, because the tracker clears the global one when it ends.
    sim::desktop().threads().post_thread_message(tracker_, platform::WM_QUIT, 0, 0);
    ASSERT_TRUE(sim::desktop().threads().wait_for_exit(tracker_));
  }
  // Each call adds a new process with its own window, so bringing it to the front is a real
  // change.
  platform::WindowHandle program(const std::string& path) {
    auto pid = sim::desktop().processes().add_process({path, std::nullopt, 0, 0});
    return sim::desktop().windows().add_window({pid, 0, "w", true, false, false});
  }
  // Waits for the desktop to go idle first. The tracker sends from another thread, so without the
  // wait a check for no paths could pass simply by looking too early.
  std::vector<std::string> received() {
    EXPECT_TRUE(sim::desktop().wait_idle());
    std::vector<std::string> out;
    for (;;) {
      auto r = focus_.try_recv();
      if (!r.is_message()) break;
      out.push_back(r.value());
    }
    return out;
  }

  Receiver<std::string> focus_;
  platform::ThreadId tracker_ = 0;
};

TEST_F(WindowTrackerTest, ForegroundChangesSendTheFullImagePath) {
  struct Case {
    std::string path;
    bool sent;
  };
  // The last row shows that Explorer.EXE is searched for anywhere in the path: a folder named
  // Explorer.EXE.backup is enough to drop run.exe.
  const Case cases[] = {
      {R"(C:\Windows\System32\notepad.exe)", true},
      {R"(C:\Windows\Explorer.EXE)", false},  // the shell itself is dropped
      {R"(C:\Windows\explorer.exe)", true},   // the test is case-sensitive
      {R"(D:\Tools\Explorer.EXE.backup\run.exe)", false},
  };
  for (const auto& c : cases) {
    auto window = program(c.path);
    sim::desktop().windows().set_foreground(window);
    auto paths = received();
    EXPECT_EQ(paths, c.sent ? std::vector<std::string>{c.path} : std::vector<std::string>{}) << c.path;
  }
}

TEST_F(WindowTrackerTest, RestoreSendsForTheMinimizeEndAndTheForegroundChange) {
  auto window = program(R"(C:\Apps\editor.exe)");
  sim::desktop().windows().set_foreground(window);
  sim::desktop().windows().minimize(window);
  (void)received();
  // Restoring raises two events and each sends the path. Repeats are not merged, so the same path
  // is expected twice.
  sim::desktop().windows().restore(window);
  auto paths = received();
  EXPECT_EQ(paths, (std::vector<std::string>{R"(C:\Apps\editor.exe)", R"(C:\Apps\editor.exe)"}));
}

TEST_F(WindowTrackerTest, ProcessThatCannotBeOpenedOrReadSendsNothing) {
  auto pid = sim::desktop().processes().add_process({R"(C:\Secure\a.exe)", std::nullopt, 0, 0});
  auto window = sim::desktop().windows().add_window({pid, 0, "w", true, false, false});
  sim::desktop().processes().fail_open(pid);
  sim::desktop().windows().set_foreground(window);
  EXPECT_TRUE(received().empty());
  sim::desktop().processes().fail_open(pid, 0);
  sim::desktop().processes().open_gives_invalid_value(pid);
  sim::desktop().processes().fail_open(pid);
  // Another program takes the foreground in between, so that returning to the first window counts
  // as a change again.
  sim::desktop().windows().set_foreground(program(R"(C:\x.exe)"));
  (void)received();
  sim::desktop().windows().set_foreground(window);
  EXPECT_TRUE(received().empty());
  // Neither the failed lookups nor the successful one may leave a process handle open.
  EXPECT_EQ(sim::desktop().processes().open_handle_count(), 0u);
}

// A window whose program nobody can name (an X client over the network) sends no path, so
// the default profile serves it instead of the last program's staying on.
TEST_F(WindowTrackerTest, AWindowWithoutAProgramSendsNoPath) {
  sim::desktop().windows().set_foreground(program(R"(C:\Apps\editor.exe)"));
  (void)received();
  // Process id 0 stands for a window with no known program. One message still arrives, unlike for
  // a process that cannot be opened, which sends nothing.
  sim::desktop().windows().set_foreground(sim::desktop().windows().add_window({0, 0, "w", true, false, false}));
  EXPECT_EQ(received(), std::vector<std::string>{""});
}

TEST_F(WindowTrackerTest, QuitRemovesTheHookAndClearsTheThreadId) {
  log::CaptureSink sink;
  quit();
  EXPECT_EQ(WINDOW_TRACKER_THREAD_ID.load(), 0u);
  EXPECT_EQ(sim::desktop().windows().win_event_hook_count(), 0u);
  EXPECT_EQ(sink.matching("Window tracker hook removed").size(), 1u);
  // With the hook gone, a foreground change has nobody to report it.
  sim::desktop().windows().set_foreground(program(R"(C:\late.exe)"));
  EXPECT_TRUE(received().empty());
}

// Does not use the fixture, whose SetUp requires a tracker that starts properly.
TEST(WindowTrackerFailureTest, HookFailureEndsTheThreadAndSpawnFailureIsReported) {
  sim::reset();
  log::CaptureSink sink;
  sim::desktop().windows().fail_win_event_hook();
  // Starting succeeds even though the hook will fail, because the hook is set on the new thread.
  // The failure shows only in the log and in the id going back to 0.
  ASSERT_TRUE(start_window_tracker());
  ASSERT_TRUE(sim::desktop().wait_until([&] { return !sink.matching("Failed to set win event hook").empty(); }));
  ASSERT_TRUE(sim::desktop().wait_until([] { return WINDOW_TRACKER_THREAD_ID.load() == 0; }));

  sim::desktop().threads().fail_spawn();
  auto started = start_window_tracker();
  ASSERT_FALSE(started);
  // Only the start of the message is compared; rfind with position 0 is a starts-with test.
  EXPECT_EQ(started.error().rfind("Failed to spawn window tracker thread: ", 0), 0u) << started.error();
  sim::reset();
}

}  // namespace
}  // namespace vornic::hooks
