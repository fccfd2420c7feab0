// Key events reach the hotkeys, the panel's hotkey captures, the hotstrings and the raw
// handlers, in a fixed order: Register, OnDown, OnUp, captures, hotstrings, raw handlers on
// a key-down; OnUp, OnDown, raw handlers on a key-up.
#include "scripting/dispatch_keyboard.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "hooks/binding_match.h"
#include "hooks/hotstring_watch.h"
#include "hooks/input_blocker.h"
#include "hooks/input_synthesis.h"
#include "hooks/live_modifiers.h"
#include "hooks/mod.h"
#include "platform/keyboard_layout.h"
#include "runtime/sleep.h"
#include "scripting/api/key_event.h"
#include "scripting/api/type_text.h"
#include "scripting/dispatch.h"
#include "scripting/ui/hotkey_capture.h"

namespace vornic::scripting {

namespace {

constexpr std::uint32_t kKeyUp = 0x80;
constexpr std::uint32_t kExtended = 0x01;
constexpr std::uint16_t kBackspace = 8;
constexpr auto kHotstringPause = std::chrono::milliseconds(5);

// The key of held_combos and pending_releases: the entry's main key and mask; the event's
// own modifiers play no part.
std::uint32_t combo_id(const records::KeyCombo& combo) { return (std::uint32_t{combo.vk} << 16) | combo.modifiers; }

bool is_modifier_key(std::uint16_t vk) { return hooks::modifier_group_mask(vk) != 0; }

// A generic modifier (16, 17, 18) is held when either of its sides is.
bool modifier_key_held(std::uint16_t vk, std::uint8_t live) {
  switch (vk) {
    case 16: return (live & (hooks::LIVE_LSHIFT | hooks::LIVE_RSHIFT)) != 0;
    case 17: return (live & (hooks::LIVE_LCTRL | hooks::LIVE_RCTRL)) != 0;
    case 18: return (live & (hooks::LIVE_LALT | hooks::LIVE_RALT)) != 0;
    default: return (live & hooks::live_modifier_bit(vk)) != 0;
  }
}

bool device_passes(const std::optional<std::string>& wanted, const hooks::RawKeyEvent& event) {
  return !wanted || (event.device_id && *event.device_id == *wanted);
}

// False when the script's stop cut it short.
bool erase_trigger(std::size_t length, const runtime::CancellationToken& stop) {
  const std::uint32_t scan = platform::keyboard_layout().map_virtual_key(kBackspace, platform::MAPVK_VK_TO_VSC);
  for (std::size_t i = 0; i < length; ++i) {
    const hooks::KeyInput down{scan, kBackspace, 0};
    const hooks::KeyInput up{scan, kBackspace, kKeyUp};
    hooks::send_key_inputs({&down, 1});
    hooks::send_key_inputs({&up, 1});
    if (!runtime::sleep_for(kHotstringPause, stop)) return false;
  }
  return true;
}

void try_hotstrings(const DispatchContext& d, const hooks::RawKeyEvent& event) {
  if (d.registry->hotstrings.empty()) return;  // no key text asked for, the buffer kept
  std::string& typed = d.state.typed_text;
  const std::string text = event.virtual_key == kBackspace ? std::string()
                                                           : hooks::key_char_text(event.virtual_key, event.scan_code,
                                                                                  (event.flags & kExtended) != 0);
  const bool grew = update_typed_text(typed, event.virtual_key, text);
  // The hook decided on this key as it arrived, with the keys down then, and held the
  // user's next keys on it: the dispatch follows it, and matches by itself otherwise.
  std::optional<std::string> completed;
  const bool hooked = d.registry->hotstring_watch->take_key(event.virtual_key, completed) && completed;
  if (!hooked && !grew) return;
  const std::vector<ScriptHotstring> list = d.registry->hotstrings;
  for (const ScriptHotstring& hotstring : list) {
    if (hooked ? hotstring.trigger != *completed : !typed.ends_with(hotstring.trigger)) continue;
    // The keyboard hook held the user's keys from this one on: they go to the program once
    // the replacement is out, whatever ends it (a stop, a callback that throws).
    struct Answered {
      hooks::HotstringWatch& watch;
      ~Answered() { watch.replaced(); }
    } answered{*d.registry->hotstring_watch};
    if (erase_trigger(hotstring.trigger.size(), d.state.stop)) {
      if (const auto* callback = std::get_if<js::Value>(&hotstring.action)) {
        d.call(*callback, {});
      } else {
        api::type_text(std::get<std::string>(hotstring.action), kHotstringPause, d.state.stop);
      }
    }
    typed.clear();
    return;  // one replacement per key-down
  }
  // The trigger was unregistered since the hook matched it: nothing to type, the keys go.
  if (hooked) {
    typed.clear();
    d.registry->hotstring_watch->replaced();
  }
}

void key_down(const DispatchContext& d, const hooks::RawKeyEvent& event) {
  const std::uint16_t vk = event.virtual_key;
  const std::uint8_t live = hooks::modifiers_of(event);
  // The press is noted before any handler runs: a handler that calls System.Sleep dispatches
  // the events that come meanwhile, and the release among them must find its press. Noted
  // again after each step, for entries a handler added; what this press noted once is never
  // noted again, so a release dispatched meanwhile is not undone.
  std::unordered_set<std::uint32_t> noted_down, noted_up, to_fire;
  auto note_press = [&] {
    for (const auto& entry : std::vector<ScriptHotkeyBinding>(d.registry->hotkey_down)) {
      if (!hotkey_binding_matches(entry.combo.vk, entry.combo.modifiers, entry.wildcard, vk, live) ||
          !device_passes(entry.device_id, event)) {
        continue;
      }
      const auto id = combo_id(entry.combo);
      // Auto-repeat: already fired for this press.
      if (noted_down.insert(id).second && d.state.held_combos.insert(id).second) to_fire.insert(id);
    }
    for (const auto& entry : std::vector<ScriptHotkeyUpBinding>(d.registry->hotkey_up)) {
      if (hotkey_binding_matches(entry.combo.vk, entry.combo.modifiers, false, vk, live) &&
          device_passes(entry.device_id, event)) {
        const auto id = combo_id(entry.combo);
        if (noted_up.insert(id).second) d.state.pending_releases.insert(id);
      }
    }
  };
  note_press();
  for (const auto& entry : std::vector<ScriptHotkeyBinding>(d.registry->hotkeys)) {
    if (hotkey_binding_matches(entry.combo.vk, entry.combo.modifiers, entry.wildcard, vk, live) &&
        device_passes(entry.device_id, event)) {
      d.call(entry.callback, {});
    }
  }
  note_press();
  for (const auto& entry : std::vector<ScriptHotkeyBinding>(d.registry->hotkey_down)) {
    if (!hotkey_binding_matches(entry.combo.vk, entry.combo.modifiers, entry.wildcard, vk, live) ||
        !device_passes(entry.device_id, event)) {
      continue;
    }
    // The first entry of a combination fires for the press; later ones of the same never do.
    if (to_fire.erase(combo_id(entry.combo)) == 0) continue;
    d.call(entry.callback, {});
  }
  note_press();
  // The panel's captures repeat with the key, like Register.
  for (const auto& [binding, callback] : collect_hotkey_capture_handlers(*d.registry)) {
    if (capture_key_matches(binding, event)) d.call(callback, {});
  }
  try_hotstrings(d, event);
  call_each(d, d.registry->keyboard_raw, [&] { return api::key_event_object(d.ctx, event, false); });
}

void key_up(const DispatchContext& d, const hooks::RawKeyEvent& event) {
  const std::uint16_t vk = event.virtual_key;
  // Modifiers are not looked at: the handler fires even when they went up first.
  for (const auto& entry : std::vector<ScriptHotkeyUpBinding>(d.registry->hotkey_up)) {
    if (!same_modifier_key(vk, entry.combo.vk) || !device_passes(entry.device_id, event)) continue;
    if (d.state.pending_releases.erase(combo_id(entry.combo)) == 0) continue;
    d.call(entry.callback, {});
  }
  // Any device: a press that fired from one keyboard is over when its key goes up anywhere.
  for (const auto& entry : d.registry->hotkey_down) {
    if (same_modifier_key(vk, entry.combo.vk)) d.state.held_combos.erase(combo_id(entry.combo));
  }
  call_each(d, d.registry->keyboard_raw, [&] { return api::key_event_object(d.ctx, event, true); });
}

}  // namespace

bool hotkey_binding_matches(std::uint16_t key, std::uint16_t mask, bool wildcard, std::uint16_t event_key,
                            std::uint8_t live) {
  if (key == event_key) {
    return wildcard ? hooks::modifiers_match_state(live, mask, false, 0)
                    : hooks::modifiers_match_state(live, mask, true, hooks::modifier_group_mask(event_key));
  }
  if (is_modifier_key(key) && modifier_key_held(key, live)) {
    return wildcard ? hooks::modifiers_match_state(live, mask, false, 0)
                    : hooks::modifiers_match_state(live, mask, true, hooks::modifier_group_mask(key));
  }
  return false;
}

bool same_modifier_key(std::uint16_t a, std::uint16_t b) {
  if (a == b) return true;
  const std::uint16_t family = hooks::modifier_group_mask(a);
  return family != 0 && family == hooks::modifier_group_mask(b);
}

void dispatch_keyboard_event(const DispatchContext& d, const hooks::RawKeyEvent& event) {
  if ((event.flags & kKeyUp) == 0) {
    key_down(d, event);
  } else {
    key_up(d, event);
  }
}

}  // namespace vornic::scripting
