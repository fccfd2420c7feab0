// Recording of input into macro steps: the managed state and the two command bodies.
#pragma once

#include <memory>
#include <optional>

#include "commands/body.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation_token.h"
#include "shell/app.h"

namespace vornic::commands {

struct RecordingState {
  // The token of the recording task started last; none while nothing records.
  std::shared_ptr<runtime::AsyncMutex<std::optional<runtime::CancellationToken>>> cancel_token =
      std::make_shared<runtime::AsyncMutex<std::optional<runtime::CancellationToken>>>();
};

CommandResult<void> start_recording(shell::App app, RecordingState& recording);
CommandResult<void> stop_recording(RecordingState& recording);

}  // namespace vornic::commands
