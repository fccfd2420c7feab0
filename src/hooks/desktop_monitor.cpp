#include "hooks/desktop_monitor.h"

#include <array>
#include <chrono>
#include <mutex>

#include "hooks/channels.h"
#include "platform/desktops.h"
#include "platform/threads.h"
#include "platform/utf16.h"
#include "runtime/sleep.h"
#include "shell/log.h"

namespace vornic::hooks {

namespace {
constexpr const char* kDesktopMonitorLog = "vornic::hooks::desktop_monitor";
constexpr auto kPollInterval = std::chrono::milliseconds(250);
constexpr std::uint32_t kNameUnits = 128;
}  // namespace

std::atomic<bool> DESKTOP_MONITOR_RUNNING{false};
std::atomic<std::uint32_t> DESKTOP_MONITOR_THREAD_ID{0};

namespace {
// Which start the running monitor belongs to. A monitor stopped by the shutdown may still
// be in its last sleep when the monitor is started again; it must neither go on polling
// beside the new one nor clear the new one's flag when it ends.
std::mutex start_lock;
std::atomic<std::uint64_t> current_start{0};

bool still_current(std::uint64_t start) { return DESKTOP_MONITOR_RUNNING.load() && current_start.load() == start; }
}  // namespace

Status start_desktop_monitor() {
  create_panic_stop_channel();
  std::lock_guard hold(start_lock);
  if (DESKTOP_MONITOR_RUNNING.exchange(true)) return {};
  const std::uint64_t start = current_start.fetch_add(1) + 1;
  platform::ThreadOptions options;
  options.name = "desktop-monitor";
  auto thread = platform::threads().spawn(std::move(options), [start] { run_desktop_monitor(start); });
  if (!thread) {
    // No monitor runs: a later start must be able to try again.
    DESKTOP_MONITOR_RUNNING.store(false);
    return err("Failed to spawn desktop monitor thread: " + thread.error());
  }
  DESKTOP_MONITOR_THREAD_ID.store(thread->id());
  thread->detach();
  return {};
}

void run_desktop_monitor(std::uint64_t start) {
  monitor_desktop(start);
  std::lock_guard hold(start_lock);
  if (current_start.load() == start) DESKTOP_MONITOR_RUNNING.store(false);
}

std::optional<std::string> desktop_name(platform::DesktopHandle desktop) {
  std::array<char16_t, kNameUnits> buffer{};
  std::uint32_t needed = 0;
  if (!platform::desktops().get_desktop_name(desktop, buffer, kNameUnits * 2, &needed)) return std::nullopt;
  std::size_t units = needed < 2 ? 0 : needed / 2 - 1;
  if (units > buffer.size()) units = buffer.size();
  return platform::utf16_to_utf8(std::u16string_view(buffer.data(), units));
}

void monitor_desktop(std::uint64_t start) {
  auto& desktops = platform::desktops();
  auto own_handle = desktops.get_thread_desktop(platform::threads().current_thread_id());
  std::optional<std::string> own = own_handle ? desktop_name(own_handle) : std::nullopt;
  if (!own) {
    log::warn(kDesktopMonitorLog, "Desktop monitor: could not read thread desktop name, monitoring disabled");
    return;
  }
  log::info(kDesktopMonitorLog, "Desktop monitor started (own desktop: \"{}\")", *own);
  bool away = false;
  while (still_current(start)) {
    runtime::sleep_for(kPollInterval);
    std::optional<std::string> name;
    if (auto input = desktops.open_input_desktop(0, false, platform::DESKTOP_READOBJECTS); input != 0) {
      name = desktop_name(input);
      (void)desktops.close_desktop(input);
    }
    if (!name) {
      if (!away) log::info(kDesktopMonitorLog, "Desktop monitor: OpenInputDesktop failed, assuming secure desktop");
      away = true;
    } else if (*name == *own) {
      if (away) {
        log::info(kDesktopMonitorLog, "Desktop monitor: returned to own desktop.");
        if (panic_stop_channel_created()) (void)send_panic_stop();
      }
      away = false;
    } else {
      if (!away) log::info(kDesktopMonitorLog, "Desktop monitor: switched to foreign desktop \"{}\"", *name);
      away = true;
    }
  }
  log::info(kDesktopMonitorLog, "Desktop monitor stopped");
}

}  // namespace vornic::hooks
