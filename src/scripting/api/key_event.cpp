#include "scripting/api/key_event.h"

#include "records/input.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

namespace {

void set(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  js::String key(name);
  JSObjectSetProperty(ctx, object, key.get(), value, kJSPropertyAttributeNone, nullptr);
}

}  // namespace

JSObjectRef key_event_object(JSContextRef ctx, const hooks::RawKeyEvent& event, bool key_up) {
  JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
  set(ctx, object, "type", js::make_string(ctx, key_up ? "up" : "down"));
  set(ctx, object, "virtual_key", JSValueMakeNumber(ctx, event.virtual_key));
  set(ctx, object, "scan_code", JSValueMakeNumber(ctx, event.scan_code));
  set(ctx, object, "flags", JSValueMakeNumber(ctx, event.flags));
  if (event.device_id) set(ctx, object, "device_id", js::make_string(ctx, *event.device_id));
  return object;
}

JSObjectRef key_event_object(JSContextRef ctx, const hooks::RawKeyEvent& event) {
  return key_event_object(ctx, event, (event.flags & records::KEY_FLAG_RELEASED) != 0);
}

}  // namespace vornic::scripting::api
