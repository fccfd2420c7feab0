// Bringing a window of the application to the front even while another program's window is
// in front: the calling thread borrows the foreground thread's input for the moment it
// takes the foreground.
#pragma once

#include "base/result.h"
#include "platform/types.h"
#include "shell/window.h"

namespace vornic::core {

// The platform steps on a native window: when another thread owns the foreground window,
// attach to its input, restore (SW_RESTORE shows a hidden window and brings a maximised
// or minimised one back to its normal size), raise, take the foreground, detach; otherwise
// restore and take the foreground. The results of these calls are not examined.
void force_foreground_native(platform::WindowHandle window);

// force_foreground_native on the window's native handle, then the same restore and focus
// through the shell, for backends whose windows are not the platform's own (the headless
// shell, a toolkit window). Fails only when the window has no native handle, with the
// shell's error text.
Status force_foreground(const shell::Window& window);

// As force_foreground, with the native handle already at hand.
void force_foreground(const shell::Window& window, platform::WindowHandle native);

}  // namespace vornic::core
