/*
 * Sends a script's log lines and failures to the page as events and keeps the lines in the
 * script's list. Payloads are JSON arrays that begin with the script's id, and the drop policy
 * cuts the id back out by position, so its numbers depend on what id_and writes. A failure also
 * goes to the application's log, then passes through record_log_entry as an Error line.
 */
#include "scripting/reports.h"

#include <fmt/format.h>

#include "records/json_text.h"
#include "shell/log.h"

namespace vornic::scripting {

namespace {

// Leaves the array open: the caller appends the second element and the closing bracket.
std::string id_and(const records::Uuid& id) {
  std::string out = "[\"";
  id.append_to(out);
  out += "\",";
  return out;
}

// ["<id>",{entry}]
std::string log_payload(const records::Uuid& id, const ScriptLogEntry& entry) {
  std::string payload = id_and(id);
  write_text(payload, entry);
  payload += ']';
  return payload;
}

}  // namespace

void record_log_entry(const shell::App& app, const records::Uuid& id, ScriptLogList& logs,
                      const ScriptLogEntry& entry) {
  // Without a list to push to, the event below still goes out. The list is held for this statement
  // only, not while emitting.
  if (auto list = lock_unless_poisoned(logs)) (*list)->push(entry);
  (void)app.emit_text("script-log", log_payload(id, entry));
}

void record_script_line(const shell::App& app, const records::Uuid& id, ScriptLogList& logs, ScriptLogEntry entry,
                        const runtime::CancellationToken& stop) {
  // Built first because the wait needs its size and the entry is moved into the list afterwards.
  std::string payload = log_payload(id, entry);
  // Whether it waited in vain or not, the line is kept: the list holds it, and the page
  // counts it in its marker if it gives way.
  (void)app.wait_for_event_room("script-log", payload.size(), kLogPageWait, [&stop] { return stop.is_cancelled(); });
  if (auto list = lock_unless_poisoned(logs)) (*list)->push(std::move(entry));
  (void)app.emit_text("script-log", std::move(payload));
}

void report_script_failure(const shell::App& app, const records::Uuid& id, ScriptLogList& logs,
                           const std::string& message) {
  log::error(kEngineTarget, "{}", message);
  std::string payload = id_and(id);
  records::json_text::append_string(payload, message);
  payload += ']';
  (void)app.emit_text("script-error", std::move(payload));
  record_log_entry(app, id, logs, ScriptLogEntry{ScriptLogType::Error, log_timestamp(), message});
}

std::string log_lines_not_shown_text(std::uint64_t count) {
  return fmt::format("{} log lines were not shown here: the window fell behind", count);
}

shell::DropPolicy script_log_drop_policy() {
  shell::DropPolicy policy;
  // The payload is ["<id>",{...}] as record_log_entry writes it.
  policy.group = [](std::string_view payload) {
    // Skips the opening bracket and quote and takes the next 36 characters as the id. With the
    // closing quote and comma that makes 40, so a payload no longer than this has no entry and
    // gets the empty group.
    return payload.size() > 40 && payload.starts_with("[\"") ? std::string(payload.substr(2, 36)) : std::string();
  };
  policy.marker = [](std::string_view group, std::uint64_t dropped) {
    // Has the same shape as log_payload, so the page can read the marker as one more line of that
    // script. The group is bare text here, and append_string adds the quotes.
    std::string payload = "[";
    records::json_text::append_string(payload, group);
    payload += ',';
    write_text(payload, ScriptLogEntry{ScriptLogType::Warning, log_timestamp(), log_lines_not_shown_text(dropped)});
    payload += ']';
    return payload;
  };
  return policy;
}

}  // namespace vornic::scripting
