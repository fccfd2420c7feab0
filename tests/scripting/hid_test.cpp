// The HID global: the device list as scripts see it, and raw handlers kept as given.
#include <gtest/gtest.h>

#include "hooks/raw_input.h"
#include "platform/sim/desktop.h"
#include "platform/sim/raw_input.h"
#include "platform/sim/registry.h"
#include "platform/windows.h"
#include "scripting/api/modules.h"
#include "scripting/js_test_support.h"

namespace vornic::scripting::api {
namespace {

namespace sim = platform::sim;
using js::testing::eval;

// Vendor and product are the same for each device made here, so devices differ by path, usage page
// and usage.
sim::SimRawDevice hid_device(std::string path, std::uint16_t page, std::uint16_t usage) {
  sim::SimRawDevice d;
  d.type = platform::RIM_TYPEHID;
  d.path = std::move(path);
  d.usage_page = page;
  d.usage = usage;
  d.vendor_id = 0x1234;
  d.product_id = 0x5678;
  return d;
}

// Installs the HID global alone, over simulated devices. The simulated desktop, the registry and
// the raw input tables outlive a single test, so they are reset before each one to keep earlier
// devices out of the list.
class HidGlobalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)sim::raw_input();
    sim::desktop().reset();
    sim::registry().reset();
    hooks::reset_raw_input_tables_for_tests();
  }
  void TearDown() override {
    // Raw input was registered for the window, so it is unregistered before the window is
    // destroyed. Tests that create no window leave the handle empty, hence the check.
    hooks::unregister_raw_input();
    hooks::reset_raw_input_tables_for_tests();
    if (window_) platform::windows().destroy_window(window_);
    sim::desktop().reset();
  }
  std::string js(const std::string& source) { return eval(ctx_.get(), source); }

  platform::WindowHandle window_{};
  js::Context ctx_;
  // The initializer already uses the context, so ctx_ must stay declared above this member.
  ScriptCallbacksPtr registry_ = [this] {
    auto r = std::make_shared<ScriptCallbacks>();
    install_hid(ctx_.get(), r);
    return r;
  }();
};

TEST_F(HidGlobalTest, NoDevicesGiveAnEmptyArray) {
  EXPECT_EQ(js("const d = HID.GetDevices(); Array.isArray(d) + ' ' + d.length"), "true 0");
}

TEST_F(HidGlobalTest, EachDeviceHasItsFourFieldsOnly) {
  sim::raw_input().add_device(hid_device(R"(\\?\HID#VID_1234&PID_5678&Col02#7&1a2b&0&0001#{a})", 0xFF00, 0x01));
  sim::raw_input().add_device(hid_device(R"(\\?\HID#VID_1234&PID_5678&Col03#7&1a2b&0&0002#{a})", 0xFF60, 0x61));
  window_ = platform::windows().create_window({"main", false, {}});
  // The devices are added before registration, and the list is read after it.
  ASSERT_TRUE(hooks::register_raw_input(window_).ok());
  const auto devices = hooks::list_hid_devices();
  ASSERT_EQ(devices.size(), 2u);

  std::string want = "[";
  for (const auto& d : devices) {
    nlohmann::json item = {
        {"path", d.path}, {"product_name", d.product_name}, {"usage_page", d.usage_page}, {"usage", d.usage}};
    // The text starts as "[", so a size above 1 means an item is already there and a comma is
    // needed.
    want += (want.size() > 1 ? "," : "") + item.dump();
  }
  want += "]";
  // JSON.stringify keeps the properties' creation order; nlohmann sorts them, so compare
  // each object's own key order separately.
  EXPECT_EQ(js("JSON.stringify(HID.GetDevices().map(d => Object.keys(d).join()))"),
            R"(["path,product_name,usage_page,usage","path,product_name,usage_page,usage"])");
  EXPECT_EQ(nlohmann::json::parse(js("JSON.stringify(HID.GetDevices())")), nlohmann::json::parse(want));
  // Each call builds new objects: writing 1 into one result leaves the next call's value at
  // 0xFF00, which is 65280.
  EXPECT_EQ(js("const a = HID.GetDevices(); a[0].usage_page = 1; HID.GetDevices()[0].usage_page"), "65280");
}

TEST_F(HidGlobalTest, RawHandlersAreKeptUncheckedAndStartTheEventFlow) {
  bool started = false;
  // The hook fires although neither value can be called, because registration does not look at
  // what it is given. A missing argument is stored as undefined, so two calls leave two entries.
  registry_->on_first_handler = [&] { started = true; };
  EXPECT_EQ(js("HID.OnRawEvent()"), "undefined");
  EXPECT_EQ(js("HID.OnRawEvent(5)"), "undefined");
  EXPECT_TRUE(started);
  ASSERT_EQ(registry_->hid_raw.size(), 2u);
  EXPECT_TRUE(JSValueIsUndefined(ctx_.get(), registry_->hid_raw[0].get()));
  EXPECT_TRUE(JSValueIsNumber(ctx_.get(), registry_->hid_raw[1].get()));
}

}  // namespace
}  // namespace vornic::scripting::api
