// Desktops: which desktop receives the user's input, and the desktop of a thread.
#pragma once

#include <cstdint>
#include <span>

#include "platform/types.h"

namespace vornic::platform {

inline constexpr std::uint32_t DESKTOP_READOBJECTS = 0x0001;
inline constexpr std::uint32_t DESKTOP_SWITCHDESKTOP = 0x0100;

class Desktops {
 public:
  virtual ~Desktops() = default;

  // The desktop now receiving input; 0 when it cannot be opened (a secure desktop, for
  // example). Close it with close_desktop.
  virtual DesktopHandle open_input_desktop(std::uint32_t flags, bool inherit, std::uint32_t access) = 0;
  virtual bool close_desktop(DesktopHandle desktop) = 0;
  // The thread's own desktop; 0 on failure. This handle is not closed.
  virtual DesktopHandle get_thread_desktop(ThreadId thread) = 0;
  // The desktop's name, NUL-terminated, into `buffer` (capacity `buffer_bytes`). Sets
  // *needed_bytes to the size the name needs, NUL included; false when it does not fit
  // (kInsufficientBuffer) or the handle is not a desktop.
  virtual bool get_desktop_name(DesktopHandle desktop, std::span<char16_t> buffer, std::uint32_t buffer_bytes,
                                std::uint32_t* needed_bytes) = 0;
};

Desktops& desktops();
void set_desktops_backend(Desktops* backend);

}  // namespace vornic::platform
