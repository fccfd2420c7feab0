// The panel's hotkey-capture elements: their bindings as the interface captures them or
// the script sets them, and the test of a binding against the script's input events, by
// which their pressed callbacks fire. A capture never blocks the input it matches.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hooks/channels.h"
#include "records/binding.h"
#include "scripting/callbacks.h"
#include "scripting/js/value.h"
#include "scripting/ui/ui_state.h"

namespace vornic::scripting {

// (binding, pressed callback) of one capture element.
using HotkeyCaptureHandler = std::pair<records::StructuredHotkeyBindingData, js::Value>;

// Every pressed callback whose key has a binding with a non-empty display text, with a copy
// of that binding; empty without a panel. Built anew for each event, so the callbacks may
// change the panel while the list is walked.
std::vector<HotkeyCaptureHandler> collect_hotkey_capture_handlers(const ScriptCallbacks& registry);

// Whether an event presses a capture binding. Modifiers are tested non-strictly (every
// modifier the binding asks for is held; others may be too), and a trigger naming a device
// passes only for events from that device.
// Keyboard: key-downs only (auto-repeat included); a chord fires on any of its keys while
// the others are held.
bool capture_key_matches(const records::StructuredHotkeyBindingData& binding, const hooks::RawKeyEvent& event);
// Mouse: the button flags equal the trigger's; for a wheel the delta's sign too.
bool capture_mouse_matches(const records::StructuredHotkeyBindingData& binding, const records::MouseEventData& event);
// HID: usage page, usage and every byte equal the trigger's.
bool capture_hid_matches(const records::StructuredHotkeyBindingData& binding, const hooks::HidReport& report);

// A binding from a capture or SetValue argument: structured object or combination text;
// none when it does not read or its display text is empty.
std::optional<records::StructuredHotkeyBindingData> read_capture_binding(const nlohmann::json& value);
// The same for a value converted from a script, whose numbers are all doubles: whole
// numbers are read as the integers the binding's fields are.
std::optional<records::StructuredHotkeyBindingData> read_script_capture_binding(nlohmann::json value);

// The element's starting state from its saved value and `default_bind`: the display text
// to show, and the binding when one is usable.
struct RestoredCapture {
  std::string display;
  std::optional<records::StructuredHotkeyBindingData> binding;
};
RestoredCapture restore_capture(const std::optional<nlohmann::json>& saved, const std::string& default_bind);

// Sets key's display value and binding, persists the binding object and pushes the tree.
void apply_capture_binding(ScriptUiState& panel, const std::string& key,
                           const records::StructuredHotkeyBindingData& binding);

}  // namespace vornic::scripting
