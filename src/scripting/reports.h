// How a script's output and failures reach its log and the interface: every line is kept
// in the script's log list and announced as "script-log"; a failure is also logged and
// sent as "script-error".
#pragma once

#include <string>

#include "records/uuid.h"
#include "scripting/engine.h"
#include "shell/app.h"

namespace vornic::scripting {

// Appends `entry` to the log list (skipped when the list is poisoned) and emits
// "script-log" with [id, entry]. Emit failures are ignored.
void record_log_entry(const shell::App& app, const records::Uuid& id, ScriptLogList& logs,
                      const ScriptLogEntry& entry);

// The three reports of a script failure with one text: an error line in the application
// log, "script-error" with [id, message], and an Error entry of the script's log.
void report_script_failure(const shell::App& app, const records::Uuid& id, ScriptLogList& logs,
                           const std::string& message);

}  // namespace vornic::scripting
