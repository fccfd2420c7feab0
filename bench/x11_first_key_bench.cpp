// From a key pressed on an X11 display to the first key of its macro arriving in the program
// in front: Xvfb with openbox, a window of another process that notes when each key reaches
// it, the application on the headless shell with the X11 backend, F8 mapped (and blocked) to
// a macro typing B. The user's F8 goes through XTest from a connection of its own. Reports
// p50 and p99 of the whole path; the goal is p99 under 5 ms on the virtual display.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_rows.h"
#include "core/keystroke.h"
#include "hooks/input_manager.h"
#include "hooks/window_tracker.h"
#include "lib.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/realtime_kit.h"
#include "platform/processes.h"
#include "platform/sim/threads.h"
#include "platform/thread_priority.h"
#include "platform/x11/install.h"
#include "shell/headless/headless_backend.h"

// After the program's own headers: X11's macros (Status, None) would clash with them.
#include "support/headless_app.h"
#include "x11_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace vornic;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using bench::Children;

constexpr const char* kFrontProgram = "qv_bench_front";
constexpr const char* kMacro = "6b1e0c2a-4f3d-4a8e-9c71-0d2f5e8a3b14";
constexpr const char* kProfile = "a0c4e2f1-7b3d-4c59-8e16-2f9d0b7a5c38";

void BM_X11KeyToFirstMacroKey(benchmark::State& state) {
  Children children;
  bench::FrontDesk desk;
  bench::start_front_desk(children, kFrontProgram, desk);
  if (!desk.why.empty()) return state.SkipWithError(desk.why.c_str());
  const std::string& display = desk.display;
  const std::int64_t window = desk.window;
  const int stamps = desk.stamps;

  static platform::linux::ProcProcesses* processes = new platform::linux::ProcProcesses();
  platform::set_processes_backend(processes);
  // The input threads ask for real-time priority as the application's do.
  platform::set_input_priority_request(platform::linux::realtime_kit_request({}, {}));
  const auto started = platform::x11::install(display, {});
  if (!started.running) return state.SkipWithError(started.why.c_str());

  testing::HeadlessApp app;
  auto* headless = &app.backend();
  if (!app.started() || !app.input_threads_waiting()) return state.SkipWithError("the program did not start");

  const std::string exe = kFrontProgram;
  auto key = [](int flags) {
    return fmt::format(
        R"({{"event_type":"Keyboard","data":{{"scan_code":48,"virtual_key":66,"flags":{},"delay":0,"device_id":null}},"delay":0}})",
        flags);
  };
  // A Payload from braces would be a JSON array: the object is spelled out.
  const auto pushed = [&](const char* command, json args) {
    auto reply = headless->invoke(command, std::move(args)).get();
    if (!reply.ok) std::fprintf(stderr, "%s failed: %s\n", command, reply.value.dump().c_str());
    return reply.ok;
  };
  const bool macros_pushed = pushed(
      "update_macros",
      json{{"macros",
            json::parse(fmt::format(R"({{"{0}":{{"id":"{0}","name":"Say B","description":null,"content":[{1},{2}]}}}})",
                                    kMacro, key(0), key(128)))}});
  const bool profiles_pushed = pushed(
      "update_profiles",
      json{
          {"profiles",
           json::parse(fmt::format(
               R"({{"{0}":{{"id":"{0}","name":"Bench","file_path":"{1}","mappings":[{{"key":{{"version":1,"display":"F8",)"
               R"("modifier_flags":0,"modifiers":[],"trigger":{{"kind":"keyboard","display":"F8","data":[{{"scan_code":66,)"
               R"("virtual_key":119,"flags":0,"delay":0,"device_id":null}}]}}}},"block_input":true,"resource_id":"{2}",)"
               R"("resource_type":"Macro","mode":"once"}}]}}}})",
               kProfile, exe, kMacro))}});

  Display* user = XOpenDisplay(display.c_str());
  // The window may have come to the front before the profile was there, which then never
  // applies: a window of another program takes the front first, then the bench's window.
  headless->clear_events();
  {
    const Window other = XCreateSimpleWindow(user, DefaultRootWindow(user), 200, 200, 50, 50, 0, 0, 0);
    XSelectInput(user, other, FocusChangeMask);
    XMapWindow(user, other);
    XFlush(user);
    const auto until = Clock::now() + std::chrono::seconds(10);
    for (bool focused = false; !focused && Clock::now() < until;) {
      pollfd readable{ConnectionNumber(user), POLLIN, 0};
      if (XPending(user) == 0) poll(&readable, 1, 100);
      while (XPending(user) > 0) {
        XEvent e;
        XNextEvent(user, &e);
        focused = focused || e.type == FocusIn;
      }
    }
  }
  vornic::bench::activate_window(user, static_cast<Window>(window));
  // The profile follows the program in front, and its F8 grab is in place, before any key.
  const char* not_ready = macros_pushed && profiles_pushed ? nullptr : "the macro or the profile was refused";
  const auto profile_active = [&] {
    for (const auto& event : headless->events_named("active-profile-changed"))
      if (event.payload.find(kProfile) != std::string::npos) return true;
    return false;
  };
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!not_ready && !profile_active() && Clock::now() < until)
    headless->wait_for_events("active-profile-changed", headless->events_named("active-profile-changed").size() + 1,
                              std::chrono::milliseconds(200));
  if (!not_ready && !profile_active())
    not_ready = "the window did not come to the front";
  else if (!started.input->wait_settled(std::chrono::seconds(10)))
    not_ready = "the grabs did not settle";
  if (not_ready) state.SkipWithError(not_ready);
  const bench::KeyRounds rounds =
      bench::time_f8_rounds(state, user, stamps, !not_ready, [] { core::keystroke::wait_for_plays_to_end(); });
  bench::key_rounds_row(state, "X11: physical key (XTest on Xvfb) to the macro's first key in the window", not_ready,
                        rounds, "p99 < 5 ms, none lost", 5000.0);

  XCloseDisplay(user);
  (void)app.quit();
  platform::x11::uninstall();
}
BENCHMARK(BM_X11KeyToFirstMacroKey)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::serve_front_window(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
