// Mouse events reach the panel's hotkey captures and Mouse's button and raw handlers.
#include "scripting/dispatch.h"

namespace vornic::scripting {

// Nothing registers mouse handlers until the Mouse object is built.
void dispatch_mouse_event(const DispatchContext&, const records::MouseEventData&) {}

}  // namespace vornic::scripting
