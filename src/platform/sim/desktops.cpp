#include "platform/sim/desktops.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/sim/world.h"
#include "platform/utf16.h"

namespace vornic::platform::sim {

using namespace detail;

namespace {
constexpr DesktopHandle kThreadDesktop = 0x2F0;
}

DesktopHandle SimDesktops::open_input_desktop(std::uint32_t, bool, std::uint32_t) {
  World& w = world();
  Lock lk(w.mu);
  ++w.open_input_desktop_calls;
  changed();
  if (!w.input_desktop) {
    set_last_error(w.input_desktop_error != 0 ? w.input_desktop_error : error_code::kAccessDenied);
    return 0;
  }
  const DesktopHandle h = w.next_desktop;
  w.next_desktop += 4;
  w.open_desktops[h] = *w.input_desktop;
  return h;
}

bool SimDesktops::close_desktop(DesktopHandle desktop) {
  World& w = world();
  Lock lk(w.mu);
  if (w.open_desktops.erase(desktop) == 0) {
    set_last_error(error_code::kInvalidHandle);
    return false;
  }
  changed();
  return true;
}

DesktopHandle SimDesktops::get_thread_desktop(ThreadId thread) {
  World& w = world();
  Lock lk(w.mu);
  if (w.thread_desktop_fails) {
    set_last_error(error_code::kAccessDenied);
    return 0;
  }
  if (!find_thread(thread)) {
    set_last_error(error_code::kInvalidThreadId);
    return 0;
  }
  return kThreadDesktop;
}

bool SimDesktops::get_desktop_name(DesktopHandle desktop, std::span<char16_t> buffer, std::uint32_t buffer_bytes,
                                   std::uint32_t* needed_bytes) {
  World& w = world();
  Lock lk(w.mu);
  const std::u16string* name = nullptr;
  if (desktop == kThreadDesktop) {
    name = &w.thread_desktop;
  } else if (auto it = w.open_desktops.find(desktop); it != w.open_desktops.end()) {
    name = &it->second;
  }
  if (!name) {
    set_last_error(error_code::kInvalidHandle);
    return false;
  }
  if (w.desktop_name_fails) {
    set_last_error(error_code::kAccessDenied);
    return false;
  }
  const auto need = static_cast<std::uint32_t>((name->size() + 1) * sizeof(char16_t));
  if (needed_bytes) *needed_bytes = need;
  const std::size_t room = std::min<std::size_t>(buffer_bytes, buffer.size() * sizeof(char16_t));
  if (room < need) {
    set_last_error(error_code::kInsufficientBuffer);
    return false;
  }
  std::copy(name->begin(), name->end(), buffer.begin());
  buffer[name->size()] = 0;
  return true;
}

void SimDesktops::set_input_desktop(const std::string& name) { set_input_desktop_utf16(utf8_to_utf16(name)); }

void SimDesktops::set_input_desktop_utf16(std::u16string name) {
  Lock lk(world().mu);
  world().input_desktop = std::move(name);
  world().input_desktop_error = 0;
  changed();
}

void SimDesktops::make_input_desktop_unreadable(ErrorCode error) {
  Lock lk(world().mu);
  world().input_desktop.reset();
  world().input_desktop_error = error;
  changed();
}

void SimDesktops::set_thread_desktop_name(const std::string& name) {
  Lock lk(world().mu);
  world().thread_desktop = utf8_to_utf16(name);
}

void SimDesktops::fail_thread_desktop(bool fail) {
  Lock lk(world().mu);
  world().thread_desktop_fails = fail;
}

void SimDesktops::fail_desktop_name(bool fail) {
  Lock lk(world().mu);
  world().desktop_name_fails = fail;
}

std::size_t SimDesktops::open_handle_count() {
  Lock lk(world().mu);
  return world().open_desktops.size();
}

std::uint64_t SimDesktops::open_input_desktop_calls() {
  Lock lk(world().mu);
  return world().open_input_desktop_calls;
}

bool SimDesktops::wait_for_open_input_desktop_calls(std::uint64_t count, std::chrono::milliseconds timeout) {
  World& w = world();
  Lock lk(w.mu);
  return w.changed_cv.wait_for(lk, timeout, [&] { return w.open_input_desktop_calls >= count; });
}

SimDesktops& desktops() {
  static SimDesktops* d = new SimDesktops();
  return *d;
}

}  // namespace vornic::platform::sim
