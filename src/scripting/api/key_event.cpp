/*
 * Turns one raw keyboard event into a script object; the overload without key_up works the
 * direction out from the event's flags and delegates to the other.
 */
#include "scripting/api/key_event.h"

#include "records/input.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

JSObjectRef key_event_object(JSContextRef ctx, const hooks::RawKeyEvent& event, bool key_up) {
  JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
  js::set_property(ctx, object, "type", js::make_string(ctx, key_up ? "up" : "down"));
  js::set_property(ctx, object, "virtual_key", JSValueMakeNumber(ctx, event.virtual_key));
  js::set_property(ctx, object, "scan_code", JSValueMakeNumber(ctx, event.scan_code));
  js::set_property(ctx, object, "flags", JSValueMakeNumber(ctx, event.flags));
  // With no path the property is never set, so a script reads undefined here.
  if (event.device_id) js::set_property(ctx, object, "device_id", js::make_string(ctx, *event.device_id));
  return object;
}

// The mask keeps other flag bits out of the decision, while the object's flags property still
// carries them.
JSObjectRef key_event_object(JSContextRef ctx, const hooks::RawKeyEvent& event) {
  return key_event_object(ctx, event, (event.flags & records::KEY_FLAG_RELEASED) != 0);
}

}  // namespace vornic::scripting::api
