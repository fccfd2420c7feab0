// From a hotkey pressed on an X11 display to the first character a script types for it
// arriving in a real X client: Xvfb with openbox, a window of another process that notes when
// each B reaches it, the application on the headless shell with the X11 backend, and a
// script whose F8 hotkey types "b". The user's F8 goes through XTest from a connection of its
// own. Reports p50 and p99 of the whole path with the machine's load beside them; the goal,
// p99 under 20 ms, holds on a quiet machine.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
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
#include "hooks/input_manager.h"
#include "hooks/window_tracker.h"
#include "lib.h"
#include "platform/linux/proc_processes.h"
#include "platform/processes.h"
#include "platform/sim/threads.h"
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

constexpr const char* kFrontProgram = "qv_bench_script_front";
constexpr const char* kScript = "0e6f3b2a-9c41-4d7e-8a15-3b2c7d9e1f60";
constexpr const char* kMeasure = "X11: script hotkey (XTest on Xvfb) to its first typed key in a real X client";
constexpr const char* kGoal = "p99 < 20 ms, none lost";

void BM_X11ScriptHotkeyToFirstByte(benchmark::State& state) {
  Children children;
  bench::FrontDesk desk;
  bench::start_front_desk(children, kFrontProgram, desk);
  if (!desk.why.empty()) return state.SkipWithError(desk.why.c_str());
  const std::string& display = desk.display;
  const std::int64_t window = desk.window;
  const int stamps = desk.stamps;

  static platform::linux::ProcProcesses* processes = new platform::linux::ProcProcesses();
  platform::set_processes_backend(processes);
  const auto started = platform::x11::install(display, {});
  if (!started.running) return state.SkipWithError(started.why.c_str());

  testing::HeadlessApp app;
  auto* headless = &app.backend();
  if (!app.started() || !app.input_threads_waiting()) return state.SkipWithError("the program did not start");

  Display* user = XOpenDisplay(display.c_str());
  vornic::bench::activate_window(user, static_cast<Window>(window));
  const char* not_ready = nullptr;
  {
    auto reply = headless
                     ->invoke("run_script", json{{"scriptId", kScript},
                                                 {"scriptBody",
                                                  "Hotkey.Register('F8', () => Keyboard.Type('b'));"
                                                  "Console.Log('ready');"}})
                     .get();
    if (!reply.ok) not_ready = "the script did not start";
  }
  // The hotkey is registered and its grab in place, and the window has the focus, before any key.
  const auto until = Clock::now() + std::chrono::seconds(30);
  bool ready = false;
  while (!not_ready && !ready && Clock::now() < until) {
    auto logs = headless->invoke("get_script_logs", json{{"scriptId", kScript}}).get();
    ready = logs.ok && logs.value.dump().find("ready") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!not_ready && !ready) not_ready = "the script did not register its hotkey";
  if (!not_ready && !started.input->wait_settled(std::chrono::seconds(10))) not_ready = "the grabs did not settle";
  for (bool focused = false; !not_ready && !focused;) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(user, &focus, &revert);
    focused = focus == static_cast<Window>(window);
    if (!focused && Clock::now() > until) not_ready = "the window did not come to the front";
    if (!focused) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (not_ready) state.SkipWithError(not_ready);
  const bench::KeyRounds rounds = bench::time_f8_rounds(state, user, stamps, !not_ready, [] {});
  bench::key_rounds_row(state, kMeasure, not_ready, rounds, kGoal, 20000.0);

  XCloseDisplay(user);
  (void)headless->invoke("stop_all_scripts", json::object()).get();
  (void)app.quit();
  platform::x11::uninstall();
}
BENCHMARK(BM_X11ScriptHotkeyToFirstByte)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::serve_front_window(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
