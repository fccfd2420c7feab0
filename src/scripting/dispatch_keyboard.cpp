// Key events reach the hotkeys, hotstrings and raw handlers of Keyboard, Hotkey and Hotstring.
#include "scripting/dispatch.h"

namespace vornic::scripting {

// Nothing registers keyboard handlers until the Keyboard, Hotkey and Hotstring objects are built.
void dispatch_keyboard_event(const DispatchContext&, const hooks::RawKeyEvent&) {}

}  // namespace vornic::scripting
