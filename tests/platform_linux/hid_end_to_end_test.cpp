// A macro pad's vendor report, end to end through hidraw: the application started by the
// entry on the headless shell, its raw input the hidraw backend over a sysfs tree and a FIFO
// of the test's own. The report starts the macro mapped to it, is offered to the hotkey
// capture as a binding and reaches a script's handler; an ignored device's reports do none of
// that.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/keystroke.h"
#include "hooks/channels.h"
#include "hooks/hook_procedures.h"
#include "hooks/input_synthesis.h"
#include "hooks/raw_input.h"
#include "lib.h"
#include "lib/window_tracker_ready.h"
#include "platform/hid.h"
#include "platform/linux/hidraw.h"
#include "platform/raw_input.h"
#include "platform/sim/desktop.h"
#include "platform/sim/raw_input.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "platform_linux/hid_fake_tree.h"
#include "shell/headless/headless_backend.h"
#include "support/headless_app.h"

namespace vornic {
namespace {

namespace sim = platform::sim;
using nlohmann::json;

constexpr const char* kMacroId = "6b1e0c2a-4f3d-4a8e-9c71-0d2f5e8a3b14";
constexpr const char* kProfileId = "a0c4e2f1-7b3d-4c59-8e16-2f9d0b7a5c38";
constexpr const char* kScriptId = "3f0d9b52-77aa-4c1e-9b5e-5d6c2a1e8f40";
constexpr const char* kPad = "hid:0003:046D:C547:usb-0000:00:14.0-2/input2&col01";
constexpr std::uint16_t kB = 0x42;
constexpr std::uint16_t kBScan = 0x30;
const std::vector<std::uint8_t> kButton = {0x10, 0x01, 0x08, 0x00, 0x41, 0x00, 0x00};

json macros_argument() {
  return json::parse(fmt::format(
      R"({{"{0}":{{"id":"{0}","name":"Say B","description":null,"content":[)"
      R"({{"event_type":"Keyboard","data":{{"scan_code":{1},"virtual_key":{2},"flags":0,"delay":0,"device_id":null}},"delay":0}},)"
      R"({{"event_type":"Keyboard","data":{{"scan_code":{1},"virtual_key":{2},"flags":128,"delay":0,"device_id":null}},"delay":0}}]}}}})",
      kMacroId, kBScan, kB));
}

json profiles_argument() {
  json binding = {{"version", 1},
                  {"display", "Pad button"},
                  {"modifier_flags", 0},
                  {"modifiers", json::array()},
                  {"trigger",
                   {{"kind", "hid"},
                    {"display", "Pad button"},
                    {"data",
                     {{"usage_page", 0xFF00},
                      {"usage", 1},
                      {"raw_data", kButton},
                      {"raw_hex", "10 01 08 00 41 00 00"},
                      {"product_name", nullptr},
                      {"device_id", kPad}}}}}};
  json mapping = {{"key", binding},
                  {"block_input", false},
                  {"resource_id", kMacroId},
                  {"resource_type", "Macro"},
                  {"mode", "once"}};
  return {{kProfileId,
           {{"id", kProfileId}, {"name", "Game"}, {"file_path", "game.exe"}, {"mappings", json::array({mapping})}}}};
}

class HidEndToEndTest : public ::testing::Test {
 protected:
  HidEndToEndTest() {
    sim::reset();
    sim::raw_input().reset();
    hooks::reset_raw_input_tables_for_tests();
    hooks::set_ignored_hid_devices({});
    tree_.add(testing::vendor_receiver());
    hid_ = std::make_unique<platform::linux::HidrawDevices>(platform::linux::HidrawRoots{tree_.sys(), tree_.dev()},
                                                            platform::raw_input(), platform::hid(), nullptr);
    platform::set_raw_input_backend(hid_.get());
    platform::set_hid_backend(hid_.get());
    game_ = sim::desktop().processes().add_process({R"(C:\Games\Game.exe)"});
    game_window_ = sim::desktop().windows().add_window({game_, 0, "Game"});
    sim::desktop().windows().set_foreground(game_window_);

    app_ = std::make_unique<testing::HeadlessApp>(testing::HeadlessApp::MainWindow::Simulated);
    backend_ = &app_->backend();
    EXPECT_TRUE(app_->started());
    EXPECT_TRUE(testing::window_tracker_ready());
    // Setup registered the pad's vendor class: its device file is read from now on.
    EXPECT_TRUE(testing::eventually([&] { return hid_->open_device_files() == 1; }));
    EXPECT_TRUE(tree_.connect("hidraw3"));
  }

  ~HidEndToEndTest() override {
    EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
    EXPECT_EQ(app_->quit(), 0);
    hid_->stop();
    platform::set_raw_input_backend(nullptr);
    platform::set_hid_backend(nullptr);
    sim::reset();
  }

  void ok(const char* command, json payload) {
    auto reply = backend_->invoke(command, std::move(payload)).get();
    ASSERT_TRUE(reply.ok) << command << ": " << reply.value;
  }

  // The pad sends one report; the main thread then takes the window message it caused.
  void press_pad() {
    const auto before = hid_->reports_delivered();
    ASSERT_TRUE(tree_.send(kButton));
    ASSERT_TRUE(testing::eventually([&] { return hid_->reports_delivered() > before; }));
    backend_->post([] {
      platform::Message m;
      while (platform::threads().peek_message(m, true)) platform::threads().dispatch_message(m);
    });
    ASSERT_TRUE(backend_->sync());
  }

  std::size_t macro_keys_in_game() {
    std::size_t n = 0;
    for (const auto& r : sim::desktop().input().received_by(game_))
      if (r.kind == sim::EventKind::Key && r.extra_info == hooks::OWN_INPUT_MARKER && r.vk == kB) ++n;
    return n;
  }

  testing::FakeHidTree tree_;
  std::unique_ptr<platform::linux::HidrawDevices> hid_;
  std::unique_ptr<testing::HeadlessApp> app_;
  shell::headless::HeadlessBackend* backend_ = nullptr;  // owned by the application
  platform::ProcessId game_ = 0;
  platform::WindowHandle game_window_{};
};

TEST_F(HidEndToEndTest, PadReportStartsItsMacroIsOfferedAsABindingAndReachesAScript) {
  ok("update_macros", {{"macros", macros_argument()}});
  ok("update_profiles", {{"profiles", profiles_argument()}});
  backend_->clear_events();
  sim::desktop().windows().set_foreground(app_->main_window());
  sim::desktop().windows().set_foreground(game_window_);
  ASSERT_TRUE(backend_->wait_for_event("active-profile-changed"));
  sim::desktop().input().clear_logs();

  // The mapped macro plays into the game.
  press_pad();
  ASSERT_TRUE(testing::eventually([&] { return !backend_->events_named("macro-state-changed").empty(); }));
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
  ASSERT_TRUE(sim::desktop().input().wait_idle());
  EXPECT_EQ(macro_keys_in_game(), 2u);  // B down and up

  // The hotkey capture is offered the report as a binding.
  ok("start_hotkey_capture", json::object());
  // What comes before the capture's loop has begun is not the user's answer.
  ASSERT_TRUE(testing::eventually([] { return hooks::CAPTURE_BLOCK_KEYBOARD.load(); }));
  press_pad();
  ASSERT_TRUE(backend_->wait_for_event("hotkey-hid-event"));
  const auto offered = json::parse(backend_->events_named("hotkey-hid-event").back().payload);
  EXPECT_EQ(offered.at("device_id"), kPad);
  EXPECT_EQ(offered.at("raw_hex"), "10 01 08 00 41 00 00");
  EXPECT_EQ(offered.at("usage_page"), 0xFF00);
  EXPECT_EQ(offered.at("product_name"), "Logitech (046D:C547)");
  ok("stop_hotkey_capture", json::object());
  ASSERT_TRUE(core::keystroke::wait_for_plays_to_end());

  // A script's handler is called with the report.
  ok("run_script", {{"scriptId", kScriptId},
                    {"scriptBody", "HID.OnRawEvent(e => Console.Log('pad ' + e.raw_hex + ' ' + e.device_id));"},
                    {"scriptState", json::object()}});
  ASSERT_TRUE(testing::eventually([&] {
    auto running = backend_->events_named("running-scripts-changed");
    return !running.empty() && running.back().payload.find(kScriptId) != std::string::npos;
  }));
  // The script's forwarders take reports from their start on: the pad is pressed until one
  // has reached the handler (each press a real report through the FIFO).
  const auto logged = [&] {
    for (const auto& e : backend_->events_named("script-log"))
      if (e.payload.find(std::string("pad 10 01 08 00 41 00 00 ") + kPad) != std::string::npos) return true;
    return false;
  };
  for (int presses = 0; presses < 20 && !logged(); ++presses) {
    press_pad();
    (void)testing::eventually(logged, std::chrono::seconds(2));
  }
  ASSERT_TRUE(logged());
  ok("stop_script", {{"scriptId", kScriptId}});
}

TEST_F(HidEndToEndTest, IgnoredPadStartsNothing) {
  ok("update_macros", {{"macros", macros_argument()}});
  ok("update_profiles", {{"profiles", profiles_argument()}});
  ok("set_ignored_hid_devices", {{"ignored", json::array({kPad})}});
  backend_->clear_events();
  sim::desktop().windows().set_foreground(app_->main_window());
  sim::desktop().windows().set_foreground(game_window_);
  ASSERT_TRUE(backend_->wait_for_event("active-profile-changed"));
  sim::desktop().input().clear_logs();
  auto reports = hooks::subscribe_hid();
  press_pad();
  // The parser drops it on the main thread, in the turn press_pad gave it: nothing is sent on.
  EXPECT_TRUE(reports.try_recv().is_empty());
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
  EXPECT_TRUE(backend_->events_named("macro-state-changed").empty());
  EXPECT_EQ(macro_keys_in_game(), 0u);
}

}  // namespace
}  // namespace vornic
