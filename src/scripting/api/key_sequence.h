// KeySequence: a queue of keyboard steps that a script fills with chained calls and then
// runs at once, back to back in native code, with Send.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "records/key_combo.h"
#include "runtime/cancellation_token.h"

namespace vornic::scripting::api {

namespace step {
struct Hold {
  records::KeyCombo combo;
};
struct Release {
  records::KeyCombo combo;
};
struct Press {  // with a settle of 5 ms
  records::KeyCombo combo;
};
struct Sleep {
  std::uint64_t ms = 0;
};
struct Type {  // with no delay
  std::string text;
};
}  // namespace step

using KeySequenceStep = std::variant<step::Hold, step::Release, step::Press, step::Sleep, step::Type>;

// Runs the steps in order with no pause between them but their own. Once `stop` is
// cancelled every wait ends at once and only the Release steps still run, so that what
// the sequence held is let go. False when the stop cut it short.
bool run_key_actions(std::span<const KeySequenceStep> steps, const runtime::CancellationToken& stop);

// A new, empty KeySequence: a plain object with Hold, Release, Press, Sleep, Type and Send.
JSObjectRef key_sequence_object(JSContextRef ctx, const runtime::CancellationToken& stop);

}  // namespace vornic::scripting::api
