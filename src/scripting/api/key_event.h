// The KeyEvent object handed to Keyboard.OnRawEvent handlers, one per keyboard event.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include "hooks/channels.h"

namespace vornic::scripting::api {

// A new plain object {type, virtual_key, scan_code, flags[, device_id]}, properties in that
// order; `type` is "up" when `key_up` is set (the dispatcher passes bit 0x80 of `flags`),
// and `device_id` is absent, not null, for events without a device path.
JSObjectRef key_event_object(JSContextRef ctx, const hooks::RawKeyEvent& event, bool key_up);
// The same with `key_up` read from the event's flags.
JSObjectRef key_event_object(JSContextRef ctx, const hooks::RawKeyEvent& event);

}  // namespace vornic::scripting::api
