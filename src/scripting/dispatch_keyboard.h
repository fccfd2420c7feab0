// The keyboard branch's matching rules, apart from the dispatch so they can be checked
// against given modifier states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hooks/hotstring_watch.h"

namespace vornic::scripting {

// Whether a hotkey of main key `key` and modifier mask `mask` fires on a key-down of
// `event_key`, with the modifiers `live` held (LIVE_MODIFIERS bits). A modifier as main key
// fires on any key-down while it is held, so "Ctrl+Alt" fires whichever of its keys goes
// down last.
bool hotkey_binding_matches(std::uint16_t key, std::uint16_t mask, bool wildcard, std::uint16_t event_key,
                            std::uint8_t live);

// Equal keys, or two modifier keys of one family (Shift, Ctrl, Alt or Win, either side).
bool same_modifier_key(std::uint16_t a, std::uint16_t b);

// The typed text's rule is the keyboard hook's, which watches the same triggers.
using hooks::kTypedTextKeep;
using hooks::kTypedTextLimit;
using hooks::update_typed_text;

}  // namespace vornic::scripting
