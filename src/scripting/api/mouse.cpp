/*
 * Sends synthetic mouse input for scripts and registers their mouse handlers, all through the
 * methods of one global object. Buttons and wheel turns leave through send and positions through
 * send_move, which first converts pixels to absolute coordinates. Methods that wait between events
 * hold a copy of the run's token and give up the rest of their waits once it is cancelled. The
 * three binding methods share register_binding, which parses the combination, reads the options,
 * asks the hook for a block where one applies, and stores the binding in the registry list of its
 * kind. A method that returns nullptr has left an error set for the script.
 */
#include "scripting/api/mouse.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "hooks/input_blocker.h"
#include "hooks/input_synthesis.h"
#include "platform/input.h"
#include "platform/screen.h"
#include "runtime/sleep.h"
#include "scripting/api/modules.h"
#include "scripting/api/mouse_combo.h"
#include "scripting/api_object_builder.h"
#include "scripting/js/string.h"
#include "shell/log.h"

namespace vornic::scripting::api {

namespace {

using namespace std::chrono_literals;
constexpr std::string_view kTarget = "vornic::scripting::api::mouse";

// A glide sleeps 20 times 5 ms, about 100 ms whatever the distance. The documentation of
// Mouse.Move quotes that figure, so change both together.
constexpr int kGlideSteps = 20;
constexpr auto kGlideStepSleep = 5ms;
constexpr auto kDragSleep = 20ms;
constexpr auto kMultiClickSleep = 30ms;
// What one line of Scroll is worth: 3 lines send 360 and -3 lines send -360.
constexpr std::int64_t kWheelDelta = 120;

// Saturates instead of wrapping, so a result too large for 32 bits keeps its sign and lands on the
// nearest limit.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Sets no position, so a caller that needs the event at a certain place calls send_move first, as
// Drag does.
void send(std::uint32_t button_flags, std::int32_t button_data = 0) {
  records::MouseEventData event;
  event.button_flags = button_flags;
  event.button_data = button_data;
  hooks::send_mouse_input(event);
}

// The virtual screen is read on each call, so every step of a glide is converted with the layout
// of that moment.
void send_move(std::int32_t x, std::int32_t y) {
  const AbsoluteCoords at = to_absolute_mouse_coords(x, y);
  records::MouseEventData event;
  event.mouse_flags = 3;  // absolute, over the whole virtual screen
  event.x = at.x;
  event.y = at.y;
  hooks::send_mouse_input(event);
}

// A failed query gives the origin, resetting whatever the call may have written. GetPos then
// reports 0, 0 and a smooth move starts from there.
platform::Point cursor() {
  platform::Point at{0, 0};
  if (!platform::input().get_cursor_pos(at)) at = {0, 0};
  return at;
}

// The 20 steps from `from` to `to`, each followed by its sleep. False when the script was
// stopped meanwhile: the rest of the glide is not sent.
bool glide(platform::Point from, std::int32_t to_x, std::int32_t to_y, const runtime::CancellationToken& token) {
  // Widened before subtracting: the distance between two far points can exceed 32 bits, and it is
  // then multiplied by up to 20.
  const std::int64_t dx = std::int64_t{to_x} - from.x, dy = std::int64_t{to_y} - from.y;
  for (int i = 1; i <= kGlideSteps; ++i) {
    // Each position is worked out from the start, not from the previous step, so the truncation
    // does not add up and step 20 lands exactly on the target. From 0 to 50 the steps give 2, 5,
    // 7, 10 and so on up to 50.
    send_move(clamp32(from.x + i * dx / kGlideSteps), clamp32(from.y + i * dy / kGlideSteps));
    // The sleep follows the move, so a stop during the last one returns false although the target
    // has been sent.
    if (!runtime::sleep_for(kGlideStepSleep, token)) return false;
  }
  return true;
}

// ToInt32 of each argument in order; false (with the script's error set) on the first throw.
bool int_args(const js::Call& call, std::initializer_list<std::int32_t*> out) {
  // Callers convert all their arguments here before sending anything, so a conversion that throws
  // leaves no input half done.
  std::size_t i = 0;
  for (std::int32_t* slot : out) {
    const auto v = call.arg_int32(i++);
    // Slots before the failing one are already overwritten, so the caller must return without
    // using them.
    if (!v) return false;
    *slot = *v;
  }
  return true;
}

// The button argument: missing or undefined is "left"; anything else goes through ToString.
std::optional<MouseButtonFlags> button_arg(const js::Call& call, std::size_t index) {
  JSValueRef value = call.arg(index);
  if (JSValueIsUndefined(call.ctx, value)) return parse_mouse_button("left");
  JSValueRef thrown = nullptr;
  std::string text = js::to_string(call.ctx, value, &thrown);
  if (thrown != nullptr) {
    call.rethrow(thrown);
    return std::nullopt;
  }
  // An empty result of this function means only that ToString threw. An unknown name gives the
  // left button, not an error.
  return parse_mouse_button(text);
}

JSValueRef get_pos(const js::Call& call) {
  const platform::Point at = cursor();
  JSObjectRef out = JSObjectMake(call.ctx, nullptr, nullptr);
  for (const auto& [name, v] : {std::pair{"x", at.x}, std::pair{"y", at.y}}) {
    js::String key(name);
    JSObjectSetProperty(call.ctx, out, key.get(), JSValueMakeNumber(call.ctx, v), kJSPropertyAttributeNone, nullptr);
  }
  return out;
}

// Button and Down both react to the press flag and differ only in the registry list they fill; Up
// takes the release flag.
enum class BindingKind { Button, Down, Up };

struct BindingMethod {
  BindingKind kind;
  const char* name;  // as the deprecation warning names it
  bool default_block;
};

// The combination is checked before anything is stored or blocked, so a text that does not parse
// throws and leaves the registry and the hook untouched.
JSValueRef register_binding(const js::Call& call, const BindingMethod& method, const std::string& owner,
                            const ScriptCallbacksPtr& registry) {
  JSValueRef thrown = nullptr;
  const std::string text = js::to_string(call.ctx, call.arg(0), &thrown);
  if (thrown != nullptr) return call.rethrow(thrown);
  JSValueRef callback = call.arg(1);
  const MouseComboResult parsed = parse_mouse_combo(text);
  if (const auto* error = std::get_if<std::string>(&parsed)) return call.throw_error(*error);
  const auto& combo = std::get<ParsedMouseCombo>(parsed);
  if (combo.deprecated_alias)
    log::warn(kTarget, "[Mouse.{}] deprecated button alias in combo \"{}\". Use LButton, RButton, or MButton instead.",
              method.name, text);

  JSValueRef options = call.arg(2);
  ScriptMouseBinding binding;
  // Read before `block`, because a device id forces that to false and the script's `block`
  // property is then not even looked up.
  binding.device_id = read_device_id_option(call.ctx, options);
  binding.wildcard = read_mouse_bool_option(call.ctx, options, "wildcard", false);
  // A binding for one device cannot block: the hook does not know which device sent a click.
  binding.block = !binding.device_id && read_mouse_bool_option(call.ctx, options, "block", method.default_block);
  binding.button_flag = method.kind == BindingKind::Up ? combo.up_flag : combo.down_flag;
  binding.modifiers = combo.modifiers;
  binding.callback = js::Value(call.ctx, callback);
  // The hook gets the same flag, modifiers and wildcard setting as the stored binding, so the two
  // describe the same clicks.
  if (binding.block) hooks::block_mouse_binding(owner, binding.button_flag, binding.modifiers, binding.wildcard);

  auto& list = method.kind == BindingKind::Button ? registry->mouse_button
               : method.kind == BindingKind::Down ? registry->mouse_down
                                                  : registry->mouse_up;
  list.push_back(std::move(binding));
  // Called once the entry is in its list; OnRawEvent keeps the same order.
  registry->handler_added();
  return call.undefined();
}

}  // namespace

AbsoluteCoords to_absolute_mouse_coords(std::int32_t x, std::int32_t y) {
  const platform::ScreenBounds v = platform::screen().virtual_screen();
  // Also keeps a zero size out of the division below.
  if (v.width <= 0 || v.height <= 0) return {x, y};
  auto scale = [](std::int32_t p, std::int32_t origin, std::int32_t size) {
    // Adding half the size rounds to the nearest unit: on a screen 1920 wide starting at 0, x =
    // 960 gives (960 * 65535 + 960) / 1920 = 32768. Subtracting the origin makes a screen that
    // starts at a negative x begin at 0. The product needs 64 bits from an offset of 32769 pixels
    // on. Points outside the screen are not pulled into 0..65535.
    return clamp32(((std::int64_t{p} - origin) * 65535 + size / 2) / size);
  };
  return {scale(x, v.x, v.width), scale(y, v.y, v.height)};
}

// These names are not those of parse_mouse_combo: "RButton" is unknown here and gives the left
// button.
MouseButtonFlags parse_mouse_button(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "right") return {kRightDown, kRightUp};
  if (lower == "middle") return {kMiddleDown, kMiddleUp};
  if (lower == "x1") return {kX1Down, kX1Up};
  if (lower == "x2") return {kX2Down, kX2Up};
  return {kLeftDown, kLeftUp};
}

bool read_mouse_bool_option(JSContextRef ctx, JSValueRef options, const char* name, bool fallback) {
  if (!JSValueIsObject(ctx, options)) return fallback;
  JSValueRef thrown = nullptr;
  js::String key(name);
  JSValueRef value = JSObjectGetProperty(ctx, JSValueToObject(ctx, options, nullptr), key.get(), &thrown);
  if (thrown != nullptr || value == nullptr || JSValueIsUndefined(ctx, value)) return fallback;
  // Truthiness decides, so 0 and null give false even where the fallback is true, while the string
  // "false" gives true.
  return JSValueToBoolean(ctx, value);
}

std::optional<std::string> read_device_id_option(JSContextRef ctx, JSValueRef options) {
  if (!JSValueIsObject(ctx, options)) return std::nullopt;
  JSValueRef thrown = nullptr;
  js::String key("deviceId");
  JSValueRef value = JSObjectGetProperty(ctx, JSValueToObject(ctx, options, nullptr), key.get(), &thrown);
  // A value of another type is ignored, not converted, which leaves the binding without a device
  // filter.
  if (thrown != nullptr || value == nullptr || !JSValueIsString(ctx, value)) return std::nullopt;
  return js::to_string(ctx, value, &thrown);
}

void install_mouse(JSContextRef ctx, const runtime::CancellationToken& token, const std::string& block_owner,
                   const ScriptCallbacksPtr& registry) {
  // The outer lambda borrows the parameters and runs only during this call. The one it returns
  // outlives the call, so it holds its own copies of the owner and the registry pointer.
  auto binding = [&](BindingMethod method) {
    return [method, owner = block_owner, registry](const js::Call& call) {
      return register_binding(call, method, owner, registry);
    };
  };
  // The waits of a glide, a drag or a multiple click end early when the script is stopped,
  // so a stop always ends the input a method sends.
  ApiObjectBuilder("Mouse", ctx)
      .method("GetPos", get_pos)
      .method("Move",
              [token](const js::Call& call) -> JSValueRef {
                std::int32_t x = 0, y = 0;
                if (!int_args(call, {&x, &y})) return nullptr;
                const bool smooth = JSValueToBoolean(call.ctx, call.arg(2));
                if (!smooth)
                  send_move(x, y);
                else
                  glide(cursor(), x, y, token);
                return call.undefined();
              })
      .method("Click",
              [token](const js::Call& call) -> JSValueRef {
                const auto button = button_arg(call, 0);
                if (!button) return nullptr;
                JSValueRef ignored = nullptr;
                // A count that fails to convert is taken as 1 and its error is dropped; zero
                // becomes 1 below, so at least one pair is sent.
                std::uint32_t clicks = js::to_uint32(call.ctx, call.arg(1), &ignored).value_or(1);
                if (clicks == 0) clicks = 1;
                for (std::uint32_t i = 0; i < clicks; ++i) {
                  send(button->down);
                  send(button->up);
                  // The stop is looked at only after the release, so it cannot leave the button
                  // pressed between the two events. A single click skips the wait; a double click
                  // waits 30 ms after each pair.
                  if (clicks > 1 && !runtime::sleep_for(kMultiClickSleep, token)) break;
                }
                return call.undefined();
              })
      .method("Down",
              [](const js::Call& call) -> JSValueRef {
                const auto button = button_arg(call, 0);
                if (!button) return nullptr;
                send(button->down);
                return call.undefined();
              })
      .method("Up",
              [](const js::Call& call) -> JSValueRef {
                const auto button = button_arg(call, 0);
                if (!button) return nullptr;
                send(button->up);
                return call.undefined();
              })
      .method("Drag",
              [token](const js::Call& call) -> JSValueRef {
                std::int32_t sx = 0, sy = 0, ex = 0, ey = 0;
                if (!int_args(call, {&sx, &sy, &ex, &ey})) return nullptr;
                send_move(sx, sy);
                // A stop in this first wait comes before the press, so there is nothing to
                // release.
                if (!runtime::sleep_for(kDragSleep, token)) return call.undefined();
                send(kLeftDown);
                // Once pressed, the button is released even when a stop cuts the drag short.
                if (runtime::sleep_for(kDragSleep, token) && glide({sx, sy}, ex, ey, token))
                  runtime::sleep_for(kDragSleep, token);
                // Releases at the end point after a full glide, or wherever the cursor got to
                // after a stop.
                send(kLeftUp);
                return call.undefined();
              })
      .method("Scroll",
              [](const js::Call& call) -> JSValueRef {
                std::int32_t lines = 0;
                if (!int_args(call, {&lines})) return nullptr;
                // Multiplied in 64 bits and then limited: 20000000 lines would be 2400000000,
                // which is sent as 2147483647.
                send(kWheel, clamp32(std::int64_t{lines} * kWheelDelta));
                return call.undefined();
              })
      .method("OnRawEvent",
              [registry](const js::Call& call) -> JSValueRef {
                registry->mouse_raw.emplace_back(call.ctx, call.arg(0));
                registry->handler_added();
                return call.undefined();
              })
      .method("OnButton", binding({BindingKind::Button, "OnButton", true}))
      .method("OnDown", binding({BindingKind::Down, "OnDown", true}))
      .method("OnUp", binding({BindingKind::Up, "OnUp", false}))
      .register_global();
}

}  // namespace vornic::scripting::api
