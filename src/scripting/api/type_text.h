// Typing a text as synthesised key strokes, character by character: the key that the
// keyboard layout gives each character, with the modifiers it needs around it only, or a
// Unicode input where the layout has no key. Used by Keyboard.Type, the Type steps of a
// key sequence and hotstring replacements.
#pragma once

#include <chrono>
#include <string_view>

#include "runtime/cancellation_token.h"

namespace vornic::scripting::api {

// Types `text` (UTF-8; a broken sequence types U+FFFD), pausing `delay` after every
// character, the last one included; a zero delay never sleeps. The pauses run on the
// runtime's clock and end at once when `stop` is cancelled: typing then ends before the
// next character (a character is never left half typed, so no modifier stays down).
// Returns false when the stop ended it early.
bool type_text(std::string_view text, std::chrono::nanoseconds delay, const runtime::CancellationToken& stop);

}  // namespace vornic::scripting::api
