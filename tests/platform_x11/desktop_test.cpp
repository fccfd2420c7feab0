// The application on an X11 desktop: Xvfb with openbox, test windows of their own programs,
// and a user whose keys and clicks come through XTest from another connection. The entry
// runs on the headless shell with the X11 backend for input, key names and the foreground.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/keystroke.h"
#include "hooks/hook_procedures.h"
#include "hooks/input_manager.h"
#include "hooks/mod.h"
#include "hooks/raw_input.h"
#include "hooks/window_tracker.h"
#include "lib.h"
#include "platform/linux/proc_processes.h"
#include "platform/processes.h"
#include "platform/sim/desktop.h"
#include "platform/sim/threads.h"
#include "platform/windows.h"
#include "platform/x11/install.h"
#include "shell/headless/headless_backend.h"
#include "support/headless_app.h"
#include "x_clients.h"
#include "x_session.h"

extern char** environ;

namespace vornic {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace sim = platform::sim;
using x11test::TestWindow;
using x11test::User;

constexpr const char* kSayB = "6b1e0c2a-4f3d-4a8e-9c71-0d2f5e8a3b14";
constexpr const char* kSayC = "0f3a9b2c-5d1e-4e7f-8a6b-9c0d1e2f3a4b";
constexpr const char* kGame = "a0c4e2f1-7b3d-4c59-8e16-2f9d0b7a5c38";
constexpr const char* kOther = "c7d8e9f0-1a2b-4c3d-8e4f-5a6b7c8d9e0f";
constexpr std::uint16_t kF8 = 0x77, kF8Scan = 0x42;
constexpr std::uint16_t kB = 0x42, kBScan = 0x30;
constexpr std::uint16_t kC = 0x43, kCScan = 0x2E;

std::string key_step(std::uint16_t scan, std::uint16_t vk, int flags, int delay) {
  return fmt::format(
      R"({{"event_type":"Keyboard","data":{{"scan_code":{},"virtual_key":{},"flags":{},"delay":0,"device_id":null}},"delay":{}}})",
      scan, vk, flags, delay);
}

// A tap of the key; `then_c_after` > 0: then, after that wait, a tap of C.
std::string macro(const char* id, const char* name, std::uint16_t scan, std::uint16_t vk, int then_c_after) {
  std::string steps = key_step(scan, vk, 0, 0) + "," + key_step(scan, vk, 128, 0);
  if (then_c_after > 0) steps += "," + key_step(kCScan, kC, 0, then_c_after) + "," + key_step(kCScan, kC, 128, 0);
  return fmt::format(R"("{0}":{{"id":"{0}","name":"{1}","description":null,"content":[{2}]}})", id, name, steps);
}

std::string mapping(std::uint16_t scan, std::uint16_t vk, const char* display, bool block, const char* macro_id,
                    const char* mode = "once") {
  return fmt::format(
      R"({{"key":{{"version":1,"display":"{0}","modifier_flags":0,"modifiers":[],"trigger":{{"kind":"keyboard","display":"{0}",)"
      R"("data":[{{"scan_code":{1},"virtual_key":{2},"flags":0,"delay":0,"device_id":null}}]}}}},"block_input":{3},)"
      R"("resource_id":"{4}","resource_type":"Macro","mode":"{5}"}})",
      display, scan, vk, block ? "true" : "false", macro_id, mode);
}

// Game: F8 (blocked) says B in `f8_mode`, B says C. Other: no mappings.
json profiles(const char* f8_mode = "once") {
  return json::parse(fmt::format(R"({{"{0}":{{"id":"{0}","name":"Game","file_path":"qv_game_a","mappings":[{1},{2}]}},)"
                                 R"("{3}":{{"id":"{3}","name":"Other","file_path":"qv_other_b","mappings":[]}}}})",
                                 kGame, mapping(kF8Scan, kF8, "F8", true, kSayB, f8_mode),
                                 mapping(kBScan, kB, "B", false, kSayC), kOther));
}

json macros(int then_c_after) {
  return json::parse("{" + macro(kSayB, "Say B", kBScan, kB, then_c_after) + "," +
                     macro(kSayC, "Say C", kCScan, kC, 0) + "}");
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SESSION();
    static platform::linux::ProcProcesses* processes = new platform::linux::ProcProcesses();
    platform::set_processes_backend(processes);
    started_ = platform::x11::install(x11test::session().display, {});
    ASSERT_TRUE(started_.running) << started_.why;
    hooks::reset_raw_input_tables_for_tests();

    game_ = std::make_unique<TestWindow>("Game", "qv_game_a");
    other_ = std::make_unique<TestWindow>("Other", "qv_other_b");
    // The window manager gives each new window the focus when it gets to it: once the last one
    // has it, no late focus of a window's map comes in the middle of a test.
    ASSERT_TRUE(other_->activate());

    app_ = std::make_unique<testing::HeadlessApp>();
    backend_ = &app_->backend();
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(app_->input_threads_waiting());
    ok("update_macros", {{"macros", macros(0)}});
    ok("update_profiles", {{"profiles", profiles()}});
  }

  void TearDown() override {
    if (app_ && app_->running()) quit();
    game_.reset();
    other_.reset();
  }

  void quit() {
    EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
    EXPECT_EQ(app_->quit(), 0);
  }

  json ok(const char* command, json payload) {
    auto reply = backend_->invoke(command, std::move(payload)).get();
    EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
    return reply.ok ? reply.value : json();
  }

  // An event `name` with `payload`, among those after the first `from`.
  bool wait_event(const std::string& name, const std::string& payload, std::size_t from = 0) {
    return sim::desktop().wait_until([&] {
      const auto events = backend_->events_named(name);
      for (std::size_t i = from; i < events.size(); ++i)
        if (events[i].payload == payload) return true;
      return false;
    });
  }

  // A key of the user's that nothing maps, typed into `window` (in front) and waited for:
  // whatever was sent to the window before it has arrived, so a check that the window got
  // nothing proves something.
  // A key of the user's after everything sent so far: once it is in, so is all before it. This
  // tap's release, not one of an earlier round's.
  static void sentinel(TestWindow& window) {
    const std::size_t from = window.lines().size();
    User user;
    user.tap("F12");
    ASSERT_TRUE(window.wait_for("release F12", 10s, from)) << "the sentinel key did not arrive";
  }

  // Brings the window to the front and waits for the profile that follows it: the event of
  // this activation, not one from before it (the window's own map), after which the core may
  // still be following another window.
  void front(TestWindow& window, const char* profile_id, const char* name) {
    const std::string want = fmt::format(R"({{"id":"{}","name":"{}"}})", profile_id, name);
    const std::size_t seen = backend_->events_named("active-profile-changed").size();
    ASSERT_TRUE(window.activate());
    ASSERT_TRUE(wait_event("active-profile-changed", want, seen)) << "no profile followed " << name << " to the front";
    ASSERT_TRUE(started_.input->wait_settled(10s));
  }

  platform::x11::Started started_;
  std::unique_ptr<TestWindow> game_;
  std::unique_ptr<TestWindow> other_;
  std::unique_ptr<testing::HeadlessApp> app_;
  shell::headless::HeadlessBackend* backend_ = nullptr;
};

TEST_F(DesktopTest, MappedKeyTypesTheMacroWhichIsNotTakenForTheUsers) {
  front(*game_, kGame, "Game");
  ok("start_recording", json::object());
  User user;
  user.tap("F8");
  ASSERT_TRUE(game_->wait_for("press b"));
  ASSERT_TRUE(game_->wait_for("release b"));
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
  user.tap("a");  // unmapped: the program gets it; once it has, everything before has passed
  ASSERT_TRUE(game_->wait_for("release a"));
  ASSERT_TRUE(sim::desktop().wait_until([&] {
    for (const auto& e : backend_->events_named("recorded-event"))
      if (e.payload.find(R"("virtual_key":65,"flags":128)") != std::string::npos) return true;
    return false;
  }));
  ok("stop_recording", json::object());

  const auto lines = game_->lines();
  EXPECT_FALSE(contains(lines, "press F8")) << "the mapped, blocked key never reaches the program";
  // Its release does only when the macro's B came while F8 was still down (the grab that
  // held F8 back had to end for B to pass), so never before B.
  const auto at = [&](const char* line) { return std::find(lines.begin(), lines.end(), std::string(line)); };
  EXPECT_TRUE(at("release F8") == lines.end() || at("release F8") > at("press b"))
      << "F8's release came before the macro";
  EXPECT_FALSE(contains(lines, "press c")) << "the macro's own B started the macro of B";
  std::vector<int> recorded;
  for (const auto& e : backend_->events_named("recorded-event"))
    recorded.push_back(json::parse(e.payload).at("data").value("virtual_key", 0));
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), 'A'), recorded.end()) << "the user's key is recorded";
  EXPECT_EQ(std::find(recorded.begin(), recorded.end(), kB), recorded.end()) << "the macro's key is not";
}

TEST_F(DesktopTest, RecordingTakesTheUsersClicksWithTheirDelays) {
  front(*game_, kGame, "Game");
  ok("start_recording", json::object());
  User user;
  user.click(1);
  ASSERT_TRUE(game_->wait_for("button 1"));
  // The recorder reads keys and buttons from two channels: the key must come after the click
  // has been taken, as a user's would, or a busy recorder may take them in either order.
  ASSERT_TRUE(sim::desktop().wait_until([&] { return backend_->events_named("recorded-event").size() >= 2; }));
  user.tap("a");
  ASSERT_TRUE(game_->wait_for("release a"));
  ASSERT_TRUE(sim::desktop().wait_until([&] { return backend_->events_named("recorded-event").size() >= 4; }));
  ok("stop_recording", json::object());
  const auto events = backend_->events_named("recorded-event");
  // The click's steps, then the key's.
  std::vector<std::string> kinds;
  for (const auto& e : events) {
    const json step = json::parse(e.payload);
    EXPECT_TRUE(step.contains("delay")) << e.payload;
    const std::string kind = step.at("event_type");
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"Mouse", "Keyboard"}));
}

TEST_F(DesktopTest, AnotherProgramInFrontSwitchesTheProfileAndStopsThePlayingMacro) {
  ok("update_macros", {{"macros", macros(1500)}});  // B, and C a while later
  ok("set_stop_macros_on_focus_change", {{"enabled", true}});
  front(*game_, kGame, "Game");
  User user;
  user.tap("F8");
  ASSERT_TRUE(game_->wait_for("press b"));
  ASSERT_TRUE(wait_event("macro-state-changed", fmt::format(R"({{"id":"{}","running":true}})", kSayB)));

  front(*other_, kOther, "Other");
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end(5s)) << "the macro still plays";
  sentinel(*other_);
  EXPECT_FALSE(contains(game_->lines(), "press c"));
  EXPECT_FALSE(contains(other_->lines(), "press c")) << "the macro went on after the switch";
  bool focus_seen = false;
  for (const auto& e : backend_->events_named("focus-changed"))
    focus_seen = focus_seen || e.payload.find("qv_other_b") != std::string::npos;
  EXPECT_TRUE(focus_seen) << "the foreground program's path is told";
}

TEST_F(DesktopTest, HotkeyCaptureTakesARealChord) {
  front(*game_, kGame, "Game");
  ok("start_hotkey_capture", json::object());
  // What comes before the capture's loop has begun is not the user's answer.
  ASSERT_TRUE(sim::desktop().wait_until([] { return hooks::CAPTURE_BLOCK_KEYBOARD.load(); }));
  User user;
  user.key("Control_L", true);
  user.tap("k");
  user.key("Control_L", false);
  ASSERT_TRUE(sim::desktop().wait_until([&] { return !backend_->events_named("hotkey-captured").empty(); }));
  const std::string binding = backend_->events_named("hotkey-captured").front().payload;
  EXPECT_NE(binding.find("Ctrl"), std::string::npos) << binding;
  EXPECT_NE(binding.find("\"K\""), std::string::npos) << binding;
}

TEST_F(DesktopTest, KeysAreNamedByTheLayout) {
  EXPECT_EQ(ok("get_key_name", {{"scanCode", kBScan}, {"virtualKey", kB}}), "B");
  EXPECT_EQ(ok("get_key_name", {{"scanCode", 0x3F}, {"virtualKey", 0x74}}), "F5");
  // The interface sends an arrow's bare scan code; its virtual key tells it from the keypad's 4.
  EXPECT_EQ(ok("get_key_name", {{"scanCode", 0x4B}, {"virtualKey", 0x25}}), "Left");
  EXPECT_EQ(ok("get_key_name", {{"scanCode", 0x4B}, {"virtualKey", 0x64}}), "Num 4");
}

TEST_F(DesktopTest, TheGrabsGoWithTheApplication) {
  front(*game_, kGame, "Game");
  quit();
  ASSERT_TRUE(started_.input->wait_settled(10s));
  User user;
  user.tap("F8");
  EXPECT_TRUE(game_->wait_for("press F8")) << "F8 is still held back after the application quit";
  sentinel(*game_);
  EXPECT_FALSE(contains(game_->lines(), "press b"));
}

TEST_F(DesktopTest, EveryTapOfABurstOfTheBlockedKeyStartsTheMacro) {
  front(*game_, kGame, "Game");
  // Sent faster than the server's millisecond clock ticks: taps that share a time stamp are
  // still so many taps.
  constexpr int kTaps = 20;
  User user;
  for (int i = 0; i < kTaps; ++i) user.tap("F8");
  user.sync();
  const std::string started = fmt::format(R"({{"id":"{}","running":true}})", kSayB);
  const auto starts = [&] {
    const auto events = backend_->events_named("macro-state-changed");
    return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.payload == started; });
  };
  EXPECT_TRUE(sim::desktop().wait_until([&] { return starts() >= kTaps; })) << starts() << " of " << kTaps;
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
  user.tap("a");  // once the program has it, everything before has passed
  ASSERT_TRUE(game_->wait_for("release a"));
  EXPECT_EQ(starts(), kTaps);
  EXPECT_FALSE(contains(game_->lines(), "press F8"));
}

TEST_F(DesktopTest, ATapWhoseGrabBeganBeforeOurEarlierGrabEndedStartsTheMacroOnce) {
  // What a loaded server can hand the capture, made to happen: the first tap's grab is ended
  // by another key, and the server takes that ending only after the first tap's release and
  // the second tap's press, so the second press comes raw and then through a grab of ours
  // that is already being ended.
  front(*game_, kGame, "Game");
  const auto table = started_.input->key_table();
  const int f8 = table->keycode_of_vk(kF8);
  const int a = table->keycode_of_vk('A');
  ASSERT_NE(f8, 0);
  ASSERT_NE(a, 0);
  constexpr unsigned long kTime = 4242;  // every event in one millisecond
  const auto raw = [&](int code, bool press) {
    return platform::x11::CapturedEvent{true, true, code, press, kTime, 0, 0};
  };
  // Serial 1: sent before any request of ours, the ending of the grab included.
  const auto grabbed = [&](int code, bool press) {
    return platform::x11::CapturedEvent{false, true, code, press, kTime, 1, 0};
  };
  ASSERT_TRUE(started_.input->feed({raw(f8, true), grabbed(f8, true), grabbed(a, true), grabbed(f8, false),
                                    raw(f8, true), grabbed(f8, true), raw(f8, false), grabbed(a, false)},
                                   30s));
  const std::string started = fmt::format(R"({{"id":"{}","running":true}})", kSayB);
  const auto starts = [&] {
    const auto events = backend_->events_named("macro-state-changed");
    return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.payload == started; });
  };
  EXPECT_TRUE(sim::desktop().wait_until([&] { return starts() >= 2; })) << starts() << " of 2";
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
  EXPECT_TRUE(game_->wait_for("release a")) << "the key that ended the grab was not sent again";
  User user;
  user.tap("x");  // once the program has it, everything before has passed
  ASSERT_TRUE(game_->wait_for("release x"));
  EXPECT_EQ(starts(), 2) << "a press was taken once raw and once more through its grab";
  EXPECT_FALSE(contains(game_->lines(), "press F8"));
}

TEST_F(DesktopTest, KeysStillReachTheProgramWhenATapsGrabEndsAsTheNextOneBegins) {
  // A tap of the blocked key and the press of the next, taken by the server back to back:
  // the first grab ends with the release, and the second has begun, frozen, before the
  // capture hears of that release. Sharing its millisecond, the second grab would take any
  // answer the capture gave the release for its own and be thawed, and every key it took
  // then would reach no program. F8 plays nothing, so no key of a macro ends that grab.
  constexpr const char* kNothing = "5e4d3c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c";
  ok("update_macros",
     {{"macros", json::parse(fmt::format(R"({{"{0}":{{"id":"{0}","name":"Nothing","description":null,"content":[]}}}})",
                                         kNothing))}});
  ok("update_profiles",
     {{"profiles",
       json::parse(fmt::format(R"({{"{0}":{{"id":"{0}","name":"Game","file_path":"qv_game_a","mappings":[{1}]}},)"
                               R"("{2}":{{"id":"{2}","name":"Other","file_path":"qv_other_b","mappings":[]}}}})",
                               kGame, mapping(kF8Scan, kF8, "F8", true, kNothing), kOther))}});
  front(*game_, kGame, "Game");
  const x11test::NoKeyRepeat no_repeat;  // F8 is held: one press, however long a busy machine takes
  const std::string started = fmt::format(R"({{"id":"{}","running":true}})", kNothing);
  const auto starts = [&] {
    const auto events = backend_->events_named("macro-state-changed");
    return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.payload == started; });
  };
  User user;
  user.keys({{"F8", true}, {"F8", false}, {"F8", true}});
  ASSERT_TRUE(sim::desktop().wait_until([&] { return starts() >= 2; })) << starts() << " of 2";
  user.tap("a");
  EXPECT_TRUE(game_->wait_for("release a")) << "a key typed while the second grab holds F8 was lost";
  user.key("F8", false);
  sentinel(*game_);
  EXPECT_EQ(starts(), 2);
  EXPECT_FALSE(contains(game_->lines(), "press F8"));
}

TEST_F(DesktopTest, WhileTheBlockedKeyIsHeldTheMacroAndTheUserStillType) {
  // F8 plays B, then C a while later, for as long as it is held.
  ok("update_macros", {{"macros", macros(1500)}});
  ok("update_profiles", {{"profiles", profiles("hold")}});
  front(*game_, kGame, "Game");
  User user;
  user.key("F8", true);
  user.sync();
  EXPECT_TRUE(game_->wait_for("press b")) << "the held key's grab took the macro's key";
  EXPECT_TRUE(game_->wait_for("release b"));
  user.tap("a");
  EXPECT_TRUE(game_->wait_for("release a")) << "a key typed while the blocked key is held is lost";
  user.key("F8", false);
  // The release reaches the core, which stops the hold: a hold never stops by itself.
  EXPECT_TRUE(wait_event("macro-state-changed", fmt::format(R"({{"id":"{}","running":false}})", kSayB)))
      << "the release of the blocked key never reached the core";
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end(5s));
  EXPECT_FALSE(contains(game_->lines(), "press F8"));
}

constexpr const char* kSayHi = "3c2d1e0f-9a8b-4c7d-8e6f-5a4b3c2d1e0f";
constexpr std::uint16_t kH = 0x48, kHScan = 0x23;
constexpr std::uint16_t kI = 0x49, kIScan = 0x17;

// A trigger held back by its grab must not keep a macro's first keys from the program in
// front: whatever the steps' pace, every step arrives, in order.
TEST_F(DesktopTest, EveryStepOfAMacroStartedByABlockedKeyReachesTheProgram) {
  struct Case {
    int first_delay;
    int between;
    const char* mode;
    bool held;  // F8 stays down until the macro has played, as a slower hand keeps it
  } cases[] = {{0, 0, "once", false}, {0, 40, "once", false}, {25, 60, "once", false}, {0, 40, "toggle", false},
               {0, 0, "once", true},  {0, 40, "once", true},  {25, 60, "once", true}};
  front(*game_, kGame, "Game");
  for (const auto& c : cases) {
    const std::string steps = key_step(kHScan, kH, 0, c.first_delay) + "," + key_step(kHScan, kH, 128, c.between) +
                              "," + key_step(kIScan, kI, 0, c.between) + "," + key_step(kIScan, kI, 128, c.between);
    ok("update_macros",
       {{"macros", json::parse(fmt::format(R"({{"{0}":{{"id":"{0}","name":"Hi","description":null,"content":[{1}]}}}})",
                                           kSayHi, steps))}});
    ok("update_profiles",
       {{"profiles",
         json::parse(fmt::format(R"({{"{0}":{{"id":"{0}","name":"Game","file_path":"qv_game_a","mappings":[{1}]}},)"
                                 R"("{2}":{{"id":"{2}","name":"Other","file_path":"qv_other_b","mappings":[]}}}})",
                                 kGame, mapping(kF8Scan, kF8, "F8", true, kSayHi, c.mode), kOther))}});
    ASSERT_TRUE(started_.input->wait_settled(10s));
    const std::size_t from = game_->lines().size();
    const std::size_t events = backend_->events_named("macro-state-changed").size();
    const std::string ended = fmt::format(R"({{"id":"{}","running":false}})", kSayHi);
    User user;
    user.key("F8", true);
    if (c.held) {
      user.sync();
      ASSERT_TRUE(wait_event("macro-state-changed", ended, events)) << "the macro did not play";
    }
    user.key("F8", false);
    user.sync();
    if (std::string(c.mode) == "toggle") {
      ASSERT_TRUE(wait_event("macro-state-changed", fmt::format(R"({{"id":"{}","running":true}})", kSayHi), events));
      ASSERT_TRUE(sim::desktop().wait_until([&] {
        const auto lines = game_->lines();
        return std::count(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), "release i") >= 1;
      }));
      user.tap("F8");
    }
    ASSERT_TRUE(wait_event("macro-state-changed", ended, events)) << "the macro did not play";
    EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
    sentinel(*game_);
    std::vector<std::string> got;
    const auto lines = game_->lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].ends_with(" h") || lines[i].ends_with(" i")) got.push_back(lines[i]);
    if (std::string(c.mode) == "once") {
      EXPECT_EQ(got, (std::vector<std::string>{"press h", "release h", "press i", "release i"}))
          << "delays " << c.first_delay << "/" << c.between << " " << c.mode << (c.held ? " held" : "");
    } else {
      ASSERT_GE(got.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
                (std::vector<std::string>{"press h", "release h", "press i", "release i"}))
          << "delays " << c.first_delay << "/" << c.between << " " << c.mode;
    }
    EXPECT_FALSE(contains(lines, "press F8"));
  }
}

// xedit, as every Xt and Athena program, sets no _NET_WM_PID: its process is found through
// the X Resource extension, so it is listed among the programs a profile can be made for,
// and a window whose program is not any profile's gets the default one, not the last.
TEST_F(DesktopTest, AProgramWithoutItsPidOnTheWindowIsFoundAndListed) {
  front(*game_, kGame, "Game");
  const std::size_t seen = backend_->events_named("active-profile-changed").size();
  std::string display = x11test::session().display;
  char arg0[] = "xedit";
  char arg1[] = "-display";
  char* argv[] = {arg0, arg1, display.data(), nullptr};
  pid_t xedit = 0;
  ASSERT_EQ(posix_spawnp(&xedit, "xedit", nullptr, nullptr, argv, environ), 0)
      << "xedit (Debian's x11-apps) is needed by this test";
  struct Ended {
    pid_t pid;
    ~Ended() { kill(pid, SIGKILL), waitpid(pid, nullptr, 0); }
  } ended{xedit};
  auto& windows = platform::windows();
  platform::WindowHandle found;
  ASSERT_TRUE(sim::desktop().wait_until(
      [&] {
        windows.enum_windows([&](platform::WindowHandle w) {
          platform::ProcessId pid = 0;
          windows.get_window_thread_process_id(w, &pid);
          if (pid == static_cast<platform::ProcessId>(xedit)) found = w;
          return !found;
        });
        return static_cast<bool>(found);
      },
      60s))
      << "no window of xedit's process (pid " << xedit << ") was found among " << [&] {
           std::string listed;
           windows.enum_windows([&](platform::WindowHandle w) {
             platform::ProcessId pid = 0;
             windows.get_window_thread_process_id(w, &pid);
             listed += fmt::format(" {:x}:{}", w.value, pid);
             return true;
           });
           return listed;
         }();
  ASSERT_TRUE(windows.set_foreground_window(found));
  EXPECT_TRUE(wait_event("active-profile-changed", "null", seen)) << "Game's profile stayed on in xedit";
  const json listed = ok("get_running_processes", json::object());
  bool in_list = false;
  for (const auto& p : listed)
    if (p.value("path", "") == "/usr/bin/xedit" && p.value("windowed", false)) in_list = true;
  EXPECT_TRUE(in_list) << listed.dump();
}

TEST_F(DesktopTest, WhileTheBlockedButtonIsHeldTheMacrosClickArrives) {
  // Game: the right button (blocked) clicks the left one.
  const auto step = [](int flags) {
    return fmt::format(
        R"({{"event_type":"Mouse","data":{{"button_flags":{},"button_data":0,"mouse_flags":0,"x":0,"y":0,)"
        R"("device_id":null}},"delay":0}})",
        flags);
  };
  ok("update_macros",
     {{"macros",
       json::parse(fmt::format(R"({{"{0}":{{"id":"{0}","name":"Click","description":null,"content":[{1},{2}]}}}})",
                               kSayB, step(1), step(2)))}});
  ok("update_profiles",
     {{"profiles",
       json::parse(fmt::format(
           R"({{"{0}":{{"id":"{0}","name":"Game","file_path":"qv_game_a","mappings":[{{"key":{{"version":1,"display":"Right",)"
           R"("modifier_flags":0,"modifiers":[],"trigger":{{"kind":"mouse","display":"Right","data":{{"button_flags":4,)"
           R"("button_data":0,"mouse_flags":0,"x":0,"y":0}}}}}},"block_input":true,"resource_id":"{1}","resource_type":"Macro",)"
           R"("mode":"once"}}]}}}})",
           kGame, kSayB))}});
  front(*game_, kGame, "Game");
  User user;
  const auto [x, y] = user.centre_of(game_->id());
  user.move_to(x, y);
  user.button(3, true);
  user.sync();
  EXPECT_TRUE(game_->wait_for("button 1")) << "the held button's grab took the macro's click";
  user.button(3, false);
  EXPECT_TRUE(core::keystroke::wait_for_plays_to_end());
  sentinel(*game_);
  EXPECT_FALSE(contains(game_->lines(), "button 3"));
}

}  // namespace
}  // namespace vornic
