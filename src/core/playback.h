// One pass over a macro's steps as synthesised input.
#pragma once

#include "records/profile.h"
#include "runtime/cancellation_token.h"

namespace vornic::core::playback {

// What a pass did, so a repeating play can tell a pass that never waited.
struct PassOutcome {
  bool waited = false;  // at least one step's delay was waited
};

// Plays `macro.content` in order (absent: nothing). Before each step and after its wait the
// token is checked; once it is cancelled no further step is sent. A step is due its delay
// (ms) after the previous step was due (the first after the pass starts), on the runtime's
// clock; the wait is not cut short by cancellation, and a late step does not wait. HID steps are skipped with a
// warning and their delay is not waited.
PassOutcome play_macro_steps(const records::Macro& macro, const runtime::CancellationToken& token);

}  // namespace vornic::core::playback
