// What the benchmarks on a display of their own share: programs started on it, the display
// (Xvfb) with its window manager, and the program in front that notes when each B key
// reaches it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <algorithm>
#include <cstdio>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "bench_rows.h"
#include "support/x_window_manager.h"

namespace vornic::bench {

using X11Clock = std::chrono::steady_clock;

inline pid_t spawn(std::vector<std::string> argv, const std::string& display, int keep) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep) close(fd);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// Asks the window manager to bring `window` to the front, as a pager does (source 2).
inline void activate_window(Display* user, Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(user, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;
  XSendEvent(user, DefaultRootWindow(user), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(user);
}

// What the program in front writes for a B release.
inline constexpr std::int64_t kReleased = -1;

// The program in front: writes the monotonic time of every B press it receives, and
// kReleased for every B release. With `server_time`, each press's stamp is followed by the
// X server's time of the event (ms).
[[noreturn]] inline void window_program(const std::string& display, int out, bool server_time = false) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) _exit(2);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(d, w);
  XFlush(d);
  // openbox announces itself before its start-up is over, and a map request that reaches it
  // meanwhile is lost: ask again until the window is mapped.
  bool mapped = false;
  for (;;) {
    if (!mapped && XPending(d) == 0) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (poll(&p, 1, 250) == 0) {
        XMapWindow(d, w);
        XFlush(d);
        continue;
      }
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) {
      if (mapped) continue;
      mapped = true;
    }
    std::int64_t stamp = 0;
    if (e.type == MapNotify) {
      stamp = static_cast<std::int64_t>(w);
    } else if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == XK_b) {
      stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(X11Clock::now().time_since_epoch()).count();
    } else if (e.type == KeyRelease && XLookupKeysym(&e.xkey, 0) == XK_b) {
      stamp = kReleased;
    } else {
      continue;
    }
    if (write(out, &stamp, sizeof stamp) != sizeof stamp) _exit(0);
    if (server_time && e.type == KeyPress) {
      const auto at = static_cast<std::int64_t>(e.xkey.time);
      if (write(out, &at, sizeof at) != sizeof at) _exit(0);
    }
  }
}

// The X11 suite's wait for the window manager (tests/support).
using x11test::wait_for_window_manager;

inline bool read_stamp(int fd, std::int64_t& out, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  return read(fd, &out, sizeof out) == sizeof out;
}

// Ends the children it was given when the benchmark leaves, however it leaves.
struct Children {
  std::vector<pid_t> pids;
  ~Children() {
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
      kill(*it, SIGTERM);
      waitpid(*it, nullptr, 0);
    }
  }
};

// A display of its own: Xvfb's number as ":N", or empty when it did not start. The server
// joins `children`.
inline std::string start_display(Children& children, const char* screen) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  children.pids.push_back(
      spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"}, "", fds[1]));
  close(fds[1]);
  std::string number;
  char c = 0;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

// The option that makes this program the program in front (see start_front_desk).
inline constexpr std::string_view kFrontOption = "--front-window";

// Call first in main: when started as the program in front, be it.
inline void serve_front_window(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == kFrontOption) window_program(argv[2], std::atoi(argv[3]));
}

// The desktop an X11 benchmark drives: its own display with openbox, and the program in front,
// this program again under `front_name`, as another program would be, so a profile follows it
// and nothing of ours. `why` says what did not start; else `stamps` reads what it notes.
struct FrontDesk {
  std::string display;
  std::int64_t window = 0;
  int stamps = -1;
  std::string why;

  FrontDesk() = default;
  FrontDesk(const FrontDesk&) = delete;
  FrontDesk& operator=(const FrontDesk&) = delete;
  ~FrontDesk() {
    if (stamps >= 0) close(stamps);
  }
};

inline void start_front_desk(Children& children, const char* front_name, FrontDesk& desk) {
  desk.display = start_display(children, "800x600x24");
  if (desk.display.empty()) {
    desk.why = "Xvfb did not start";
    return;
  }
  children.pids.push_back(spawn({"openbox", "--sm-disable"}, desk.display, -1));
  if (!wait_for_window_manager(desk.display)) {
    desk.why = "openbox did not start";
    return;
  }
  int win[2];
  if (pipe(win) != 0) {
    desk.why = "pipe";
    return;
  }
  desk.stamps = win[0];
  const std::filesystem::path front = std::filesystem::temp_directory_path() / front_name;
  std::error_code copy_failed;
  std::filesystem::copy_file("/proc/self/exe", front, std::filesystem::copy_options::overwrite_existing, copy_failed);
  if (copy_failed) {
    close(win[1]);
    desk.why = "could not copy the program in front";
    return;
  }
  children.pids.push_back(
      spawn({front.string(), std::string(kFrontOption), desk.display, std::to_string(win[1])}, "", win[1]));
  close(win[1]);
  if (!read_stamp(desk.stamps, desk.window, 20000)) desk.why = "the window did not start";
}

// What pressing F8 once an iteration measured: each key to the first stamp the program in
// front noted, and the keys lost or never sent.
struct KeyRounds {
  std::vector<double> micros;
  std::size_t lost = 0;
  std::size_t not_sent = 0;
};

// Presses F8 as `user` once an iteration, timed to the first stamp the program in front notes;
// then `settle` (the macro's end, say) and the wait for B's release, so the next key comes as a
// user's keys come. Given up after three lost in a row: the keys never sent are counted, not
// hidden; a key lost is a fault, not a slow sample.
template <class Settle>
KeyRounds time_f8_rounds(benchmark::State& state, Display* user, int stamps, bool ready, Settle settle) {
  KeyRounds out;
  const KeyCode f8 = XKeysymToKeycode(user, XK_F8);
  std::size_t lost_in_a_row = 0;
  for (auto _ : state) {
    if (!ready || lost_in_a_row == 3) {
      ++out.not_sent;
      state.SetIterationTime(0);
      continue;
    }
    const auto t0 = X11Clock::now();
    XTestFakeKeyEvent(user, f8, True, CurrentTime);
    XTestFakeKeyEvent(user, f8, False, CurrentTime);
    XFlush(user);
    std::int64_t arrived = 0;
    if (!read_stamp(stamps, arrived, 2000)) {
      ++out.lost;
      ++lost_in_a_row;
      state.SetIterationTime(0);
      settle();
      continue;
    }
    lost_in_a_row = 0;
    const double us =
        static_cast<double>(arrived -
                            std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count()) /
        1000.0;
    out.micros.push_back(us);
    state.SetIterationTime(us / 1e6);
    settle();
    std::int64_t released = 0;
    if (!read_stamp(stamps, released, 2000) || released != kReleased) ++out.lost;
  }
  return out;
}

// The row of `rounds`: p50 and p99 beside the goal, met when the p99 is under `goal_us` and no
// key was lost or left unsent.
inline void key_rounds_row(benchmark::State& state, const std::string& measure, const char* not_ready, KeyRounds rounds,
                           const std::string& goal, double goal_us) {
  double load = -1;
  (void)getloadavg(&load, 1);
  if (not_ready) {
    table_row_not_measured(measure, not_ready, goal);
    return;
  }
  if (rounds.micros.empty()) {
    table_row(measure,
              fmt::format("no key arrived ({} lost, {} not sent; load {:.1f})", rounds.lost, rounds.not_sent, load),
              goal, false);
    return;
  }
  std::sort(rounds.micros.begin(), rounds.micros.end());
  const double p50 = rounds.micros[rounds.micros.size() / 2];
  const double p99 = rounds.micros[std::min(rounds.micros.size() - 1, rounds.micros.size() * 99 / 100)];
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = p99;
  state.counters["lost"] = static_cast<double>(rounds.lost);
  state.counters["not_sent"] = static_cast<double>(rounds.not_sent);
  table_row(measure,
            fmt::format("p50 {:.0f} us, p99 {:.0f} us ({} keys{}{}; load {:.1f})", p50, p99, rounds.micros.size(),
                        rounds.lost ? fmt::format(", {} LOST", rounds.lost) : std::string(),
                        rounds.not_sent ? fmt::format(", {} not sent", rounds.not_sent) : std::string(), load),
            goal, p99 < goal_us && rounds.lost == 0 && rounds.not_sent == 0);
}

}  // namespace vornic::bench
