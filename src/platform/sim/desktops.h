// The simulated input desktops. The system's threads live on "Default"; the input desktop
// can be switched to another one ("Winlogon", "Screen-saver") or made unreadable, as a
// secure desktop is.
#pragma once

#include <chrono>
#include <string>

#include "platform/desktops.h"
#include "platform/sim/threads.h"

namespace vornic::platform::sim {

class SimDesktops final : public platform::Desktops {
 public:
  DesktopHandle open_input_desktop(std::uint32_t flags, bool inherit, std::uint32_t access) override;
  bool close_desktop(DesktopHandle desktop) override;
  DesktopHandle get_thread_desktop(ThreadId thread) override;
  bool get_desktop_name(DesktopHandle desktop, std::span<char16_t> buffer, std::uint32_t buffer_bytes,
                        std::uint32_t* needed_bytes) override;

  // --- controls ---
  void set_input_desktop(const std::string& name);
  void set_input_desktop_utf16(std::u16string name);
  // open_input_desktop fails with `error` until set_input_desktop.
  void make_input_desktop_unreadable(ErrorCode error = error_code::kAccessDenied);
  void set_thread_desktop_name(const std::string& name);
  void fail_thread_desktop(bool fail);
  void fail_desktop_name(bool fail);
  std::size_t open_handle_count();
  std::uint64_t open_input_desktop_calls();
  bool wait_for_open_input_desktop_calls(std::uint64_t count, std::chrono::milliseconds timeout = kDefaultWait);
};

SimDesktops& desktops();

}  // namespace vornic::platform::sim
