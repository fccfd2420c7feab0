// Reading the script's arguments of the Screen methods: the search region and the
// threshold. A missing argument is passed as nullptr.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>

#include "scripting/api/screen_capture.h"

namespace vornic::scripting::api {

inline constexpr const char* kRegionTypeError = "region must be an object with { x, y, width, height }";

// Absent, undefined or null: no region. Any object (arrays and functions too): its "x" and
// "y" through ToInt32, "width" and "height" through ToUint32, each converted right after its
// ordinary read (getters run, the prototype chain counts, missing reads as 0). Anything else
// throws a TypeError; what a read or conversion throws is passed on unchanged. On a throw
// `*exception` is set and the result is none.
std::optional<SearchRegion> parse_region(JSContextRef ctx, JSValueRef value, JSValueRef* exception);

// Absent or undefined: 0.8. Else ToNumber narrowed to single precision (null gives 0, a
// non-numeric text NaN, which accepts nothing); a conversion that throws gives 0.8, and its
// exception is dropped.
float read_threshold(JSContextRef ctx, JSValueRef value);

}  // namespace vornic::scripting::api
