// A script's handler registry: the callbacks its API calls recorded, list by list in
// registration order, and its settings panel's state. Lives on the script's thread only;
// shared by the methods that add handlers and by the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hooks/hotstring_watch.h"
#include "records/key_combo.h"
#include "scripting/js/value.h"

namespace vornic::scripting {

// Entries of the binding lists. The callback is kept exactly as the script passed it; the
// methods that make the entries add the fields they match on.
struct ScriptMouseBinding {
  js::Value callback;
  std::uint32_t button_flag = 0;         // raw-input bit that fires it: a down bit, or an up bit for OnUp
  std::uint16_t modifiers = 0;           // modifier mask of the combination
  bool wildcard = false;                 // extra modifiers may be held
  bool block = false;                    // the registration took a mouse-binding block
  std::optional<std::string> device_id;  // only events of this device fire it
};
// Hotkey.Register and Hotkey.OnDown: matched by the combination's key and modifier mask.
struct ScriptHotkeyBinding {
  records::KeyCombo combo;
  js::Value callback;
  std::optional<std::string> device_id;  // only events of this keyboard fire it
  bool block = false;                    // the registration took a hotkey block
  bool wildcard = false;                 // extra held modifiers do not prevent a match
};
// Hotkey.OnUp: never blocks, never wildcard.
struct ScriptHotkeyUpBinding {
  records::KeyCombo combo;
  js::Value callback;
  std::optional<std::string> device_id;
};
// Hotstring.Register: the trigger's bytes, and either the text typed in its place or the
// function called instead (a callable object).
struct ScriptHotstring {
  std::string trigger;
  std::variant<std::string, js::Value> action;
};

struct ScriptUiState;

struct ScriptCallbacks {
  std::vector<js::Value> keyboard_raw;           // Keyboard.OnRawEvent
  std::vector<js::Value> mouse_raw;              // Mouse.OnRawEvent
  std::vector<ScriptMouseBinding> mouse_button;  // Mouse.OnButton
  std::vector<ScriptMouseBinding> mouse_down;    // Mouse.OnDown
  std::vector<ScriptMouseBinding> mouse_up;      // Mouse.OnUp
  std::vector<js::Value> hid_raw;                // HID.OnRawEvent
  std::vector<js::Value> window_activated;       // Window.OnActivated
  std::vector<ScriptHotkeyBinding> hotkeys;      // Hotkey.Register
  std::vector<ScriptHotkeyBinding> hotkey_down;  // Hotkey.OnDown
  std::vector<ScriptHotkeyUpBinding> hotkey_up;  // Hotkey.OnUp
  std::vector<ScriptHotstring> hotstrings;       // Hotstring.Register
  std::shared_ptr<ScriptUiState> ui_state;       // set by the UI global's installer
  // The triggers of `hotstrings` as the keyboard hook watches them; told after every change.
  std::unique_ptr<hooks::HotstringWatch> hotstring_watch = std::make_unique<hooks::HotstringWatch>();
  void hotstrings_changed() {
    std::vector<std::string> triggers;
    triggers.reserve(hotstrings.size());
    for (const ScriptHotstring& h : hotstrings) triggers.push_back(h.trigger);
    hotstring_watch->set_triggers(triggers);
  }

  // Set by the script's thread: starts its event producers. Every method that adds an entry
  // calls handler_added() after adding it, so events flow while the top level still runs
  // (a top level may register a hotkey and then loop in System.Sleep for ever).
  std::function<void()> on_first_handler;
  void handler_added() {
    if (!on_first_handler) return;
    auto start = std::move(on_first_handler);
    on_first_handler = nullptr;
    start();
  }

  // True when some list holds an entry.
  bool any_handler() const {
    return !keyboard_raw.empty() || !mouse_raw.empty() || !mouse_button.empty() || !mouse_down.empty() ||
           !mouse_up.empty() || !hid_raw.empty() || !window_activated.empty() || !hotkeys.empty() ||
           !hotkey_down.empty() || !hotkey_up.empty() || !hotstrings.empty();
  }
};

using ScriptCallbacksPtr = std::shared_ptr<ScriptCallbacks>;

}  // namespace vornic::scripting
