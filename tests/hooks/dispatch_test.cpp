#include "hooks/dispatch.h"

#include <gtest/gtest.h>

#include "hooks/input_manager.h"
#include "platform/sim/desktop.h"
#include "platform/windows.h"

namespace vornic::hooks {
namespace {

namespace sim = platform::sim;

class OwnWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::desktop().reset(); }
  void TearDown() override {
    OWN_PROCESS_ID.store(0);
    sim::desktop().reset();
  }
};

TEST_F(OwnWindowTest, TrueOnlyWhenTheOwnProcessIsKnownAndItsWindowIsInFront) {
  const platform::ProcessId own = sim::desktop().processes().current_process_id();
  const platform::ProcessId other = sim::desktop().processes().add_process({"C:\\Windows\\notepad.exe"});
  const auto own_window = sim::windows().add_window({own, 0, "main"});
  const auto other_window = sim::windows().add_window({other, 0, "Notepad"});
  ASSERT_TRUE(own_window && other_window);

  struct Case {
    const char* label;
    platform::ProcessId recorded;
    platform::WindowHandle front;
    bool expected;
  };
  for (const Case& c : std::vector<Case>{
           {"own window in front", own, own_window, true},
           {"another program in front", own, other_window, false},
           {"own id not recorded yet", 0, own_window, false},
       }) {
    OWN_PROCESS_ID.store(c.recorded);
    sim::windows().set_foreground(c.front);
    EXPECT_EQ(own_window_in_foreground(), c.expected) << c.label;
  }
  OWN_PROCESS_ID.store(own);
  sim::windows().close(own_window);
  sim::windows().close(other_window);
  EXPECT_FALSE(own_window_in_foreground()) << "nothing in front";
}

}  // namespace
}  // namespace vornic::hooks
