// The script engine: one shared object holding the table of running scripts and the logs
// of finished ones. Setup wraps it in a shared pointer and registers that as managed state;
// the script commands and the panic-stop listener look it up by type.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "error.h"
#include "records/uuid.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation_token.h"
#include "shell/app.h"

namespace vornic::scripting {

inline constexpr std::size_t kMaxConcurrentScripts = 100;
inline constexpr std::size_t kMaxScriptBodyBytes = 104'857'600;

// Lock names, for the recovery warning.
inline constexpr std::string_view kScriptLogsLock = "script_logs";
inline constexpr std::string_view kUiSnapshotLock = "ui_snapshot";
inline constexpr std::string_view kFinishedLogsLock = "finished_script_logs";

inline constexpr const char* kRunningScriptsChanged = "running-scripts-changed";

enum class LogType { Info, Warning, Error };

// One line of a script's log.
struct LogEntry {
  LogType log_type = LogType::Info;
  std::string timestamp;  // local time of day, "HH:MM:SS.mmm"
  std::string message;

  bool operator==(const LogEntry&) const = default;
};

// {"log_type": "Info" | "Warning" | "Error", "timestamp": ..., "message": ...}
nlohmann::json to_json(const LogEntry& entry);

using ScriptLog = std::vector<LogEntry>;

// What the engine keeps of a script while it runs. The pieces are shared with the script's
// own thread, which appends to the log, publishes its panel and takes the panel's actions.
struct RunningScript {
  runtime::CancellationToken token;
  std::shared_ptr<Mutex<ScriptLog>> log = std::make_shared<Mutex<ScriptLog>>();  // "script_logs"
  // The settings-panel elements as last published: a JSON array.
  std::shared_ptr<Mutex<nlohmann::json>> ui_snapshot =
      std::make_shared<Mutex<nlohmann::json>>(nlohmann::json::array());  // "ui_snapshot"
  // Hands one panel action (element id, value as JSON text) to the script's queue; fails
  // with the queue's reason when it no longer accepts actions.
  std::function<Status(const std::string& element_id, const std::string& value)> send_ui_action;
};

using RunningScripts = std::unordered_map<records::Uuid, RunningScript, records::UuidHash>;
using FinishedLogs = std::unordered_map<records::Uuid, ScriptLog, records::UuidHash>;

class ScriptEngine {
 public:
  // An engine holding the application handle, no running scripts and no kept logs.
  explicit ScriptEngine(shell::App app);
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  const shell::App& app() const { return app_; }

  runtime::AsyncMutex<RunningScripts>& running_scripts() { return running_; }
  Mutex<FinishedLogs>& finished_logs() { return finished_; }

  // Removes every running script and cancels its token, emits "running-scripts-changed"
  // with an empty list, then releases the table. Does not wait for the scripts' threads,
  // which end once they notice the cancellation.
  void stop_all();

  // Emits "running-scripts-changed" with the ids of `scripts` (call with the table held).
  void emit_running_changed(const RunningScripts& scripts) const;

 private:
  shell::App app_;
  runtime::AsyncMutex<RunningScripts> running_;
  Mutex<FinishedLogs> finished_;
};

// The ids of `scripts` as hyphenated texts, in the table's order.
nlohmann::json running_ids(const RunningScripts& scripts);

}  // namespace vornic::scripting
