/*
 * Both readers fetch the property through one helper that folds every failure into nullptr, then
 * differ in strictness: the boolean reader coerces whatever it gets, the string reader refuses
 * other types. Script exceptions end in a local variable and are not passed on.
 */
#include "scripting/api/hotkey_options.h"

#include "scripting/js/string.h"

namespace vornic::scripting::api {

namespace {

// The property's value, or nullptr when there is none to read.
JSValueRef read_property(JSContextRef ctx, JSValueRef options, const char* name) {
  if (options == nullptr || !JSValueIsObject(ctx, options)) return nullptr;
  JSValueRef thrown = nullptr;
  JSObjectRef object = JSValueToObject(ctx, options, &thrown);
  if (object == nullptr || thrown != nullptr) return nullptr;
  js::String key(name);
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), &thrown);
  // Only undefined counts as missing. A null value passes, so `block: null` reads as false, not as
  // the default of true.
  if (thrown != nullptr || value == nullptr || JSValueIsUndefined(ctx, value)) return nullptr;
  return value;
}

}  // namespace

bool read_bool_option(JSContextRef ctx, JSValueRef options, const char* name, bool fallback) {
  JSValueRef value = read_property(ctx, options, name);
  return value == nullptr ? fallback : JSValueToBoolean(ctx, value);
}

std::optional<std::string> read_string_option(JSContextRef ctx, JSValueRef options, const char* name) {
  JSValueRef value = read_property(ctx, options, name);
  if (value == nullptr || !JSValueIsString(ctx, value)) return std::nullopt;
  JSValueRef thrown = nullptr;
  std::string text = js::to_string(ctx, value, &thrown);
  if (thrown != nullptr) return std::nullopt;
  return text;
}

}  // namespace vornic::scripting::api
