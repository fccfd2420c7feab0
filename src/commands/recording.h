// Recording of input into macro steps: the managed state, the two command bodies and the
// task that turns every key and every mouse button or wheel event into one step for the
// interface. The core keeps nothing; the interface assembles the macro.
#pragma once

#include <memory>
#include <optional>

#include "commands/body.h"
#include "hooks/channels.h"
#include "records/input.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation_token.h"
#include "runtime/waiter.h"
#include "shell/app.h"

namespace vornic::commands {

inline constexpr const char* kRecordedEvent = "recorded-event";

struct RecordingState {
  // The token of the recording task started last; none while nothing records.
  std::shared_ptr<runtime::AsyncMutex<std::optional<runtime::CancellationToken>>> cancel_token =
      std::make_shared<runtime::AsyncMutex<std::optional<runtime::CancellationToken>>>();
};

// Cancels the task started earlier (without waiting for it), subscribes to the keyboard
// and mouse channels and spawns a fresh record_input. Never fails.
CommandResult<void> start_recording(shell::App app, RecordingState& recording);
// Cancels the running task, if any, without waiting for it. Never fails.
CommandResult<void> stop_recording(RecordingState& recording);

// The task body: emits `recorded-event` for each key and each mouse event that is not a
// pure movement until the token is cancelled or a channel closes. A receiver that fell
// behind skips what it lost (logged) and goes on.
void record_input(shell::App app, runtime::CancellationToken token, hooks::Receiver<hooks::RawKeyEvent> keyboard,
                  hooks::Receiver<records::MouseEventData> mouse);

// Whole milliseconds from `previous` to `now` (fraction dropped); 0 without a previous
// step or when the clock reads earlier than it.
std::uint64_t recorded_delay_ms(const std::optional<runtime::TimePoint>& previous, runtime::TimePoint now);

// The step for a keyboard-channel message: its key fields and device, `delay` inside 0.
records::InputEvent recorded_key_step(const hooks::RawKeyEvent& key, std::uint64_t delay);

}  // namespace vornic::commands
