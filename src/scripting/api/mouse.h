// The script global Mouse: the cursor, synthesised moves, clicks, drags and wheel turns, and
// the registration of raw mouse handlers and button bindings.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vornic::scripting::api {

struct AbsoluteCoords {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const AbsoluteCoords&) const = default;
};
// A screen pixel in the 0..65535 space of absolute moves over the whole virtual screen, read
// afresh on every call. Unconverted while the virtual screen has no width or height.
AbsoluteCoords to_absolute_mouse_coords(std::int32_t x, std::int32_t y);

struct MouseButtonFlags {
  std::uint32_t down = 0;
  std::uint32_t up = 0;
  bool operator==(const MouseButtonFlags&) const = default;
};
// "right", "middle", "x1", "x2" (ASCII case ignored); anything else is the left button.
MouseButtonFlags parse_mouse_button(std::string_view name);

// Options objects, read leniently: not an object, a missing or undefined property, or an
// accessor that throws gives the default.
bool read_mouse_bool_option(JSContextRef ctx, JSValueRef options, const char* name, bool fallback);
// `deviceId` when it holds a string (the empty one included).
std::optional<std::string> read_device_id_option(JSContextRef ctx, JSValueRef options);

}  // namespace vornic::scripting::api
