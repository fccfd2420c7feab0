// HID devices through hidraw, on a sysfs tree and a device folder of the test's own with FIFOs
// for device files: what the raw-input side lists and names, which reports reach the HID
// channel, and devices that go away, come later or cannot be read.
#include "platform/linux/hidraw.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "hooks/channels.h"
#include "hooks/raw_input.h"
#include "platform/hid.h"
#include "platform/raw_input.h"
#include "platform/sim/desktop.h"
#include "platform/sim/raw_input.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "platform_linux/hid_fake_tree.h"

namespace vornic::platform::linux {
namespace {

using testing::eventually;
using testing::FakeHidTree;
namespace sim = platform::sim;

constexpr const char* kVendorShort = "hid:0003:046D:C547:usb-0000:00:14.0-2/input2&col01";
constexpr const char* kVendorLong = "hid:0003:046D:C547:usb-0000:00:14.0-2/input2&col02";

TEST(HidrawEnumeration, NodesCollectionsAndStablePaths) {
  FakeHidTree tree;
  tree.add(testing::vendor_receiver("hidraw3"));
  tree.add(testing::keyboard_receiver("hidraw10"));
  tree.add(testing::keyboard_receiver("hidraw2"));  // the same port twice: told apart by node
  const auto nodes = enumerate_hidraw(tree.sys(), tree.dev());
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].node, "hidraw2");  // in the order the kernel numbered them
  EXPECT_EQ(nodes[1].node, "hidraw3");
  EXPECT_EQ(nodes[2].node, "hidraw10");
  const auto& v = nodes[1];
  EXPECT_EQ(v.device_file, tree.dev() / "hidraw3");
  EXPECT_EQ(v.bus, 0x0003);
  EXPECT_EQ(v.vendor_id, 0x046D);
  EXPECT_EQ(v.product_id, 0xC547);
  EXPECT_EQ(v.product, "USB Receiver");
  EXPECT_EQ(v.manufacturer, "Logitech");
  ASSERT_EQ(v.descriptor.collections.size(), 2u);
  EXPECT_EQ(hidraw_device_path(v, 0), kVendorShort);
  EXPECT_EQ(hidraw_device_path(v, 1), kVendorLong);
}

class HidrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)sim::raw_input();
    sim::desktop().reset();
    hooks::reset_raw_input_tables_for_tests();
    hooks::set_ignored_hid_devices({});
    backend_ = std::make_unique<HidrawDevices>(HidrawRoots{tree_.sys(), tree_.dev()}, platform::raw_input(),
                                               platform::hid(), [this](bool warning, const std::string& text) {
                                                 std::lock_guard lk(mu_);
                                                 said_.push_back((warning ? "warn: " : "info: ") + text);
                                               });
    platform::set_raw_input_backend(backend_.get());
    platform::set_hid_backend(backend_.get());
    window_ = platform::windows().create_window({"main", false, {}});
    hids_ = hooks::subscribe_hid();
  }
  void TearDown() override {
    hooks::unregister_raw_input();
    backend_->stop();
    platform::set_raw_input_backend(nullptr);
    platform::set_hid_backend(nullptr);
    platform::windows().destroy_window(window_);
    sim::desktop().reset();
  }

  // The main thread's turn at the WM_INPUT the reader posted.
  void pump() {
    platform::Message m;
    while (platform::threads().peek_message(m, true))
      if (m.message == platform::WM_INPUT) hooks::handle_raw_input(static_cast<platform::RawInputHandle>(m.lparam));
  }
  // Sends one report through the FIFO and takes what reached the HID channel for it.
  std::vector<hooks::HidReport> send(const std::vector<std::uint8_t>& report) {
    const auto before = backend_->reports_delivered();
    EXPECT_TRUE(tree_.send(report));
    EXPECT_TRUE(eventually([&] { return backend_->reports_delivered() > before; }));
    pump();
    std::vector<hooks::HidReport> out;
    for (auto r = hids_.try_recv(); !r.is_empty(); r = hids_.try_recv())
      if (r.is_message()) out.push_back(std::move(r).value());
    return out;
  }
  std::vector<std::string> said() {
    std::lock_guard lk(mu_);
    return said_;
  }

  FakeHidTree tree_;
  std::unique_ptr<HidrawDevices> backend_;
  platform::WindowHandle window_{};
  hooks::Receiver<hooks::HidReport> hids_;
  std::mutex mu_;
  std::vector<std::string> said_;
};

TEST_F(HidrawTest, RegistrationListsEveryCollectionWithItsNameAndReadsOnlyTheVendorDevice) {
  tree_.add(testing::vendor_receiver());
  tree_.add(testing::keyboard_receiver());
  ASSERT_TRUE(hooks::register_raw_input(window_));
  const auto devices = hooks::list_hid_devices();
  ASSERT_EQ(devices.size(), 5u);  // 3 collections of the keyboard interface, 2 vendor ones
  std::vector<std::string> vendor_paths;
  for (const auto& d : devices) {
    // "USB Receiver" is a generic name: the maker's name and the ids stand in.
    EXPECT_EQ(d.product_name, "Logitech (046D:C547)") << d.path;
    if (d.usage_page >= 0xFF00) vendor_paths.push_back(d.path);
  }
  EXPECT_EQ(vendor_paths, (std::vector<std::string>{kVendorShort, kVendorLong}));
  // Only the interface with a registered class is opened.
  ASSERT_TRUE(eventually([&] { return backend_->open_device_files() == 1; }));
  ASSERT_TRUE(tree_.connect("hidraw3"));

  const auto shorts = send({0x10, 0x01, 0x00, 0x41, 0x00, 0x00, 0x00});
  ASSERT_EQ(shorts.size(), 1u);
  EXPECT_EQ(shorts[0].device_id, kVendorShort);
  EXPECT_EQ(shorts[0].usage_page, 0xFF00);
  EXPECT_EQ(shorts[0].usage, 0x01);
  EXPECT_EQ(shorts[0].product_name, "Logitech (046D:C547)");
  EXPECT_EQ(shorts[0].raw_data, (std::vector<std::uint8_t>{0x10, 0x01, 0x00, 0x41, 0x00, 0x00, 0x00}));
  const auto longs = send({0x11, 0x01, 0x04, 0x00});
  ASSERT_EQ(longs.size(), 1u);
  EXPECT_EQ(longs[0].device_id, kVendorLong);
  EXPECT_EQ(longs[0].usage, 0x02);
}

TEST_F(HidrawTest, IgnoredDeviceReportsStopAndComeBack) {
  tree_.add(testing::vendor_receiver());
  ASSERT_TRUE(hooks::register_raw_input(window_));
  ASSERT_TRUE(eventually([&] { return backend_->open_device_files() == 1; }));
  ASSERT_TRUE(tree_.connect("hidraw3"));
  const std::vector<std::string> ignored{kVendorShort};
  hooks::set_ignored_hid_devices(ignored);
  EXPECT_TRUE(send({0x10, 0x01}).empty());
  EXPECT_EQ(send({0x11, 0x01}).size(), 1u);  // the other collection is not ignored
  hooks::set_ignored_hid_devices({});
  EXPECT_EQ(send({0x10, 0x01}).size(), 1u);
}

TEST_F(HidrawTest, UnnumberedReportsCarryAZeroReportId) {
  auto pad = testing::vendor_receiver("hidraw5");
  pad.descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02, 0xC0};
  pad.phys = "usb-0000:00:14.0-4/input0";
  tree_.add(pad);
  ASSERT_TRUE(hooks::register_raw_input(window_));
  ASSERT_TRUE(eventually([&] { return backend_->open_device_files() == 1; }));
  ASSERT_TRUE(tree_.connect("hidraw5"));
  const auto got = send({0x01, 0x02, 0x03, 0x04});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].device_id, "hid:0003:046D:C547:usb-0000:00:14.0-4/input0");
  EXPECT_EQ(got[0].raw_data, (std::vector<std::uint8_t>{0x00, 0x01, 0x02, 0x03, 0x04}));
}

TEST_F(HidrawTest, DeviceRemovedWhileReadIsDroppedAndAWriterThatLeftIsWaitedFor) {
  tree_.add(testing::vendor_receiver());
  ASSERT_TRUE(hooks::register_raw_input(window_));
  ASSERT_TRUE(eventually([&] { return backend_->open_device_files() == 1; }));
  ASSERT_TRUE(tree_.connect("hidraw3"));
  EXPECT_EQ(send({0x10, 0x01}).size(), 1u);
  // The writer goes and comes back: the device file is opened again and read on. The writer
  // comes back once the reader has seen it go; before, it would join the file being closed.
  const auto opened = backend_->device_files_opened();
  tree_.disconnect();
  ASSERT_TRUE(eventually([&] { return backend_->device_files_opened() > opened; }));
  ASSERT_TRUE(tree_.connect("hidraw3"));
  EXPECT_EQ(send({0x10, 0x02}).size(), 1u);
  // Unplugged: the node leaves sysfs and /dev while its file is open.
  tree_.remove("hidraw3");
  tree_.disconnect();
  ASSERT_TRUE(eventually([&] { return backend_->open_device_files() == 0; }));
  std::uint32_t count = 0;
  ASSERT_NE(platform::raw_input().get_raw_input_device_list(nullptr, &count, sizeof(platform::RawInputDeviceListEntry)),
            platform::kRawInputError);
  std::uint32_t simulated = 0;
  (void)sim::raw_input().get_raw_input_device_list(nullptr, &simulated, sizeof(platform::RawInputDeviceListEntry));
  EXPECT_EQ(count, simulated);
}

TEST_F(HidrawTest, DeviceArrivingLaterIsReadButNotForwarded) {
  tree_.add(testing::vendor_receiver("hidraw3"));
  ASSERT_TRUE(hooks::register_raw_input(window_));
  ASSERT_TRUE(eventually([&] { return backend_->open_device_files() == 1; }));
  auto later = testing::vendor_receiver("hidraw7");
  later.phys = "usb-0000:00:14.0-3/input2";
  tree_.add(later);
  ASSERT_TRUE(eventually([&] { return backend_->open_device_files() == 2; }));
  ASSERT_TRUE(tree_.connect("hidraw7"));
  // The raw-input side lists the devices of its registration only.
  EXPECT_TRUE(send({0x10, 0x01}).empty());
}

TEST_F(HidrawTest, DeviceFileThatCannotBeOpenedIsSaidOnceAndReadWhenItAppears) {
  tree_.add(testing::vendor_receiver(), /*with_device_file=*/false);
  ASSERT_TRUE(hooks::register_raw_input(window_));
  ASSERT_TRUE(eventually([&] { return !said().empty(); }));
  const auto lines = said();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "warn: HID device " + (tree_.dev() / "hidraw3").string() +
                          " (Logitech USB Receiver) cannot be read: No such file or directory");
  tree_.make_device_file("hidraw3");
  ASSERT_TRUE(eventually([&] { return backend_->open_device_files() == 1; }));
  ASSERT_TRUE(tree_.connect("hidraw3"));
  EXPECT_EQ(send({0x10, 0x01}).size(), 1u);
  EXPECT_EQ(said().back(),
            "info: HID device " + (tree_.dev() / "hidraw3").string() + " (Logitech USB Receiver) can be read now");
}

}  // namespace
}  // namespace vornic::platform::linux
