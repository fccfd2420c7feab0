// The first key press end to end, on the headless shell over the simulated desktop, with
// the application started by the entry and its setup: the interface hands over a macro
// and a profile for a game, the game comes to the front, a physical key is pressed, and the
// macro's keys reach the game marked as our own input. With our own window in front the
// key is still reported to the interface and no macro starts.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/keystroke.h"
#include "hooks/input_synthesis.h"
#include "hooks/raw_input.h"
#include "lib.h"
#include "lib/window_tracker_ready.h"
#include "platform/input.h"
#include "platform/sim/desktop.h"
#include "platform/sim/raw_input.h"
#include "platform/sim/threads.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "shell/headless/headless_backend.h"
#include "support/headless_app.h"

namespace vornic {
namespace {

namespace sim = platform::sim;
using nlohmann::json;

constexpr const char* kMacroId = "6b1e0c2a-4f3d-4a8e-9c71-0d2f5e8a3b14";
constexpr const char* kProfileId = "a0c4e2f1-7b3d-4c59-8e16-2f9d0b7a5c38";
constexpr std::uint16_t kF8 = 0x77;
constexpr std::uint16_t kF8Scan = 0x42;
constexpr std::uint16_t kB = 0x42;
constexpr std::uint16_t kBScan = 0x30;
constexpr std::uint16_t kA = 0x41;  // mapped to nothing

json macros_argument() {
  return json::parse(fmt::format(
      R"({{"{0}":{{"id":"{0}","name":"Say B","description":null,"content":[)"
      R"({{"event_type":"Keyboard","data":{{"scan_code":{1},"virtual_key":{2},"flags":0,"delay":0,"device_id":null}},"delay":0}},)"
      R"({{"event_type":"Keyboard","data":{{"scan_code":{1},"virtual_key":{2},"flags":128,"delay":0,"device_id":null}},"delay":0}}]}}}})",
      kMacroId, kBScan, kB));
}

json profiles_argument() {
  return json::parse(fmt::format(
      R"({{"{0}":{{"id":"{0}","name":"Game","file_path":"game.exe","mappings":[{{"key":{{"version":1,"display":"F8",)"
      R"("modifier_flags":0,"modifiers":[],"trigger":{{"kind":"keyboard","display":"F8","data":[{{"scan_code":{2},)"
      R"("virtual_key":{3},"flags":0,"delay":0,"device_id":null}}]}}}},"block_input":false,"resource_id":"{1}",)"
      R"("resource_type":"Macro","mode":"once"}}]}}}})",
      kProfileId, kMacroId, kF8Scan, kF8));
}

class FirstKeyTest : public ::testing::Test {
 protected:
  FirstKeyTest() {
    sim::reset();
    sim::raw_input().reset();
    hooks::reset_raw_input_tables_for_tests();
    game_ = sim::desktop().processes().add_process({R"(C:\Games\Game.exe)"});
    game_window_ = sim::desktop().windows().add_window({game_, 0, "Game"});
    sim::desktop().windows().set_foreground(game_window_);

    app_ = std::make_unique<testing::HeadlessApp>(testing::HeadlessApp::MainWindow::Simulated);
    backend_ = &app_->backend();
    EXPECT_TRUE(app_->started());
    EXPECT_FALSE(sim::raw_input().registrations().empty());
    // Foreground changes are seen from the moment the tracker's hook is in place.
    EXPECT_FALSE(sim::threads().alive_named("window-tracker").empty());
    EXPECT_TRUE(testing::window_tracker_ready());
  }

  ~FirstKeyTest() override {
    EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
    EXPECT_EQ(app_->quit(), 0);
    sim::reset();
  }

  shell::headless::HeadlessBackend& backend() { return *backend_; }

  void ok(const char* command, json payload) {
    auto reply = backend().invoke(command, std::move(payload)).get();
    ASSERT_TRUE(reply.ok) << command << ": " << reply.value;
  }

  void bring_to_front(platform::WindowHandle window) {
    backend().clear_events();
    sim::desktop().windows().set_foreground(window);
    ASSERT_TRUE(backend().wait_for_event("active-profile-changed"));
    ASSERT_TRUE(backend().wait_for_event("focus-changed"));
  }

  // A physical key, then the main thread's turn at the window messages it caused (the
  // raw-input record), as the desktop's message loop would take them.
  void press(std::uint16_t vk, bool up) {
    sim::desktop().input().inject_key({vk, up});
    backend().post([] {
      platform::Message m;
      while (platform::threads().peek_message(m, true)) platform::threads().dispatch_message(m);
    });
    ASSERT_TRUE(backend().sync());
  }

  // The payloads of "key-event" once `count` have been emitted.
  std::vector<json> key_events(std::size_t count) {
    std::vector<json> out;
    EXPECT_TRUE(sim::desktop().wait_until([&] { return backend().events_named("key-event").size() >= count; }));
    for (const auto& e : backend().events_named("key-event")) out.push_back(json::parse(e.payload));
    return out;
  }

  std::vector<sim::ReceivedInput> game_keys() {
    std::vector<sim::ReceivedInput> out;
    for (const auto& r : sim::desktop().input().received_by(game_))
      if (r.kind == sim::EventKind::Key) out.push_back(r);
    return out;
  }

  std::unique_ptr<testing::HeadlessApp> app_;
  shell::headless::HeadlessBackend* backend_ = nullptr;  // owned by the application
  platform::ProcessId game_ = 0;
  platform::WindowHandle game_window_{};
};

TEST_F(FirstKeyTest, PhysicalKeyStartsTheMappedMacroAndItsKeysReachTheGameMarked) {
  ok("update_macros", {{"macros", macros_argument()}});
  ok("update_profiles", {{"profiles", profiles_argument()}});
  bring_to_front(game_window_);
  EXPECT_EQ(backend().events_named("active-profile-changed").at(0).payload,
            fmt::format(R"({{"id":"{}","name":"Game"}})", kProfileId));
  sim::desktop().input().clear_logs();

  press(kF8, false);
  press(kF8, true);
  auto events = key_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].at("virtual_key"), kF8);
  EXPECT_EQ(events[0].at("scan_code"), kF8Scan);
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
  ASSERT_TRUE(sim::desktop().input().wait_idle());  // what the play sent has been delivered

  // The game saw its own F8 press and release, then the macro's B, injected and marked.
  const auto keys = game_keys();
  std::vector<sim::ReceivedInput> marked;
  for (const auto& k : keys)
    if (k.extra_info == hooks::OWN_INPUT_MARKER) marked.push_back(k);
  ASSERT_EQ(marked.size(), 2u);
  EXPECT_EQ(marked[0].vk, kB);
  EXPECT_EQ(marked[0].message, platform::WM_KEYDOWN);
  EXPECT_EQ(marked[1].message, platform::WM_KEYUP);
  EXPECT_TRUE(marked[0].injected());
  EXPECT_EQ(keys.front().vk, kF8);
  EXPECT_FALSE(keys.front().injected());

  auto states = backend().events_named("macro-state-changed");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(json::parse(states.front().payload), (json{{"id", kMacroId}, {"running", true}}));
}

TEST_F(FirstKeyTest, OwnWindowInFrontReportsTheKeyAndStartsNoMacro) {
  ok("update_macros", {{"macros", macros_argument()}});
  ok("update_profiles", {{"profiles", profiles_argument()}});
  ok("set_default_profile", {{"profileId", kProfileId}});
  bring_to_front(game_window_);
  bring_to_front(app_->main_window());  // no profile is for our own program: the default one is active
  EXPECT_EQ(backend().events_named("active-profile-changed").at(0).payload,
            fmt::format(R"({{"id":"{}","name":"Game"}})", kProfileId));
  sim::desktop().input().clear_logs();

  press(kF8, false);
  press(kF8, true);
  press(kA, false);  // the dispatcher is done with F8 once this one is reported
  auto events = key_events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].at("virtual_key"), kF8);
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
  EXPECT_TRUE(sim::desktop().input().send_input_log().empty());
  EXPECT_TRUE(backend().events_named("macro-state-changed").empty());
  press(kA, true);
}

}  // namespace
}  // namespace vornic
