#include "shell/gtk/own_windows.h"

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processes.h"

namespace vornic::shell::gtk {
namespace {

using platform::WindowHandle;

// The shell's side: one window "main" with a made-up native handle.
class FakeOwn final : public OwnWindows {
 public:
  static constexpr std::uintptr_t kHandle = 0x5A5A000;
  std::optional<std::string> label_of(std::uintptr_t h) const override {
    return h == kHandle ? std::optional<std::string>("main") : std::nullopt;
  }
  bool show_command(const std::string& label, int command) override {
    calls.push_back(label + ":" + std::to_string(command));
    bool was = status.visible;
    status.visible = command != platform::SW_HIDE;
    return was;
  }
  void bring_forward(const std::string& label) override { calls.push_back(label + ":forward"); }
  std::optional<std::uintptr_t> focused_handle() const override {
    return status.focused ? std::optional<std::uintptr_t>(kHandle) : std::nullopt;
  }
  Result<WindowStatus> window_status(const std::string& label) const override {
    if (label != "main") return err("window " + label + " not found");
    return status;
  }
  WindowStatus status;
  std::vector<std::string> calls;
};

TEST(OwnWindowBridge, TheApplicationsWindowIsTheRealOne) {
  FakeOwn own;
  auto& sim = platform::windows();
  OwnWindowBridge bridge(sim, own, 4242);
  const WindowHandle mine{FakeOwn::kHandle};

  EXPECT_TRUE(bridge.is_window(mine));
  EXPECT_FALSE(bridge.show_window(mine, platform::SW_RESTORE));  // was hidden
  EXPECT_TRUE(bridge.is_window_visible(mine));
  EXPECT_TRUE(bridge.show_window(mine, platform::SW_HIDE));
  EXPECT_FALSE(bridge.is_window_visible(mine));
  own.status.minimized = true;
  own.status.maximized = true;
  EXPECT_TRUE(bridge.is_iconic(mine));
  EXPECT_TRUE(bridge.is_zoomed(mine));
  EXPECT_TRUE(bridge.set_foreground_window(mine));
  EXPECT_TRUE(bridge.bring_window_to_top(mine));
  EXPECT_FALSE(bridge.destroy_window(mine));  // the shell decides its windows' lives
  EXPECT_EQ(own.calls, (std::vector<std::string>{"main:9", "main:0", "main:forward", "main:forward"}));

  platform::ProcessId pid = 0;
  EXPECT_EQ(bridge.get_window_thread_process_id(mine, &pid), 4242u);
  EXPECT_EQ(pid, platform::processes().current_process_id());

  own.status.focused = true;
  own.status.visible = true;
  EXPECT_EQ(bridge.get_foreground_window(), mine);
  own.status.focused = false;
  EXPECT_EQ(bridge.get_foreground_window(), sim.get_foreground_window());
}

TEST(OwnWindowBridge, OtherWindowsStaySimulated) {
  FakeOwn own;
  auto& sim = platform::windows();
  OwnWindowBridge bridge(sim, own, 4242);
  const WindowHandle other = sim.create_window({"another program", true, nullptr});
  ASSERT_TRUE(other);
  EXPECT_TRUE(bridge.is_window(other));
  EXPECT_TRUE(bridge.is_window_visible(other));
  bridge.show_window(other, platform::SW_HIDE);
  EXPECT_FALSE(sim.is_window_visible(other));
  EXPECT_TRUE(own.calls.empty());
  EXPECT_TRUE(bridge.destroy_window(other));

  bridge.detach();
  EXPECT_FALSE(bridge.is_window(WindowHandle{FakeOwn::kHandle}));  // the simulated desktop has no such window
  EXPECT_FALSE(bridge.show_window(WindowHandle{FakeOwn::kHandle}, platform::SW_RESTORE));
  EXPECT_TRUE(own.calls.empty());
}

}  // namespace
}  // namespace vornic::shell::gtk
