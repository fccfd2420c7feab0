/*
 * Turns raw script values into the region and threshold that the screen searches take. The two
 * readers treat failure differently: the region reader hands an exception back to its caller,
 * while the threshold reader drops it and falls back to the default.
 */
#include "scripting/api/screen_args.h"

#include "scripting/api/screen.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

namespace {

// Reads `name` from `object` and converts it; false when either threw.
bool read_number(JSContextRef ctx, JSObjectRef object, const char* name, double& out, JSValueRef* exception) {
  const js::String key(name);
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), exception);
  // Success is judged by `*exception`, so it must be null on entry; `parse_region` clears it first
  // and stops at the first failed read.
  if (*exception != nullptr) return false;
  const auto number = js::to_number(ctx, value, exception);
  if (!number) return false;
  out = *number;
  return true;
}

}  // namespace

std::optional<SearchRegion> parse_region(JSContextRef ctx, JSValueRef value, JSValueRef* exception) {
  *exception = nullptr;
  // An empty result means "no region" here but a failure below, so callers must check `*exception`
  // to tell them apart.
  if (value == nullptr || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return std::nullopt;
  if (!JSValueIsObject(ctx, value)) {
    *exception = js::make_type_error(ctx, kRegionTypeError);
    return std::nullopt;
  }
  JSObjectRef object = JSValueToObject(ctx, value, exception);
  if (*exception != nullptr) return std::nullopt;
  double x = 0, y = 0, width = 0, height = 0;
  if (!read_number(ctx, object, "x", x, exception) || !read_number(ctx, object, "y", y, exception) ||
      !read_number(ctx, object, "width", width, exception) || !read_number(ctx, object, "height", height, exception))
    return std::nullopt;
  // Fractions are cut and negatives wrap in the unsigned fields: x 10.7 becomes 10, width -1
  // becomes 4294967295.
  return SearchRegion{js::int32_from_double(x), js::int32_from_double(y), js::uint32_from_double(width),
                      js::uint32_from_double(height)};
}

float read_threshold(JSContextRef ctx, JSValueRef value) {
  if (value == nullptr || JSValueIsUndefined(ctx, value)) return kDefaultThreshold;
  JSValueRef dropped = nullptr;
  return threshold_from(js::to_number(ctx, value, &dropped));
}

}  // namespace vornic::scripting::api
