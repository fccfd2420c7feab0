// Capture of the user's next hotkey: the managed state and the two command bodies.
#pragma once

#include <memory>
#include <optional>

#include "commands/body.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation_token.h"
#include "shell/app.h"

namespace vornic::commands {

struct HotkeyCaptureState {
  // The token of the capture loop started last; none while nothing captures.
  std::shared_ptr<runtime::AsyncMutex<std::optional<runtime::CancellationToken>>> cancel_token =
      std::make_shared<runtime::AsyncMutex<std::optional<runtime::CancellationToken>>>();
};

CommandResult<void> start_hotkey_capture(shell::App app, HotkeyCaptureState& capture);
CommandResult<void> stop_hotkey_capture(HotkeyCaptureState& capture);

}  // namespace vornic::commands
