// The simulated desktop as a whole: one place for tests to reach every group's controls,
// to reset everything between tests and to wait until the desktop is idle.
#pragma once

#include <chrono>
#include <functional>

#include "platform/sim/desktops.h"
#include "platform/sim/input.h"
#include "platform/sim/keyboard_layout.h"
#include "platform/sim/processes.h"
#include "platform/sim/threads.h"
#include "platform/sim/windows.h"

namespace vornic::platform::sim {

class Desktop {
 public:
  SimThreads& threads() { return sim::threads(); }
  SimInput& input() { return sim::input(); }
  SimKeyboardLayout& layout() { return sim::keyboard_layout(); }
  SimWindows& windows() { return sim::windows(); }
  SimDesktops& desktops() { return sim::desktops(); }
  SimProcesses& processes() { return sim::processes(); }

  // Back to the starting state: no hooks, windows or programs beyond the defaults, empty
  // logs, no failures armed. Threads that are still running keep running (and keep their
  // queues); their hooks and window-event hooks are gone.
  void reset();
  // Every queued input event has passed and every queued window event was delivered.
  bool wait_idle(std::chrono::milliseconds timeout = kReadinessWait);
  // Re-evaluates `done` whenever the desktop changes, until it holds or time runs out.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kReadinessWait);
  // Other simulated groups (registry, credentials, ...) reset themselves with the desktop.
  void on_reset(std::function<void()> reset_group);
};

Desktop& desktop();
inline void reset() { desktop().reset(); }

}  // namespace vornic::platform::sim
