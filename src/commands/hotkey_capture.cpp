#include "commands/hotkey_capture.h"

namespace vornic::commands {

CommandResult<void> start_hotkey_capture(shell::App, HotkeyCaptureState&) {
  return not_built("start_hotkey_capture");
}

CommandResult<void> stop_hotkey_capture(HotkeyCaptureState&) { return not_built("stop_hotkey_capture"); }

}  // namespace vornic::commands
