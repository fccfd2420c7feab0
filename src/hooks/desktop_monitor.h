// The desktop monitor: a thread of its own, "desktop-monitor", that polls the input desktop
// every 250 ms (on the runtime's clock) and sends a panic-stop request when input comes back
// to the application's own desktop after having been elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/types.h"

namespace vornic::hooks {

// Set while the monitor keeps polling; read before each poll. Cleared by the shutdown and
// by the monitor's thread when it ends.
extern std::atomic<bool> DESKTOP_MONITOR_RUNNING;
// The id of the last monitor thread started (it stays after the thread ended), so that a
// restart can wait for the previous thread to be gone.
extern std::atomic<std::uint32_t> DESKTOP_MONITOR_THREAD_ID;

// Creates the panic-stop channel and starts the detached thread; a second call while a
// monitor runs succeeds without starting another. Each start is numbered.
Status start_desktop_monitor();

// The thread's body for start number `start`: monitor_desktop, then clears
// DESKTOP_MONITOR_RUNNING unless a later start has begun meanwhile.
void run_desktop_monitor(std::uint64_t start);

// The polling loop; it ends when the flag is cleared or a later start has begun.
void monitor_desktop(std::uint64_t start);

// The desktop's name; none when it cannot be read.
std::optional<std::string> desktop_name(platform::DesktopHandle desktop);

}  // namespace vornic::hooks
