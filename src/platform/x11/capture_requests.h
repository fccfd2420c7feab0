// The XTest and XInput 2 requests of the capture connection, written into it directly.
// Xlib's own wrappers look their extension's record for a connection up under a lock of
// the whole process, and a thread of ours opening a display holds that lock until the
// server answers it. While the capture holds the server grabbed (input_hold.cpp), that
// answer never comes: through the wrappers, the capture would wait for the lock with the
// whole desktop frozen. These take the connection's own lock only, like any core request.
#pragma once

#include <span>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace vornic::platform::x11::capture_requests {

// The extensions' major opcodes on the connection, and whether XInput 2.2 was agreed on.
struct Opcodes {
  int xi = 0;
  int xtest = 0;
  bool xi22 = false;
};

void fake_key(Display* d, const Opcodes& op, unsigned keycode, bool press);
void fake_button(Display* d, const Opcodes& op, unsigned button, bool press);
void fake_motion(Display* d, const Opcodes& op, int x, int y);  // on the current screen
void fake_relative_motion(Display* d, const Opcodes& op, int dx, int dy);

// The grab's status (GrabSuccess, AlreadyGrabbed...), -1 when the server refused the request.
int grab_device(Display* d, const Opcodes& op, int device, Window window, int grab_mode, int paired_mode,
                bool owner_events, const XIEventMask& mask);
void ungrab_device(Display* d, const Opcodes& op, int device);
void allow_events(Display* d, const Opcodes& op, int device, int mode, Time time);

// A passive grab of a key code (XIGrabtypeKeycode) or button (XIGrabtypeButton) for each of
// `modifiers`: how many of them could not be grabbed, -1 when the server refused the request.
int passive_grab(Display* d, const Opcodes& op, int grab_type, int device, int detail, Window window, int grab_mode,
                 int paired_mode, bool owner_events, const XIEventMask& mask,
                 std::span<const XIGrabModifiers> modifiers);
void passive_ungrab(Display* d, const Opcodes& op, int grab_type, int device, int detail, Window window,
                    std::span<const XIGrabModifiers> modifiers);

}  // namespace vornic::platform::x11::capture_requests
