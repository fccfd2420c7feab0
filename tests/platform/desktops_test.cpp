#include "platform/desktops.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/test_loop_thread.h"

namespace vornic::platform {
namespace {

using testing::SimTest;

class DesktopsTest : public SimTest {
 protected:
  static std::optional<std::u16string> name_of(DesktopHandle d) {
    std::array<char16_t, 128> buf{};
    std::uint32_t needed = 0;
    if (!desktops().get_desktop_name(d, buf, 256, &needed)) return std::nullopt;
    return std::u16string(buf.data(), needed / 2 - 1);
  }
  static std::optional<std::u16string> input_desktop() {
    const DesktopHandle d = desktops().open_input_desktop(0, false, DESKTOP_READOBJECTS);
    if (!d) return std::nullopt;
    auto n = name_of(d);
    EXPECT_TRUE(desktops().close_desktop(d));
    return n;
  }
};

TEST_F(DesktopsTest, ThreadAndInputDesktopStartAsDefault) {
  const DesktopHandle mine = desktops().get_thread_desktop(threads().current_thread_id());
  ASSERT_NE(mine, 0u);
  EXPECT_EQ(name_of(mine), u"Default");
  EXPECT_EQ(input_desktop(), u"Default");
  EXPECT_EQ(sim().desktops().open_handle_count(), 0u);
}

TEST_F(DesktopsTest, InputDesktopSwitchesAndCanBeUnreadable) {
  sim().desktops().set_input_desktop("Winlogon");
  EXPECT_EQ(input_desktop(), u"Winlogon");
  sim().desktops().make_input_desktop_unreadable();
  set_last_error(0);
  EXPECT_EQ(desktops().open_input_desktop(0, false, DESKTOP_READOBJECTS), 0u);
  EXPECT_EQ(last_error(), error_code::kAccessDenied);
  sim().desktops().set_input_desktop("Default");
  EXPECT_EQ(input_desktop(), u"Default");
  EXPECT_EQ(sim().desktops().open_input_desktop_calls(), 3u);
}

TEST_F(DesktopsTest, NameThatDoesNotFitReportsTheSizeNeeded) {
  sim().desktops().set_input_desktop(std::string(130, 'x'));
  const DesktopHandle d = desktops().open_input_desktop(0, false, DESKTOP_READOBJECTS);
  ASSERT_NE(d, 0u);
  std::array<char16_t, 128> buf{};
  std::uint32_t needed = 0;
  EXPECT_FALSE(desktops().get_desktop_name(d, buf, 256, &needed));
  EXPECT_EQ(last_error(), error_code::kInsufficientBuffer);
  EXPECT_EQ(needed, 262u);
  EXPECT_TRUE(desktops().close_desktop(d));
  EXPECT_FALSE(desktops().close_desktop(d));
}

TEST_F(DesktopsTest, ThreadDesktopAndNameQueriesCanFail) {
  sim().desktops().fail_thread_desktop(true);
  EXPECT_EQ(desktops().get_thread_desktop(threads().current_thread_id()), 0u);
  sim().desktops().fail_thread_desktop(false);
  EXPECT_EQ(desktops().get_thread_desktop(0xFFFFFF00u), 0u);
  const DesktopHandle mine = desktops().get_thread_desktop(threads().current_thread_id());
  sim().desktops().fail_desktop_name(true);
  EXPECT_EQ(name_of(mine), std::nullopt);
  EXPECT_EQ(name_of(0x12345), std::nullopt);
}

}  // namespace
}  // namespace vornic::platform
