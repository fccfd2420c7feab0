// Whether a hotkey binding fires: its trigger must equal the event and the modifier keys
// held at that moment must satisfy its modifier mask. Also the window messages that the
// mouse hook swallows for a mouse trigger.
//
// None of these takes a lock or allocates (mouse_block_messages aside): they run inside
// the low-level hook procedures.
#pragma once

#include <cstdint>
#include <vector>

#include "hooks/channels.h"
#include "records/binding.h"

namespace vornic::hooks {

// The group mask of a trigger key: Ctrl 0x031 for 17, 162, 163; Shift 0x0C2 for 16, 160,
// 161; Alt 0x304 for 18, 164, 165; Win 0xC08 for 91, 92; 0 for every other key.
std::uint16_t modifier_group_mask(std::uint16_t vk);

// Tests `required` (bits 12 to 15 ignored) against LIVE_MODIFIERS, group by group. Exact
// mode also rejects held modifiers the mask does not ask for and the opposite side of a
// side-specific one, except in a group that `trigger_group` touches.
bool modifiers_match(std::uint16_t required, bool exact, std::uint16_t trigger_group);
// The same test against a given live state (LIVE_MODIFIERS bit layout).
bool modifiers_match_state(std::uint8_t live, std::uint16_t required, bool exact, std::uint16_t trigger_group);
// The modifiers held with `event`: those the hook saw with it, else the live state.
std::uint8_t modifiers_of(const RawKeyEvent& event);

// A keyboard binding against a key event (either press or release): exact modifiers.
// A chord also needs every other listed key down by the asynchronous key state.
bool key_trigger_matches(const records::StructuredHotkeyBindingData& binding, const RawKeyEvent& event);
// The same with non-exact modifiers (the scripts' hotkeys).
bool binding_key_trigger_matches(const records::StructuredHotkeyBindingData& binding, const RawKeyEvent& event);
// An HID binding against a report: device (when the trigger names one), usage page,
// usage and the exact bytes; exact modifiers.
bool hid_trigger_matches(const records::StructuredHotkeyBindingData& binding, const HidReport& report);

// For a mouse trigger with exactly one button or wheel bit: the messages to swallow
// (down and up for a button, one for a wheel); empty for anything else.
std::vector<std::uint32_t> mouse_block_messages(const records::StructuredHotkeyBindingData& binding);

}  // namespace vornic::hooks
