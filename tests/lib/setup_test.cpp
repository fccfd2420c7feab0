// Setup on the headless shell and the simulated platform: the logger and its line format,
// the switches from the registry, the window coloured, shown and brought to the front, the
// input side, the raw-input subclass, the tray and the five tasks (until the release); and
// the failures that end the application.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "core/settings.h"
#include "hooks/channels.h"
#include "hooks/raw_input.h"
#include "lib.h"
#include "platform/backends.h"
#include "platform/sim/desktop.h"
#include "platform/sim/folders.h"
#include "platform/sim/raw_input.h"
#include "platform/sim/registry.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "scripting/api/screen_capture.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "shutdown.h"
#include "state.h"

namespace vornic {
namespace {

namespace sim = platform::sim;
using platform::Hive;
using shell::headless::Harness;

constexpr std::u16string_view kKey = core::kSettingsKey;

// Sends one message on each of the five channels the setup tasks listen to; how many
// receivers each reached.
std::vector<std::size_t> receivers_of_the_five_channels() {
  return {hooks::send_panic_stop(), hooks::send_focus("C:\\Tools\\other.exe"),
          hooks::send_keyboard({0x41, 0x1E, 0, 0, std::nullopt}), hooks::send_mouse({}), hooks::send_hid({})};
}

class SetupAppTest : public ::testing::Test {
 protected:
  SetupAppTest() {
    sim::reset();
    sim::registry().reset();
    sim::folders().reset();
    sim::raw_input().reset();
    hooks::reset_raw_input_tables_for_tests();
    editor_ = sim::desktop().processes().add_process({"C:\\Tools\\editor.exe"});
    editor_window_ = sim::desktop().windows().add_window({editor_, 0, "Editor"});
    sim::desktop().windows().set_foreground(editor_window_);
  }

  ~SetupAppTest() override {
    harness_.reset();
    // What the window's close stops, so that no test's input side outlives it.
    shut_down_input();
    sim::reset();
    sim::registry().reset();
    sim::folders().reset();
  }

  // Builds the application as the entry does and runs its loop until setup has returned.
  // The main window's native handle is a simulated window owned by the loop's thread,
  // created hidden when setup first asks for it.
  void start(shell::Context context = shell::headless::test_context(),
             std::function<void(shell::headless::HeadlessBackend&)> prepare = {}) {
    harness_.emplace(make_builder(), std::move(context));
    harness_->backend().set_native_handle([this](const std::string&) -> Result<std::uintptr_t> {
      std::call_once(made_, [this] {
        main_ = platform::windows().create_window({"Quorvanel", false, {}});
        loop_thread_ = platform::threads().current_thread_id();
      });
      return main_.value;
    });
    if (prepare) prepare(harness_->backend());
    harness_->start();
    ASSERT_TRUE(harness_->backend().sync());
  }

  // The text of the unrecoverable failure that ended the application.
  std::string failure_text() {
    try {
      harness_->join();
    } catch (const shell::Panic& failure) {
      return failure.what();
    }
    return "";
  }

  std::filesystem::path log_file() const {
    return sim::folders().path_of(platform::KnownFolder::LocalAppData) / "org.quorvanel.test" / "logs" /
           "quorvanel.log";
  }

  state::AppState& app_state() { return harness_->app().state<state::AppState>(); }

  std::optional<Harness> harness_;
  std::once_flag made_;
  platform::WindowHandle main_;
  platform::ThreadId loop_thread_ = 0;
  platform::ProcessId editor_ = 0;
  platform::WindowHandle editor_window_;
};

TEST_F(SetupAppTest, LogFileLinesCarryDateTimeLevelAndTargetAndNothingBelowInfo) {
  start();
  harness_.reset();  // the logger goes with the application; the file is complete
  std::ifstream in(log_file());
  ASSERT_TRUE(in) << log_file();
  std::stringstream text;
  text << in.rdbuf();
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[vornic\] WM_INPUT window subclass installed\n)");
  EXPECT_TRUE(std::regex_search(text.str(), line)) << text.str();
  EXPECT_EQ(text.str().find("[DEBUG]"), std::string::npos) << text.str();
}

TEST_F(SetupAppTest, SwitchesComeFromTheRegistryWithMissingValuesOn) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::u16string, std::uint32_t>> dwords;
    bool close, stop, panic;
  };
  const Case cases[] = {
      {"none stored", {}, true, true, true},
      {"CloseToTray 0", {{u"CloseToTray", 0}}, false, true, true},
      {"all 0",
       {{u"CloseToTray", 0}, {u"StopMacrosOnFocusChange", 0}, {u"PanicStopOnDesktopSwitch", 0}},
       false,
       false,
       false},
      {"non-zero is on", {{u"CloseToTray", 2}, {u"PanicStopOnDesktopSwitch", 0}}, true, true, false},
  };
  for (const auto& c : cases) {
    sim::registry().reset();
    for (const auto& [name, value] : c.dwords) sim::registry().put_dword(Hive::CurrentUser, kKey, name, value);
    start();
    EXPECT_EQ(app_state().close_to_tray.load(), c.close) << c.what;
    EXPECT_EQ(app_state().stop_macros_on_focus_change.load(), c.stop) << c.what;
    EXPECT_EQ(app_state().panic_stop_on_desktop_switch.load(), c.panic) << c.what;
    harness_.reset();
  }
}

TEST_F(SetupAppTest, HiddenWindowIsColouredShownAndBroughtToTheFront) {
  sim::registry().put_string(Hive::CurrentUser, kKey, u"UiTheme", u"dark");
  start();
  ASSERT_TRUE(main_);
  auto window = harness_->backend().window("main");
  ASSERT_TRUE(window.has_value());
  const auto dark = shell::Rgba::from_u32(core::kDarkBackground);
  EXPECT_EQ(window->window_background, dark);
  EXPECT_EQ(window->webview_background, dark);
  EXPECT_TRUE(window->status.visible);
  EXPECT_TRUE(window->status.focused);

  // On the desktop: the other program's input borrowed, restored, raised, in front.
  const auto state = sim::desktop().windows().state(main_);
  EXPECT_TRUE(state.visible);
  EXPECT_EQ(platform::windows().get_foreground_window(), main_);
  const platform::ThreadId editor_thread = sim::desktop().processes().main_thread(editor_);
  std::vector<std::string> functions;
  for (const auto& call : sim::desktop().windows().calls()) {
    if (call.caller != loop_thread_) continue;
    functions.push_back(call.function);
    if (call.function == "AttachThreadInput") {
      EXPECT_EQ(call.thread_a, editor_thread);
      EXPECT_EQ(call.thread_b, loop_thread_);
    }
    if (call.function == "ShowWindow") {
      EXPECT_EQ(call.arg, platform::SW_RESTORE);
    }
  }
  EXPECT_EQ(functions, (std::vector<std::string>{"AttachThreadInput", "ShowWindow", "BringWindowToTop",
                                                 "SetForegroundWindow", "AttachThreadInput"}));
  EXPECT_FALSE(sim::desktop().windows().attached(editor_thread, loop_thread_));
}

TEST_F(SetupAppTest, RefusedBackgroundIsAWarningAndSetupGoesOn) {
  log::CaptureSink sink;
  start(shell::headless::test_context(), [](auto& backend) { backend.fail_background_color("surface lost"); });
  auto warned = sink.matching("set_background_color before show: ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, "set_background_color before show: surface lost");
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].target, "vornic");
  EXPECT_TRUE(harness_->backend().window("main")->status.visible);
  EXPECT_TRUE(harness_->backend().tray().has_value());
}

// The start-up log names the backend of each platform facility, and warns of one that
// could not start: a desktop session never runs on the simulated platform unsaid.
TEST_F(SetupAppTest, TheLogNamesEachFacilitysBackend) {
  platform::reset_backend_report();
  platform::report_backend(platform::Facility::Processes, "/proc");
  platform::report_backend_failed(platform::Facility::Input, "X11", "cannot open the display :99");
  log::CaptureSink sink;
  start(shell::headless::test_context());
  platform::reset_backend_report();
  const auto lines = sink.matching("platform: ");
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(platform::Facility::Hid) + 1);
  const auto input = sink.matching("platform: keyboard and mouse: ");
  ASSERT_EQ(input.size(), 1u);
  EXPECT_EQ(input[0].message,
            "platform: keyboard and mouse: simulated (X11 could not start: cannot open the display :99)");
  EXPECT_EQ(input[0].level, log::Level::Warn);
  const auto processes = sink.matching("platform: processes: ");
  ASSERT_EQ(processes.size(), 1u);
  EXPECT_EQ(processes[0].message, "platform: processes: /proc");
  EXPECT_EQ(processes[0].level, log::Level::Info);
  EXPECT_EQ(processes[0].target, "vornic::platform");
  // Every facility that could not start is named again in one error.
  const auto failed = sink.matching("could not start and run simulated");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].message, "these facilities could not start and run simulated: keyboard and mouse");
  EXPECT_EQ(failed[0].level, log::Level::Error);
}

TEST_F(SetupAppTest, SubclassTrayAndTheFiveTasksUntilRelease) {
  log::CaptureSink sink;
  start();
  EXPECT_EQ(sim::desktop().windows().state(main_).subclasses, 1u);
  auto installed = sink.matching("WM_INPUT window subclass installed");
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0].level, log::Level::Info);
  EXPECT_EQ(installed[0].target, "vornic");

  auto tray = harness_->backend().tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->menu,
            (std::vector<shell::MenuItem>{{"show", "Show Window", true, ""}, {"quit", "Quit Quorvanel", true, ""}}));
  EXPECT_FALSE(tray->tooltip.has_value());
  EXPECT_FALSE(tray->title.has_value());
  EXPECT_TRUE(tray->menu_on_left_click);

  EXPECT_NE(harness_->app().try_state<commands::ScriptEnginePtr>(), nullptr);

  // The panic listener, the profile switcher and the three dispatchers each listen to their
  // channel (what they do with it, their own suites show); the release ends every one.
  EXPECT_EQ(receivers_of_the_five_channels(), std::vector<std::size_t>(5, 1));
  harness_.reset();
  EXPECT_EQ(receivers_of_the_five_channels(), std::vector<std::size_t>(5, 0));
}

TEST_F(SetupAppTest, FailedRawInputRegistrationStopsTheChainButNotSetup) {
  sim::raw_input().fail_register(1);
  log::CaptureSink sink;
  start();
  auto failed = sink.matching("Input manager initialization failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, log::Level::Error);
  EXPECT_EQ(failed[0].target, "vornic");
  EXPECT_EQ(failed[0].message.rfind("Input manager initialization failed (app will continue without HID support): "
                                    "Failed to register keyboard/mouse: ",
                                    0),
            0u)
      << failed[0].message;
  // The hooks run; the window tracker was never started.
  EXPECT_TRUE(sim::desktop().wait_until([] {
    return sim::input().hook_count(platform::HookType::KeyboardLowLevel) == 1 &&
           sim::input().hook_count(platform::HookType::MouseLowLevel) == 1;
  }));
  EXPECT_EQ(sim::desktop().windows().win_event_hook_count(), 0u);
  // The rest of setup ran.
  EXPECT_EQ(sim::desktop().windows().state(main_).subclasses, 1u);
  EXPECT_TRUE(harness_->backend().tray().has_value());
  EXPECT_EQ(receivers_of_the_five_channels(), std::vector<std::size_t>(5, 1));
}

TEST_F(SetupAppTest, WholeInputSideStartsWhenEveryLinkSucceeds) {
  log::CaptureSink sink;
  start();
  EXPECT_TRUE(sink.matching("Input manager initialization failed").empty());
  // The window tracker's hook: the last link but one ran.
  EXPECT_TRUE(sim::desktop().wait_until([] { return sim::desktop().windows().win_event_hook_count() == 1; }));
}

TEST_F(SetupAppTest, ScreenDebugImagesGoToTheLocalApplicationFolder) {
  start();
  EXPECT_EQ(scripting::api::debug_dir(),
            sim::folders().path_of(platform::KnownFolder::LocalAppData) / "org.quorvanel.test" / "screen-debug");
}

TEST_F(SetupAppTest, FailuresThatEndTheApplication) {
  using Backend = shell::headless::HeadlessBackend;
  struct Case {
    const char* what;
    bool main_window;
    std::function<void(Backend&)> arrange;
    std::string text;
  };
  const Case cases[] = {
      {"no main window", false, [](Backend&) {},
       "Failed to setup app: error encountered during setup hook: Main window not found"},
      {"no native handle", true,
       [](Backend& b) {
         b.set_native_handle([](const std::string&) -> Result<std::uintptr_t> { return err("no surface yet"); });
       },
       "Failed to setup app: error encountered during setup hook: Failed to get HWND: no surface yet"},
      {"tray refused", true, [](Backend& b) { b.fail_tray("no tray host"); },
       "Failed to setup app: error encountered during setup hook: no tray host"},
  };
  for (const auto& c : cases) {
    shell::Context context = shell::headless::test_context();
    if (!c.main_window) context.windows.clear();
    harness_.emplace(make_builder(), std::move(context));
    c.arrange(harness_->backend());
    harness_->start();
    EXPECT_EQ(failure_text(), c.text) << c.what;
    harness_.reset();
  }
}

TEST_F(SetupAppTest, UnresolvableLogFolderEndsTheApplication) {
  sim::folders().set_unavailable(platform::KnownFolder::LocalAppData);
  harness_.emplace(make_builder(), shell::headless::test_context());
  harness_->start();
  const std::string text = failure_text();
  EXPECT_EQ(text.rfind("Failed to setup app: error encountered during setup hook: ", 0), 0u) << text;
}

// Temporaries that killed writes left in the icon cache and the script storage go at
// start-up; anything else there, and temporaries of a writer still running, stay.
TEST_F(SetupAppTest, StaleTemporariesOfOurOwnAreRemovedAtStart) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  const long dead = child;
  const long alive = ::getppid();
  const auto base = [](platform::KnownFolder f) { return sim::folders().path_of(f) / "org.quorvanel.test"; };
  const auto icons = base(platform::KnownFolder::LocalAppData) / "icon-cache";
  const auto storage = base(platform::KnownFolder::RoamingAppData) / "script-storage";
  std::filesystem::create_directories(icons);
  std::filesystem::create_directories(storage);
  const std::string state = ".0b9e1c34-57f1-4c1e-9a53-1d2a3b4c5d6e.json";
  const struct {
    std::filesystem::path file;
    bool old;  // last written an hour ago
    bool removed;
  } cases[] = {
      {icons / fmt::format("0123456789abcdef.png.tmp-{}", dead), false, true},
      {icons / fmt::format("0123456789abcdef.png.tmp-{}", alive), false, false},
      {icons / "0123456789abcdef.png", false, false},
      {icons / fmt::format("notes.png.tmp-{}", dead), false, false},
      {storage / fmt::format("{}.tmp-{}-Ab12Cd", state, dead), false, true},
      {storage / fmt::format("{}.tmp-{}-Ab12Cd", state, alive), false, false},
      {storage / (state + ".Zx9QwE"), true, true},    // an earlier version's, without a pid
      {storage / (state + ".Zx9QwF"), false, false},  // the same, but written just now
      {storage / (state.substr(1) + ".unreadable-20260101T000000Z"), true, false},
      {storage / state.substr(1), true, false},
  };
  for (const auto& c : cases) {
    std::ofstream(c.file) << "{}";
    if (c.old)
      std::filesystem::last_write_time(c.file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  start();
  for (const auto& c : cases) EXPECT_EQ(!std::filesystem::exists(c.file), c.removed) << c.file;
}

}  // namespace
}  // namespace vornic
