// The session's "other desktop" on Linux: while the screen is locked, the screen saver runs
// or the seat has switched to another session, the input goes elsewhere, as on a secure
// desktop. Watched over D-Bus: logind's session (LockedHint, Active) on the system bus and
// the desktop's screen saver (ActiveChanged) on the session bus, on a thread of its own.
// The input desktop is then a desktop of another name, so the desktop monitor notices the
// stay away and the return as it does for any other desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktops.h"

namespace vornic::platform::linux {

using SessionLog = std::function<void(bool warning, const std::string& text)>;

struct SessionBuses {
  // D-Bus addresses; empty: the machine's system bus and the user's session bus.
  std::string system;
  std::string session;
};

class SessionDesktops final : public Desktops {
 public:
  SessionDesktops(Desktops& inner, SessionLog log, SessionBuses buses = {});
  ~SessionDesktops() override;
  SessionDesktops(const SessionDesktops&) = delete;
  SessionDesktops& operator=(const SessionDesktops&) = delete;

  DesktopHandle open_input_desktop(std::uint32_t flags, bool inherit, std::uint32_t access) override;
  bool close_desktop(DesktopHandle desktop) override;
  DesktopHandle get_thread_desktop(ThreadId thread) override;
  bool get_desktop_name(DesktopHandle desktop, std::span<char16_t> buffer, std::uint32_t buffer_bytes,
                        std::uint32_t* needed_bytes) override;

  // Tests: true once the first look at both buses is done (answered or not); the number of
  // state changes seen since; how often the input desktop was asked for.
  bool wait_until_watching(int timeout_ms) const;
  std::uint64_t changes_seen() const;
  bool wait_for_changes(std::uint64_t at_least, int timeout_ms) const;
  std::uint64_t open_input_desktop_calls() const;
  bool wait_for_open_input_desktop_calls(std::uint64_t at_least, int timeout_ms) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornic::platform::linux
