#include "scripting/api/screen_args.h"

#include <cmath>

#include "scripting/api/screen.h"
#include "scripting/js/string.h"

namespace vornic::scripting::api {

namespace {

JSValueRef type_error(JSContextRef ctx, const char* message) {
  JSValueRef ignored = nullptr;
  const js::String name("TypeError");
  JSValueRef ctor = JSObjectGetProperty(ctx, JSContextGetGlobalObject(ctx), name.get(), &ignored);
  const js::String text(message);
  JSValueRef args[] = {JSValueMakeString(ctx, text.get())};
  if (ctor != nullptr && JSValueIsObject(ctx, ctor)) {
    JSObjectRef made = JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, ctor, &ignored), 1, args, &ignored);
    if (made != nullptr) return made;
  }
  return JSObjectMakeError(ctx, 1, args, &ignored);
}

// Reads `name` from `object` and converts it; false when either threw.
bool read_number(JSContextRef ctx, JSObjectRef object, const char* name, double& out, JSValueRef* exception) {
  const js::String key(name);
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), exception);
  if (*exception != nullptr) return false;
  out = JSValueToNumber(ctx, value, exception);
  return *exception == nullptr;
}

}  // namespace

std::int32_t to_int32(double number) { return static_cast<std::int32_t>(to_uint32(number)); }

std::uint32_t to_uint32(double number) {
  if (!std::isfinite(number)) return 0;
  double m = std::fmod(std::trunc(number), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<std::uint32_t>(m);
}

std::optional<SearchRegion> parse_region(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  *exception = nullptr;
  if (value == nullptr || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return std::nullopt;
  if (!JSValueIsObject(ctx, value)) {
    *exception = type_error(ctx, kRegionTypeError);
    return std::nullopt;
  }
  JSObjectRef object = JSValueToObject(ctx, value, exception);
  if (*exception != nullptr) return std::nullopt;
  double x = 0, y = 0, width = 0, height = 0;
  if (!read_number(ctx, object, "x", x, exception) || !read_number(ctx, object, "y", y, exception) ||
      !read_number(ctx, object, "width", width, exception) || !read_number(ctx, object, "height", height, exception))
    return std::nullopt;
  return SearchRegion{to_int32(x), to_int32(y), to_uint32(width), to_uint32(height)};
}

float read_threshold(JSContextRef ctx, JSValueRef value) {
  if (value == nullptr || JSValueIsUndefined(ctx, value)) return kDefaultThreshold;
  JSValueRef exception = nullptr;
  const double number = JSValueToNumber(ctx, value, &exception);
  return threshold_from(exception != nullptr ? std::nullopt : std::optional<double>(number));
}

}  // namespace vornic::scripting::api
