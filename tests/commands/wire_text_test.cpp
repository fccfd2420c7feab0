// Replies the core writes itself reach the interface as written: the wire text is compared,
// not a parsed value (which would hide a change of member order).
#include <gtest/gtest.h>

#include "command_harness.h"
#include "hooks/raw_input.h"
#include "platform/sim/desktop.h"
#include "platform/sim/raw_input.h"
#include "platform/sim/registry.h"
#include "platform/windows.h"

namespace vornic::commands {
namespace {

namespace sim = platform::sim;
using shell::Json;
using testing::CommandApp;

class WireTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)sim::raw_input();
    sim::desktop().reset();
    sim::registry().reset();
    hooks::reset_raw_input_tables_for_tests();
  }
  void TearDown() override {
    hooks::reset_raw_input_tables_for_tests();
    sim::desktop().reset();
  }
  CommandApp app_;
};

TEST_F(WireTextTest, HidDeviceListKeepsTheRecordsMemberOrder) {
  EXPECT_EQ(app_.call("get_hid_devices").value_text(), "[]");

  sim::SimRawDevice pad;
  pad.type = platform::RIM_TYPEHID;
  pad.path = R"(\\?\HID#VID_1234&PID_5678#1)";
  pad.usage_page = 0xFF00;
  pad.usage = 0x01;
  pad.vendor_id = 0x1234;
  pad.product_id = 0x5678;
  pad.product = u"Pad";
  pad.manufacturer = u"Acme";
  sim::raw_input().add_device(pad);
  const auto window = platform::windows().create_window({"main", false, {}});
  ASSERT_TRUE(hooks::register_raw_input(window).ok());

  EXPECT_EQ(app_.call("get_hid_devices").value_text(),
            R"([{"path":"\\\\?\\HID#VID_1234&PID_5678#1","product_name":"Acme Pad","usage_page":65280,)"
            R"("usage":1,"vendor_id":4660,"product_id":22136}])");
  platform::windows().destroy_window(window);
}

// Bit 8 of the scan code is the extended-key bit of the name request; without it, a virtual
// key that only the extended key of that scan code has (an arrow, Home) still names that key.
TEST_F(WireTextTest, KeyNameTakesTheExtendedBitFromTheScanCodeOrTheVirtualKey) {
  struct Case {
    std::uint32_t scan;
    std::uint16_t vk;
    const char* name;
  };
  for (const Case& c : {Case{0x148, 38, "\"Up\""}, Case{0x48, 38, "\"Up\""}, Case{0x4B, 0x25, "\"Left\""},
                        Case{0x47, 0x24, "\"Home\""}, Case{0x48, 0x68, "\"Num 8\""}, Case{0x4B, 0x64, "\"Num 4\""},
                        Case{0x1C, 0x0D, "\"Enter\""}, Case{0x1E, 0x41, "\"A\""}}) {
    EXPECT_EQ(app_.call("get_key_name", Json{{"scanCode", c.scan}, {"virtualKey", c.vk}}).value_text(), c.name)
        << c.scan;
  }
}

}  // namespace
}  // namespace vornic::commands
