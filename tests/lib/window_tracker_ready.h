// The window tracker that setup starts is a thread of its own: a foreground change made
// before its hook is in place is never seen, and one that has not yet started when the
// application shuts down is never told to quit (and outlives the test).
#pragma once

#include "platform/sim/threads.h"
#include "platform/threads.h"

namespace vornic::testing {

// Every live "window-tracker" thread waits in its message loop, its hook installed.
inline bool window_tracker_ready() {
  auto& threads = platform::sim::threads();
  for (auto id : threads.alive_named("window-tracker"))
    if (!threads.wait_for_message_wait(id)) return false;
  return true;
}

// Tells every tracker to quit, once it can hear it, and waits until each is gone. A tracker
// already on its way out (the application told it to quit) is only waited for.
inline bool end_window_trackers() {
  auto& threads = platform::sim::threads();
  for (auto id : threads.alive_named("window-tracker"))
    if (!threads.wait_for_message_wait_or_exit(id)) return false;
  const auto trackers = threads.alive_named("window-tracker");
  for (auto id : trackers) (void)threads.post_thread_message(id, platform::WM_QUIT, 0, 0);
  for (auto id : trackers)
    if (!threads.wait_for_exit(id)) return false;
  return true;
}

}  // namespace vornic::testing
