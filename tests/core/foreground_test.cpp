// Bringing one of the system's own windows to the front on the simulated desktop.
#include "core/foreground.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"
#include "platform/threads.h"
#include "platform/windows.h"

namespace vornic::core {
namespace {

namespace sim = platform::sim;
using platform::WindowHandle;

class ForegroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    me_ = platform::threads().current_thread_id();
    own_ = platform::windows().create_window({"Quorvanel", false, {}});
    editor_ = sim::desktop().processes().add_process({"C:\\Tools\\editor.exe"});
    editor_window_ = sim::desktop().windows().add_window({editor_, 0, "Editor"});
  }
  void TearDown() override { sim::reset(); }

  static std::vector<std::string> functions() {
    std::vector<std::string> out;
    for (const auto& c : sim::desktop().windows().calls()) out.push_back(c.function);
    return out;
  }

  platform::ThreadId me_ = 0;
  WindowHandle own_;
  platform::ProcessId editor_ = 0;
  WindowHandle editor_window_;
};

TEST_F(ForegroundTest, BorrowsTheForegroundThreadsInputWhileAnotherProgramIsInFront) {
  // Maximised, then hidden (closed to the tray, say).
  platform::windows().show_window(own_, platform::SW_SHOWMAXIMIZED);
  platform::windows().show_window(own_, platform::SW_HIDE);
  sim::desktop().windows().set_foreground(editor_window_);
  const platform::ThreadId editor_thread = sim::desktop().processes().main_thread(editor_);
  sim::desktop().windows().clear_calls();

  force_foreground_native(own_);

  EXPECT_EQ(functions(), (std::vector<std::string>{"AttachThreadInput", "ShowWindow", "BringWindowToTop",
                                                   "SetForegroundWindow", "AttachThreadInput"}));
  auto calls = sim::desktop().windows().calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].thread_a, editor_thread);
  EXPECT_EQ(calls[0].thread_b, me_);
  EXPECT_EQ(calls[0].arg, 1);
  EXPECT_EQ(calls[1].arg, platform::SW_RESTORE);
  EXPECT_TRUE(calls[3].result);  // allowed while attached
  EXPECT_EQ(calls[4].thread_a, editor_thread);
  EXPECT_EQ(calls[4].arg, 0);
  EXPECT_FALSE(sim::desktop().windows().attached(editor_thread, me_));

  auto state = sim::desktop().windows().state(own_);
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(state.maximized);  // restored to its normal size
  EXPECT_EQ(platform::windows().get_foreground_window(), own_);
}

TEST_F(ForegroundTest, NoAttachWhenTheCallerIsInFrontOrNothingIs) {
  struct Case {
    const char* what;
    bool own_in_front;
  };
  for (const Case c : {Case{"own window in front", true}, Case{"nothing in front", false}}) {
    platform::windows().show_window(own_, platform::SW_MINIMIZE);
    if (c.own_in_front) {
      sim::desktop().windows().set_foreground(own_);
    } else {
      platform::windows().show_window(editor_window_, platform::SW_HIDE);
      ASSERT_FALSE(platform::windows().get_foreground_window()) << c.what;
    }
    sim::desktop().windows().clear_calls();
    force_foreground_native(own_);
    EXPECT_EQ(functions(), (std::vector<std::string>{"ShowWindow", "SetForegroundWindow"})) << c.what;
    EXPECT_FALSE(sim::desktop().windows().state(own_).minimized) << c.what;
    EXPECT_EQ(platform::windows().get_foreground_window(), own_) << c.what;
  }
}

}  // namespace
}  // namespace vornic::core
