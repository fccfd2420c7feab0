// Mouse events reach the panel's hotkey captures, Mouse's button bindings, then its raw
// handlers.
#include "hooks/binding_match.h"
#include "scripting/dispatch.h"
#include "scripting/js/string.h"
#include "scripting/ui/hotkey_capture.h"

namespace vornic::scripting {

namespace {

// A single button going down: exactly one of the five down bits.
bool single_button_down(std::uint32_t flags) {
  return flags == 0x0001 || flags == 0x0004 || flags == 0x0010 || flags == 0x0040 || flags == 0x0100;
}

// No device named passes; a named one needs the event's device, byte for byte.
bool device_passes(const std::optional<std::string>& wanted, const std::optional<std::string>& got) {
  return !wanted || (got && *got == *wanted);
}

void call_bindings(const DispatchContext& d, std::vector<ScriptMouseBinding> list,
                   const records::MouseEventData& event) {
  for (const auto& b : list) {
    if (b.button_flag != event.button_flags || !device_passes(b.device_id, event.device_id)) continue;
    if (!hooks::modifiers_match(b.modifiers, !b.wildcard, 0)) continue;
    d.call(b.callback, {});
  }
}

JSObjectRef raw_mouse_event_object(JSContextRef ctx, const records::MouseEventData& event) {
  JSObjectRef out = JSObjectMake(ctx, nullptr, nullptr);
  js::set_property(ctx, out, "button_flags", JSValueMakeNumber(ctx, event.button_flags));
  js::set_property(ctx, out, "button_data", JSValueMakeNumber(ctx, event.button_data));
  js::set_property(ctx, out, "mouse_flags", JSValueMakeNumber(ctx, event.mouse_flags));
  js::set_property(ctx, out, "x", JSValueMakeNumber(ctx, event.x));
  js::set_property(ctx, out, "y", JSValueMakeNumber(ctx, event.y));
  if (event.device_id) js::set_property(ctx, out, "device_id", js::make_string(ctx, *event.device_id));
  return out;
}

}  // namespace

void dispatch_mouse_event(const DispatchContext& d, const records::MouseEventData& event) {
  for (const auto& [binding, pressed] : collect_hotkey_capture_handlers(*d.registry))
    if (capture_mouse_matches(binding, event)) d.call(pressed, {});
  if (single_button_down(event.button_flags)) {
    call_bindings(d, d.registry->mouse_button, event);
    call_bindings(d, d.registry->mouse_down, event);
  } else {
    // An OnUp entry holds an up bit, so only the matching single release fires it.
    call_bindings(d, d.registry->mouse_up, event);
  }
  call_each(d, d.registry->mouse_raw, [&] { return raw_mouse_event_object(d.ctx, event); });
}

}  // namespace vornic::scripting
