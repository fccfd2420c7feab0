// The keyboard branch's matching rules, apart from the dispatch so they can be checked
// against given modifier states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornic::scripting {

// Whether a hotkey of main key `key` and modifier mask `mask` fires on a key-down of
// `event_key`, by the live modifier state. A modifier as main key fires on any key-down
// while it is held, so "Ctrl+Alt" fires whichever of its keys goes down last.
bool hotkey_binding_matches(std::uint16_t key, std::uint16_t mask, bool wildcard, std::uint16_t event_key);

// Equal keys, or two modifier keys of one family (Shift, Ctrl, Alt or Win, either side).
bool same_modifier_key(std::uint16_t a, std::uint16_t b);

// The hotstring buffer's longest length; past it only the last kTypedTextKeep bytes stay.
inline constexpr std::size_t kTypedTextLimit = 256;
inline constexpr std::size_t kTypedTextKeep = 128;

// One key-down's effect on the typed text, given the text the key types (not read for
// Backspace, virtual key 8, which takes back the last character whatever it types); a printable one-byte text is
// appended; anything else (a control character such as Enter, Tab or Escape, a key name, a character of several bytes)
// ends the word and clears it. True when the text grew and hotstrings should be tried.
bool update_typed_text(std::string& typed, std::uint16_t vk, const std::string& key_text);

}  // namespace vornic::scripting
