/*
 * Matches key, mouse and HID input against the hotkeys captured in a script's panel, and restores,
 * converts and stores those hotkeys. A binding lives in panel.capture_bindings under its element's
 * key, while panel.values holds just its display text. collect_hotkey_capture_handlers pairs the
 * bindings with their callbacks, and the three match functions each test one binding against one
 * kind of input. A binding with an empty display text counts as unset throughout.
 */
#include "scripting/ui/hotkey_capture.h"

#include <cmath>

#include "hooks/binding_match.h"
#include "hooks/key_layout.h"
#include "scripting/ui/element_tree.h"
#include "scripting/ui/ui_values.h"

namespace vornic::scripting {

using records::StructuredHotkeyBindingData;

namespace {

constexpr std::uint32_t kCapturedKeyUp = 0x80;
constexpr std::uint32_t kWheel = 0x400;
constexpr std::uint32_t kHWheel = 0x800;

int sign(std::int32_t v) { return (v > 0) - (v < 0); }

// A binding that names no device accepts input from any; one that names a device refuses an event
// that carries none.
bool device_matches(const std::optional<std::string>& wanted, const std::optional<std::string>& got) {
  return !wanted || (got && *got == *wanted);
}

}  // namespace

std::vector<HotkeyCaptureHandler> collect_hotkey_capture_handlers(const ScriptCallbacks& registry) {
  std::vector<HotkeyCaptureHandler> out;
  if (!registry.ui_state) return out;
  const ScriptUiState& panel = *registry.ui_state;
  for (const auto& [key, callback] : panel.pressed_callbacks) {
    auto binding = panel.capture_bindings.find(key);
    // A callback whose element has no binding yet, or an empty one, is passed over, so it cannot
    // fire.
    if (binding == panel.capture_bindings.end() || binding->second.display.empty()) continue;
    out.emplace_back(binding->second, callback);
  }
  return out;
}

bool capture_key_matches(const StructuredHotkeyBindingData& binding, const hooks::RawKeyEvent& event) {
  // Releases are turned away first, so one press and release of the key matches on the press
  // alone.
  if ((event.flags & kCapturedKeyUp) != 0) return false;
  // Non-strict modifiers; the chord's other keys by the asynchronous key state.
  return hooks::binding_key_trigger_matches(binding, event);
}

bool capture_mouse_matches(const StructuredHotkeyBindingData& binding, const records::MouseEventData& event) {
  const auto* mouse = binding.trigger.mouse();
  if (mouse == nullptr || !device_matches(mouse->device_id, event.device_id)) return false;
  if (event.button_flags != mouse->button_flags) return false;
  // Wheel bindings compare direction and not distance: one captured at 120 matches a turn of 240
  // but not one of -120. For other buttons button_data is ignored.
  if ((mouse->button_flags == kWheel || mouse->button_flags == kHWheel) &&
      sign(event.button_data) != sign(mouse->button_data))
    return false;
  return hooks::modifiers_match(binding.modifier_flags, false, 0);
}

bool capture_hid_matches(const StructuredHotkeyBindingData& binding, const hooks::HidReport& report) {
  const auto* hid = binding.trigger.hid();
  if (hid == nullptr) return false;
  if (hid->device_id && *hid->device_id != report.device_id) return false;
  // The report must equal the captured one in full, so a device that changes any other part of its
  // report while the button is down does not match.
  if (hid->usage_page != report.usage_page || hid->usage != report.usage || hid->raw_data != report.raw_data)
    return false;
  return hooks::modifiers_match(binding.modifier_flags, false, 0);
}

std::optional<StructuredHotkeyBindingData> read_capture_binding(const nlohmann::json& value) {
  auto binding = hooks::parse_hotkey_binding(value);
  if (!binding || binding->display.empty()) return std::nullopt;
  return binding;
}

namespace {
void whole_numbers_as_integers(nlohmann::json& value) {
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The limit lies just below 2^53, up to which a double holds every whole number exactly, so
    // the cast loses nothing. 65.0 becomes 65, while 2.5 stays a float.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) {
      if (d >= 0) {
        value = static_cast<std::uint64_t>(d);
      } else {
        value = static_cast<std::int64_t>(d);
      }
    }
  } else if (value.is_structured()) {
    // Bounded: script values nest no deeper than the panel accepts.
    for (auto& member : value) whole_numbers_as_integers(member);
  }
}
}  // namespace

// Takes the value as its own copy because the conversion rewrites numbers in place, at every
// level, before the binding is parsed.
std::optional<StructuredHotkeyBindingData> read_script_capture_binding(nlohmann::json value) {
  whole_numbers_as_integers(value);
  return read_capture_binding(value);
}

RestoredCapture restore_capture(const std::optional<nlohmann::json>& saved, const std::string& default_bind) {
  if (saved) {
    // The braces evaluate left to right, so the display text is read before the binding is moved
    // from.
    if (auto binding = read_capture_binding(*saved)) return {binding->display, std::move(*binding)};
    return {default_bind, std::nullopt};  // an unusable saved value: the default is only shown
  }
  RestoredCapture out{default_bind, std::nullopt};
  // An empty default leaves the element without a binding, and the combo text is not parsed at
  // all.
  if (!default_bind.empty()) out.binding = hooks::binding_from_combo_text(default_bind);
  return out;
}

// Both maps must be set before push_script_ui, which draws the element from panel.values. The
// whole binding is persisted rather than its display text, since restore_capture parses a binding
// from the saved value.
void apply_capture_binding(ScriptUiState& panel, const std::string& key, const StructuredHotkeyBindingData& binding) {
  panel.values[key] = binding.display;
  panel.capture_bindings[key] = binding;
  persist_ui_value(panel, key, records::binding_to_value(binding));
  push_script_ui(panel);
}

}  // namespace vornic::scripting
