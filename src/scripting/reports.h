// How a script's output and failures reach its log and the interface: every line is kept
// in the script's log list and announced as "script-log"; a failure is also logged and
// sent as "script-error".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "records/uuid.h"
#include "runtime/cancellation_token.h"
#include "scripting/engine.h"
#include "shell/app.h"

namespace vornic::scripting {

// Appends `entry` to the log list (skipped when the list is poisoned) and emits
// "script-log" with [id, entry]. Emit failures are ignored.
void record_log_entry(const shell::App& app, const records::Uuid& id, ScriptLogList& logs, const ScriptLogEntry& entry);
// The same for a line the script itself writes: while the window falls behind, the script
// waits for it (up to kLogPageWait, or until its stop) rather than spinning on lines that
// would only be dropped. A window that takes nothing for that long no longer holds it up.
void record_script_line(const shell::App& app, const records::Uuid& id, ScriptLogList& logs, ScriptLogEntry entry,
                        const runtime::CancellationToken& stop);
inline constexpr std::chrono::milliseconds kLogPageWait{250};

// The three reports of a script failure with one text: an error line in the application
// log, "script-error" with [id, message], and an Error entry of the script's log.
void report_script_failure(const shell::App& app, const records::Uuid& id, ScriptLogList& logs,
                           const std::string& message);

// How "script-log" events give way when the window falls behind: counted per script, and
// replaced by one Warning line of that script saying how many lines it did not show (the
// script's log list keeps them).
shell::DropPolicy script_log_drop_policy();
// "1000 log lines were not shown here: the window fell behind"
std::string log_lines_not_shown_text(std::uint64_t count);

}  // namespace vornic::scripting
