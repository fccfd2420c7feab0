/*
 * Drives the raw input hook on a simulated desktop and checks what comes out on the keyboard,
 * mouse and HID channels. Most cases add simulated devices, register the fixture's window and then
 * post records to it. The pump passes these to the parser and the results are drained from the
 * receivers. Devices have to be added before registration, because that is when the hook lists
 * them and works out their names. The hook's tables and its ignore list live outside the fixture,
 * so every test starts by clearing them.
 */
#include "hooks/raw_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hooks/channels.h"
#include "hooks/input_synthesis.h"
#include "platform/error.h"
#include "platform/sim/desktop.h"
#include "platform/sim/raw_input.h"
#include "platform/sim/registry.h"
#include "platform/threads.h"
#include "platform/utf16.h"
#include "platform/windows.h"
#include "shell/log.h"
#include "support/fixture/release_keys.h"

namespace vornic::hooks {
namespace {

using platform::Hive;
using platform::RawDeviceHandle;
using platform::WindowHandle;
namespace sim = platform::sim;

constexpr std::uint16_t kVkA = 0x41;
constexpr const char* kVendorPath =
    R"(\\?\HID#VID_1234&PID_5678&Col02#7&1a2b&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})";

// The ids come from the arguments alone and are not read from the path, so a path with VID_1111
// still reports 0x1234 unless told otherwise. Product strings and failure flags keep their
// defaults; tests that need them set them on the returned device before adding it.
sim::SimRawDevice hid_device(std::string path, std::uint16_t page, std::uint16_t usage, std::uint32_t vid = 0x1234,
                             std::uint32_t pid = 0x5678) {
  sim::SimRawDevice d;
  d.type = platform::RIM_TYPEHID;
  d.path = std::move(path);
  d.usage_page = page;
  d.usage = usage;
  d.vendor_id = vid;
  d.product_id = pid;
  return d;
}

// Holds one window and one receiver for each channel. The receivers are optional because they can
// only be made in SetUp, once the simulation has been reset.
class RawInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)sim::raw_input();  // its reset hook must exist before the desktop resets
    sim::desktop().reset();
    sim::registry().reset();
    // Without these two calls, devices listed or ignored by an earlier test would still count in
    // this one.
    reset_raw_input_tables_for_tests();
    set_ignored_hid_devices({});
    window_ = platform::windows().create_window({"main", false, {}});
    ASSERT_TRUE(window_);
    // Subscribing comes before any record is posted, so the tests can count on seeing every event
    // the parser sends.
    keys_.emplace(subscribe_keyboard());
    mice_.emplace(subscribe_mouse());
    hids_.emplace(subscribe_hid());
  }
  // The result of destroying the window is not checked, since a test may already have destroyed it
  // itself.
  void TearDown() override {
    platform::windows().destroy_window(window_);
    sim::desktop().reset();
  }

  // The main thread's loop: hand every queued WM_INPUT to the parser.
  void pump() {
    // Peeking with true removes the message, which is what ends the loop. Messages other than
    // WM_INPUT are taken off the queue and dropped without being dispatched.
    platform::Message m;
    while (platform::threads().peek_message(m, true))
      if (m.message == platform::WM_INPUT) handle_raw_input(static_cast<platform::RawInputHandle>(m.lparam));
  }

  // Empties a receiver without blocking and keeps the order of arrival. Only an empty result ends
  // the loop; a result that is neither empty nor a message is passed over.
  template <class T>
  static std::vector<T> drain(Receiver<T>& rx) {
    std::vector<T> out;
    for (auto r = rx.try_recv(); !r.is_empty(); r = rx.try_recv())
      if (r.is_message()) out.push_back(std::move(r).value());
    return out;
  }

  // Queues the record and runs the parser at once, so on return its effect, if it has one, is
  // already waiting in a channel.
  void post(const std::vector<std::uint8_t>& record) {
    sim::raw_input().post_record(window_, record);
    pump();
  }

  WindowHandle window_;
  std::optional<Receiver<RawKeyEvent>> keys_;
  std::optional<Receiver<records::MouseEventData>> mice_;
  std::optional<Receiver<HidReport>> hids_;
};

// Six devices are added but only two HID classes result: 0xFF00/1 counts once for its two devices,
// 0x0C/1 is left out, 1/6 is already covered by the standard keyboard class, 0xFF01/0 has no
// usable usage, and 1/5 is taken. With keyboard and mouse that makes four.
TEST_F(RawInputTest, BulkRegistrationRegistersEachClassOnceAndSkipsStandardConsumerAndUndefined) {
  auto& ri = sim::raw_input();
  ri.add_device(hid_device(kVendorPath, 0xFF00, 0x01));
  ri.add_device(hid_device(R"(\\?\HID#VID_1234&PID_5678&Col03#x#{a})", 0xFF00, 0x01));  // same class
  ri.add_device(hid_device(R"(\\?\HID#VID_1111&PID_0001#x#{a})", 0x0C, 0x01));          // listed, never registered
  ri.add_device(hid_device(R"(\\?\HID#VID_2222&PID_0002#x#{a})", 0x01, 0x05));
  ri.add_device(hid_device(R"(\\?\HID#VID_3333&PID_0003#x#{a})", 0x01, 0x06));  // a keyboard collection
  ri.add_device(hid_device(R"(\\?\HID#VID_4444&PID_0004#x#{a})", 0xFF01, 0x00));

  log::CaptureSink logs;
  ASSERT_TRUE(register_raw_input(window_).ok());

  // Listing is wider than registering: devices whose class was skipped still appear here.
  EXPECT_EQ(list_hid_devices().size(), 6u);
  EXPECT_EQ(logs.matching("[raw-input] skipping page=0xFF01 usage=0x0000 (undefined usage)").size(), 1u);
  EXPECT_EQ(logs.matching("[raw-input] registered 4 device classes (2 standard + 2 HID)").size(), 1u);
  EXPECT_TRUE(logs.matching("bulk HID registration failed").empty());
  std::vector<std::pair<int, int>> registered;
  for (const auto& r : ri.registrations()) {
    registered.emplace_back(r.usage_page, r.usage);
    EXPECT_EQ(r.target, window_);
    // RIDEV_INPUTSINK makes Windows deliver input even while the window is not in the foreground,
    // and it needs a target window to do so.
    EXPECT_EQ(r.flags, platform::RIDEV_INPUTSINK);
  }
  // Order matters in this comparison: keyboard (1,6) and mouse (1,2) come first, then the HID
  // classes in the order their first device was added.
  EXPECT_EQ(registered, (std::vector<std::pair<int, int>>{{1, 6}, {1, 2}, {0xFF00, 1}, {1, 5}}));
  // The log has a line for each device, not for each class, so the two devices sharing 0xFF00/1
  // give two lines.
  auto line = logs.matching("[raw-input] HID device: page=0xFF00 usage=0x0001 vid=0x1234 pid=0x5678 name=");
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0].target, "vornic::hooks::raw_input");
}

// A single refused class makes the bulk call fail as a whole. The hook then tries each class by
// itself, so the refusal costs only that class: two of three HID classes remain, four with the
// standard ones.
TEST_F(RawInputTest, OneByOneRegistrationLeavesOutTheRefusedClass) {
  auto& ri = sim::raw_input();
  ri.add_device(hid_device(R"(\\?\HID#A#x#{a})", 0xFF00, 0x01));
  ri.add_device(hid_device(R"(\\?\HID#B#x#{a})", 0xFF00, 0x02));
  ri.add_device(hid_device(R"(\\?\HID#C#x#{a})", 0x01, 0x05));
  ri.reject_class(0xFF00, 0x02);

  log::CaptureSink logs;
  ASSERT_TRUE(register_raw_input(window_).ok());

  auto lines = logs.records();
  // Lines describing single devices are filtered out, so the comparison covers just the
  // registration steps and their order.
  std::vector<std::string> raw;
  for (const auto& r : lines)
    if (r.message.find("registered") != std::string::npos || r.message.find("rejected") != std::string::npos ||
        r.message.find("bulk") != std::string::npos)
      raw.push_back(r.message);
  EXPECT_EQ(raw, (std::vector<std::string>{
                     "[raw-input] bulk HID registration failed, falling back to one-by-one",
                     "[raw-input]   + page=0xFF00 usage=0x0001 registered",
                     "[raw-input]   - page=0xFF00 usage=0x0002 rejected by OS",
                     "[raw-input]   + page=0x0001 usage=0x0005 registered",
                     "[raw-input] registered 4 device classes (2 standard + 2/3 HID)",
                 }));
  EXPECT_EQ(ri.registrations().size(), 4u);

  // Removal takes exactly the accepted classes, without a target, and can run again.
  unregister_raw_input();
  unregister_raw_input();
  EXPECT_TRUE(ri.registrations().empty());
  // Removal goes through the same register call as adding, so the recorded calls show what was
  // asked for.
  const auto last = ri.register_calls().back();
  ASSERT_EQ(last.size(), 4u);
  for (const auto& e : last) {
    EXPECT_EQ(e.flags, platform::RIDEV_REMOVE);
    // Windows refuses RIDEV_REMOVE when a target window is given, so the target has to be null.
    EXPECT_TRUE(e.target.is_null());
  }
  EXPECT_EQ(logs.matching("Raw input devices unregistered").size(), 2u);
}

// Keyboard and mouse are registered before the HID classes, and without them registration gives up
// with an error. The vendor device added here stays unlisted, which shows that the device table
// was not filled.
TEST_F(RawInputTest, KeyboardAndMouseRefusedIsTheOnlyFailureAndTouchesNoTable) {
  sim::raw_input().add_device(hid_device(kVendorPath, 0xFF00, 0x01));
  sim::raw_input().fail_register(1, platform::error_code::kAccessDenied);
  auto r = register_raw_input(window_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Failed to register keyboard/mouse: " + platform::error_text(platform::error_code::kAccessDenied));
  EXPECT_TRUE(list_hid_devices().empty());
  // The channels still count as created after the failure, so subscribers are not affected by it.
  EXPECT_TRUE(keyboard_channel_created() && mouse_channel_created() && hid_channel_created());
}

// Losing the device list is not an error for the caller: keyboard and mouse stay registered, the
// HID count is 0 and the table is empty.
TEST_F(RawInputTest, FailedEnumerationRegistersTheStandardClassesOnly) {
  sim::raw_input().add_device(hid_device(kVendorPath, 0xFF00, 0x01));
  sim::raw_input().fail_device_list();
  log::CaptureSink logs;
  ASSERT_TRUE(register_raw_input(window_).ok());
  EXPECT_EQ(logs.matching("[raw-input] GetRawInputDeviceList failed").size(), 1u);
  EXPECT_EQ(logs.matching("[raw-input] registered 2 device classes (2 standard + 0 HID)").size(), 1u);
  EXPECT_TRUE(list_hid_devices().empty());
}

// Each of the first two devices fails a different query, and either failure is enough to leave a
// device out. The usages 1, 2 and 3 differ so that the survivor can be recognised by its 3.
TEST_F(RawInputTest, DevicesWithoutNameOrInformationAreSkipped) {
  auto& ri = sim::raw_input();
  auto nameless = hid_device(R"(\\?\HID#N#x#{a})", 0xFF00, 1);
  nameless.name_fails = true;
  auto infoless = hid_device(R"(\\?\HID#I#x#{a})", 0xFF00, 2);
  infoless.info_fails = true;
  ri.add_device(nameless);
  ri.add_device(infoless);
  ri.add_device(hid_device(kVendorPath, 0xFF00, 3));
  ASSERT_TRUE(register_raw_input(window_).ok());
  auto devices = list_hid_devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].path, kVendorPath);
  EXPECT_EQ(devices[0].usage, 3);
}

// One row of the naming table. An absent product or manufacturer means the device does not supply
// that string, and an absent registry_desc means no DeviceDesc value is written. The label is
// printed when the row fails.
struct NameCase {
  const char* label;
  std::optional<std::u16string> product;
  std::optional<std::u16string> manufacturer;
  std::optional<std::u16string> registry_desc;
  std::uint16_t page;
  std::uint32_t vid;
  std::uint32_t pid;
  bool open_fails;
  std::string expected;
};

TEST_F(RawInputTest, DisplayNamesFollowTheNamingRules) {
  // The rows show the order of sources: the device's own strings, then the registry description,
  // then a name made from the class. "ACME Pad X" is not prefixed again because the manufacturer
  // is compared without regard to case. A generic product gives way to the manufacturer plus ids,
  // as four upper-case hex digits each: 0x1234 and 0x00AB give "(1234:00AB)". When both ids are
  // zero the name starts with "Virtual" and has no id suffix.
  const std::vector<NameCase> cases = {
      {"product and manufacturer", u"Pad X", u"Acme", {}, 0xFF00, 1, 2, false, "Acme Pad X"},
      {"product starts with manufacturer", u"ACME Pad X", u"Acme", {}, 0xFF00, 1, 2, false, "ACME Pad X"},
      {"generic product", u"USB Input Device", u"Acme", {}, 0xFF00, 0x1234, 0x00AB, false, "Acme (1234:00AB)"},
      {"strings padded with blanks", u"  Pad X \t", u" ", {}, 0xFF00, 1, 2, false, "Pad X"},
      {"registry description taken whole", {}, {}, u"Acme Control Pad", 0xFF00, 1, 2, false, "Acme Control Pad"},
      {"registry description after the last ;",
       {},
       {},
       u"@input.inf,%hid%;Old;  Macro Board ",
       0xFF00,
       1,
       2,
       false,
       "Macro Board"},
      {"generic registry description",
       {},
       {},
       u"@input.inf,%hid%;HID-compliant vendor-defined device",
       0xFF00,
       0x1234,
       0x5678,
       false,
       "Unknown Vendor Device (1234:5678)"},
      {"device that cannot be opened",
       u"Pad X",
       u"Acme",
       {},
       0x01,
       0x00AB,
       0x0001,
       true,
       "Unknown HID Device (00AB:0001)"},
      {"no ids", {}, {}, {}, 0x0C, 0, 0, false, "Virtual Media Controls"},
  };
  auto& ri = sim::raw_input();
  int n = 0;
  std::vector<std::string> paths;
  for (const auto& c : cases) {
    const std::string instance = "HID\\VID_" + std::to_string(n) + "\\7&1&0&0000";
    std::string path = R"(\\?\HID#VID_)" + std::to_string(n) + "#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    ++n;
    // Usage 0x03 on page 0x01 has no class name of its own, so the device that cannot be opened
    // falls back to "Unknown HID Device".
    auto d = hid_device(path, c.page, c.page == 0x01 ? 0x03 : 0x01, c.vid, c.pid);
    d.product = c.product;
    d.manufacturer = c.manufacturer;
    d.open_fails = c.open_fails;
    ri.add_device(d);
    if (c.registry_desc)
      sim::registry().put_string(Hive::LocalMachine,
                                 u"SYSTEM\\CurrentControlSet\\Enum\\" + platform::utf8_to_utf16(instance),
                                 u"DeviceDesc", *c.registry_desc);
    paths.push_back(path);
  }
  ASSERT_TRUE(register_raw_input(window_).ok());
  auto devices = list_hid_devices();
  ASSERT_EQ(devices.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Devices are listed in the order they were added, which lets each one be matched to its row
    // by index.
    EXPECT_EQ(devices[i].path, paths[i]);
    EXPECT_EQ(devices[i].product_name, cases[i].expected) << cases[i].label;
  }
  EXPECT_EQ(ri.open_files(), 0u) << "every opened device is closed again";
  // Looking up descriptions must not leave registry keys open either, whether or not a description
  // was found.
  EXPECT_EQ(sim::registry().open_handles(), 0u);
}

// A missing description is remembered just like a found one: the second call for the same path
// answers without opening the registry again.
TEST_F(RawInputTest, RegistryDescriptionIsReadOncePerPathAbsentResultsIncluded) {
  const std::string path = R"(\\?\HID#VID_9#1#{x})";
  // Opens are counted from this point on, so only those of the two lookups below matter.
  const auto before = sim::registry().calls(platform::sim::RegistryOp::Open);
  EXPECT_EQ(device_display_name(path), std::nullopt);
  EXPECT_EQ(device_display_name(path), std::nullopt);
  EXPECT_EQ(sim::registry().calls(platform::sim::RegistryOp::Open) - before, 1u);
  EXPECT_EQ(device_display_name("no prefix#{x}"), std::nullopt);
  EXPECT_EQ(device_display_name(R"(\\?\HID#no brace)"), std::nullopt);
}

TEST_F(RawInputTest, ClassNamesAndGenericNames) {
  struct C {
    std::uint16_t page, usage;
    const char* name;
  };
  // The rows sit at the edges of the rules. Pages 0x01 and 0x0D depend on the usage and fall back
  // to "HID Device", while 0x0C gives the same name even for usage 0x99. The vendor range starts
  // at 0xFF00, so 0xFEFF is outside it and 0xFFFF is still inside.
  for (const C& c : std::vector<C>{{1, 1, "Pointer"},
                                   {1, 3, "HID Device"},
                                   {1, 9, "Tablet PC Controls"},
                                   {1, 10, "HID Device"},
                                   {0x0C, 0x99, "Media Controls"},
                                   {0x0D, 3, "HID Device"},
                                   {0x0D, 5, "Touch Pad"},
                                   {0x20, 7, "Sensor"},
                                   {0xFEFF, 1, "HID Device"},
                                   {0xFF00, 0, "Vendor Device"},
                                   {0xFFFF, 9, "Vendor Device"}})
    EXPECT_EQ(hid_class_name(c.page, c.usage), c.name) << c.page << "/" << c.usage;
  // A name can be generic even when a maker's name comes first.
  EXPECT_TRUE(is_generic_device_name("Logitech USB Receiver"));
  EXPECT_TRUE(is_generic_device_name("HID-compliant mouse"));
  EXPECT_TRUE(is_generic_device_name("USB Device"));
  EXPECT_FALSE(is_generic_device_name("Acme Pad"));
  // Registry text is little-endian UTF-16. Five bytes hold two whole characters, and the odd last
  // byte is dropped.
  EXPECT_EQ(decode_registry_text(std::vector<std::uint8_t>{'A', 0, 'B', 0, 'C'}), u"AB");
}

// The five records differ only in flags and extra information. Four events are expected, since the
// record carrying OWN_INPUT_MARKER is dropped by the parser.
TEST_F(RawInputTest, KeyRecordsGiveReleaseFlagOnlyAndMarkedOnesAreDropped) {
  ASSERT_TRUE(register_raw_input(window_).ok());
  const RawDeviceHandle kb = sim::raw_input().keyboard_device();
  auto key = [&](std::uint16_t flags, std::uint32_t extra) {
    platform::RawKeyboard k;
    k.make_code = 0x1D;
    k.vkey = 0x11;
    k.flags = flags;
    k.extra_information = extra;
    post(sim::SimRawInput::keyboard_record(kb, k));
  };
  key(0, 0);
  key(platform::RI_KEY_BREAK_BIT, 0);
  key(0x02, 0);                               // extended press
  key(0x02 | platform::RI_KEY_BREAK_BIT, 0);  // extended release
  key(0, OWN_INPUT_MARKER);
  auto events = drain(*keys_);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].flags, 0u);
  // A release is reported as 0x80, not as the raw break bit. The extended bit 0x02 is not passed
  // on, so extended and plain keys give the same flags.
  EXPECT_EQ(events[1].flags, 0x80u);
  EXPECT_EQ(events[2].flags, 0u);
  EXPECT_EQ(events[3].flags, 0x80u);
  EXPECT_EQ(events[0].virtual_key, 0x11);
  EXPECT_EQ(events[0].scan_code, 0x1Du);
  EXPECT_EQ(events[0].delay, 0u);
  EXPECT_TRUE(events[0].device_id.has_value());
  // The name is kept by device handle, so later records from the same keyboard do not query it
  // again.
  EXPECT_EQ(sim::raw_input().name_queries(kb), 1u) << "the device name is asked for once";
}

// The wheel delta arrives in an unsigned 16-bit field but has to be read as signed: 0xFF88 is
// 65416, and 65416 - 65536 = -120. Of four records, the marked button press is dropped and three
// events remain.
TEST_F(RawInputTest, MouseRecordsCarrySignedWheelDeltaAndMarkedOnesAreDropped) {
  ASSERT_TRUE(register_raw_input(window_).ok());
  const RawDeviceHandle mouse = sim::raw_input().mouse_device();
  auto send = [&](std::uint16_t buttons, std::uint16_t data, std::uint32_t extra) {
    platform::RawMouse m;
    m.button_flags = buttons;
    m.button_data = data;
    m.last_x = -3;
    m.last_y = 7;
    m.flags = 0x01;
    m.extra_information = extra;
    post(sim::SimRawInput::mouse_record(mouse, m));
  };
  send(sim::RI_MOUSE_WHEEL, 0xFF88, 0);
  send(sim::RI_MOUSE_WHEEL, 120, 0);
  send(0, 0, 0);  // movement alone is sent too
  send(sim::RI_MOUSE_LEFT_BUTTON_DOWN, 0, OWN_INPUT_MARKER);
  auto events = drain(*mice_);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].button_data, -120);
  EXPECT_EQ(events[1].button_data, 120);
  EXPECT_EQ(events[2].button_flags, 0u);
  EXPECT_EQ(events[0].x, -3);
  EXPECT_EQ(events[0].y, 7);
  EXPECT_EQ(events[0].mouse_flags, 1u);
  EXPECT_TRUE(events[0].device_id.has_value());
}

// A report is forwarded only if its device was listed at registration, has a vendor usage page and
// is not on the ignore list. Each condition is broken in turn below, with the same pad as the
// working case.
TEST_F(RawInputTest, HidReportsAreForwardedOnlyForListedVendorDevicesNotIgnored) {
  auto& ri = sim::raw_input();
  auto vendor = hid_device(kVendorPath, 0xFF00, 0x01);
  vendor.product = u"Pad X";
  vendor.manufacturer = u"Acme";
  const auto pad = ri.add_device(vendor);
  const auto gamepad = ri.add_device(hid_device(R"(\\?\HID#G#x#{a})", 0x01, 0x05));
  ASSERT_TRUE(register_raw_input(window_).ok());
  // Added after registration, so it is missing from the device table although its class 0xFF00/1
  // is registered.
  const auto late = ri.add_device(hid_device(R"(\\?\HID#L#x#{a})", 0xFF00, 0x01));

  // Every byte holds its own index, so a wrongly cut report shows up: three reports of 8 bytes
  // must hold 0-7, 8-15 and 16-23.
  std::vector<std::uint8_t> data(24);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(ri.send_hid_report(pad, data, 3, 8));
  pump();
  auto reports = drain(*hids_);
  ASSERT_EQ(reports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reports[i].raw_data, std::vector<std::uint8_t>(data.begin() + 8 * i, data.begin() + 8 * (i + 1)));
    EXPECT_EQ(reports[i].device_id, kVendorPath);
    EXPECT_EQ(reports[i].usage_page, 0xFF00);
    EXPECT_EQ(reports[i].usage, 0x01);
    EXPECT_EQ(reports[i].product_name, "Acme Pad X");
  }

  // These records are posted straight to the window, so it is up to the parser to drop them: one
  // device is not on a vendor page, one is not listed, and the last record holds zero reports.
  post(sim::SimRawInput::hid_record(gamepad, data, 3, 8));
  post(sim::SimRawInput::hid_record(late, data, 3, 8));
  post(sim::SimRawInput::hid_record(pad, {}, 0, 8));
  EXPECT_TRUE(drain(*hids_).empty());

  // The path is given twice to show that duplicates do no harm. The list is consulted for each
  // record, so clearing it takes effect on the next report without registering again.
  const std::vector<std::string> ignored = {kVendorPath, kVendorPath};
  set_ignored_hid_devices(ignored);
  post(sim::SimRawInput::hid_record(pad, data, 1, 8));
  EXPECT_TRUE(drain(*hids_).empty());
  set_ignored_hid_devices({});
  post(sim::SimRawInput::hid_record(pad, data, 1, 8));
  EXPECT_EQ(drain(*hids_).size(), 1u);
}

TEST_F(RawInputTest, HidRecordThatClaimsMoreThanItHoldsIsNeverReadBeyondItsEnd) {
  const auto pad = sim::raw_input().add_device(hid_device(kVendorPath, 0xFF00, 0x01));
  ASSERT_TRUE(register_raw_input(window_).ok());
  // Counts say 4 reports of 8 bytes; only 20 bytes follow.
  post(sim::SimRawInput::hid_record(pad, std::vector<std::uint8_t>(20, 0xAB), 4, 8));
  auto reports = drain(*hids_);
  // The 20 bytes hold two whole reports, 16 bytes in all. The remaining 4 bytes are too few for a
  // third and are dropped, not padded.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].raw_data.size(), 8u);
}

// Each bad record is dropped without an event, and the parser goes on working for the next one.
TEST_F(RawInputTest, UnreadableAndUnknownRecordsAreIgnored) {
  ASSERT_TRUE(register_raw_input(window_).ok());
  handle_raw_input(0x1234);  // no such record
  // Makes the read of the next record fail; the record after it is read normally, as its logged
  // type shows.
  sim::raw_input().fail_read();
  platform::RawKeyboard k;
  post(sim::SimRawInput::keyboard_record(sim::raw_input().keyboard_device(), k));
  std::vector<std::uint8_t> odd = sim::SimRawInput::keyboard_record(sim::raw_input().keyboard_device(), k);
  // The type is the first field of the record header, so changing byte 0 is enough to make it one
  // the parser does not know.
  odd[0] = 7;  // type
  log::CaptureSink logs;
  post(odd);
  EXPECT_EQ(logs.matching("[raw-input] unknown device type: 7").size(), 1u);
  // Cut to 26 bytes but marked as a keyboard again, so the type is accepted and the length has to
  // stop it.
  std::vector<std::uint8_t> truncated(odd.begin(), odd.begin() + 26);
  truncated[0] = platform::RIM_TYPEKEYBOARD;
  post(truncated);
  EXPECT_TRUE(drain(*keys_).empty());
}

// Runs the whole path instead of posting records by hand: simulated hardware input becomes
// WM_INPUT, and dispatching it calls the subclass procedure, which feeds the parser. That is why
// this test dispatches messages and does not use pump.
TEST_F(RawInputTest, PhysicalInputReachesTheSubclassedWindowAsWmInput) {
  ASSERT_TRUE(platform::windows().set_window_subclass(window_, &main_window_subclass_proc, kRawInputSubclassId, 0));
  ASSERT_TRUE(register_raw_input(window_).ok());
  sim::desktop().input().key_down(kVkA);
  sim::desktop().input().key_up(kVkA);
  sim::desktop().input().wheel(-120);
  platform::Message m;
  while (platform::threads().peek_message(m, true)) platform::threads().dispatch_message(m);
  auto keys = drain(*keys_);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].virtual_key, kVkA);
  EXPECT_EQ(keys[0].flags, 0u);
  EXPECT_EQ(keys[1].flags, 0x80u);
  auto mice = drain(*mice_);
  ASSERT_EQ(mice.size(), 1u);
  EXPECT_EQ(mice[0].button_data, -120);

  // After removal nothing more is delivered.
  unregister_raw_input();
  sim::desktop().input().key_down(kVkA);
  while (platform::threads().peek_message(m, true)) platform::threads().dispatch_message(m);
  EXPECT_TRUE(drain(*keys_).empty());

  // Destroying the window removes the subclass.
  ASSERT_TRUE(platform::windows().destroy_window(window_));
  // The count must drop to zero without an explicit removal call.
  EXPECT_EQ(sim::windows().state(window_).subclasses, 0u);
  // The last key_down above has no matching key_up, so the key is released here to keep it from
  // staying held.
  release_keys({0x41});
}

}  // namespace
}  // namespace vornic::hooks
