// One pass over a macro's steps as synthesised input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hooks/input_synthesis.h"
#include "records/profile.h"
#include "runtime/cancellation_token.h"
#include "runtime/clock.h"

namespace vornic::core::playback {

// What a pass did, so a repeating play can tell a pass that never waited.
struct PassOutcome {
  bool waited = false;  // at least one step's delay was waited
};

// The keys and mouse buttons a play has pressed and not yet released, so that a play that
// ends for any reason (a stop between a press and its release, a macro that never releases)
// leaves nothing held down in the program in front.
class HeldInput {
 public:
  void note_key(const hooks::KeyInput& key);
  void note_mouse(const records::MouseEventData& mouse);
  bool empty() const { return keys_.empty() && buttons_ == 0; }
  // Sends the releases of everything still held (keys in reverse order of their presses,
  // then one record per button) and forgets it.
  void release_all();

 private:
  std::vector<hooks::KeyInput> keys_;  // one per virtual key, in the order pressed
  std::uint32_t buttons_ = 0;          // raw-input "down" bits of the held buttons
};

// The user's modifiers around a play. A macro started by a chord (Ctrl+Shift+F7) while its
// modifiers are still held would have its keys combined with them, and its own Shift
// release would undo the user's: so before the first step the play releases, for the
// program in front, every modifier key the user physically holds (the macro's own modifier
// presses then come out as recorded), and when plays end, presses again those of them the
// user still holds. Returns the LIVE_MODIFIERS bits released, by it or already, for the
// program, by the block of the hotkey that started the play (whose physical releases are
// swallowed): those are given back too.
std::uint8_t lift_user_modifiers();
// Presses again the modifier keys of `lifted` that are physically down now; their later
// physical releases are no longer swallowed, so the program sees them come up.
void restore_user_modifiers(std::uint8_t lifted);

// Plays `macro.content` in order (absent: nothing). Before each step and after its wait the
// token is checked; once it is cancelled no further step is sent. A step is due its delay
// (ms) after the previous step was due (the first after the pass starts), on the runtime's
// clock; the wait is not cut short by cancellation, and a late step does not wait. HID steps are skipped with a
// warning and their delay is not waited. What it sends is noted in `held` when given.
// Blocks in its waits; for callers that own their thread.
PassOutcome play_macro_steps(const records::Macro& macro, const runtime::CancellationToken& token,
                             HeldInput* held = nullptr);

// The same pass in pieces, holding no thread while a step waits: each call plays on from
// the cursor until the pass ends or the next step is not due yet; then the caller calls
// again once `clk` reaches `cursor.due` (a timer on the runtime, say). With `max_steps`, a
// call that has sent that many steps while more are due stops there (Paused), so a caller
// that must not be held long can play the first steps itself and hand on the rest.
struct PassCursor {
  std::size_t next = 0;  // the step to play next
  bool started = false;
  bool waited_for_next = false;  // the step at `next` has been waited for
  runtime::TimePoint due{};      // when the step at `next` is due
  PassOutcome outcome;
};
enum class PassState { Ended, Waiting, Paused };
inline constexpr std::size_t kNoStepLimit = static_cast<std::size_t>(-1);
PassState continue_pass(const records::Macro& macro, const runtime::CancellationToken& token, PassCursor& cursor,
                        runtime::Clock& clk, HeldInput* held = nullptr, std::size_t max_steps = kNoStepLimit);

}  // namespace vornic::core::playback
