#include "commands/recording.h"

namespace vornic::commands {

CommandResult<void> start_recording(shell::App, RecordingState&) { return not_built("start_recording"); }

CommandResult<void> stop_recording(RecordingState&) { return not_built("stop_recording"); }

}  // namespace vornic::commands
