// The script engine: one shared object that knows which scripts run and keeps the logs of
// finished ones. Setup wraps it in a shared pointer and registers that as managed state;
// the script commands and the panic-stop listener look it up by type.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "error.h"
#include "records/uuid.h"
#include "runtime/async_mutex.h"
#include "runtime/cancellation_token.h"
#include "scripting/channel.h"
#include "scripting/limits.h"
#include "scripting/log.h"
#include "shell/app.h"

namespace vornic::scripting {

inline constexpr std::size_t kMaxConcurrentScripts = 100;
// How long a start waits for a stopped run of the same id to end before it is ignored as a
// duplicate. A stop ends a run within a few tens of milliseconds unless a native call holds it.
inline constexpr std::chrono::milliseconds kRestartWait{2000};
inline constexpr std::size_t kMaxScriptBodyBytes = 104'857'600;
// Explicit, so a script's recursion depth does not depend on the platform's default.
inline constexpr std::size_t kScriptThreadStackSize = std::size_t{8} << 20;

inline constexpr std::string_view kEngineTarget = "vornic::scripting::engine";
// Lock names, for the recovery warning.
inline constexpr std::string_view kScriptLogsLock = "script_logs";
inline constexpr std::string_view kUiSnapshotLock = "ui_snapshot";

inline constexpr const char* kRunningScriptsChanged = "running-scripts-changed";

// An action the user took on a script's settings panel.
struct UiAction {
  std::string element_id;
  std::string value;  // JSON text, as the interface sent it
};

using ScriptLogList = Mutex<ScriptLog>;                 // "script_logs"
using UiSnapshot = Mutex<std::vector<nlohmann::json>>;  // "ui_snapshot": the panel's root elements

// One running script's entry. Each run has its own token, log list, panel snapshot and
// panel-action queue; nothing of an earlier run of the same id is reused. Dropping the
// entry closes the panel-action queue; it does not cancel the token.
struct RunningScript {
  records::Uuid id;
  runtime::CancellationToken cancel_token;
  std::shared_ptr<ScriptLogList> script_logs = std::make_shared<ScriptLogList>();
  Sender<UiAction> ui_action_tx;
  std::shared_ptr<UiSnapshot> ui_snapshot = std::make_shared<UiSnapshot>();
  // This run's number, unique in the process: the end of an old run of the same id
  // recognises by it that the entry is no longer its own.
  std::uint64_t run = 0;
  // Cancelled once the run's thread has ended; a restart of the id waits on it.
  runtime::CancellationToken ended;
};

// A run that has left the running scripts (stopped, or at its end) while its thread still
// runs. It keeps its id and its place under the limit until the thread has ended, so a stop
// followed by a start never has two copies of one script, and stops cannot push the number
// of script threads past the limit.
struct EndingRun {
  std::uint64_t run = 0;
  runtime::CancellationToken ended;
};

// The running scripts by id (what the interface sees), and the runs still ending.
struct RunningScripts : std::unordered_map<records::Uuid, RunningScript, records::UuidHash> {
  std::unordered_map<records::Uuid, EndingRun, records::UuidHash> ending;
  // Runs that hold a place under the limit.
  std::size_t counted() const { return size() + ending.size(); }
  // Takes the entry at `it` out of the running ones; it stays counted until its thread ends.
  RunningScript retire(iterator it);
};
using RunningScriptsStore = runtime::AsyncMutex<RunningScripts>;
using FinishedLogsStore = Mutex<FinishedScriptLogs>;

// The owner under which one run of a script holds its input blocks: "script:<id>#<run>",
// so the end of an old run releases its own blocks and never those of a newer run.
std::string script_block_owner(const records::Uuid& id, std::uint64_t run);

// The ids as a JSON array text, in the table's order.
std::string running_ids_text(const RunningScripts& scripts);
// Emits "running-scripts-changed" with the ids of `scripts` (call with the table held);
// a failed emit is ignored.
void emit_running_scripts_changed(const shell::App& app, const RunningScripts& scripts);

// Takes the script's entry out if it still belongs to `run`, and announces the ids that
// remain (also when it was already gone). The run still holds its id and its place under
// the limit until release_script_run. Blocks the calling thread for the table.
void remove_running_script(const shell::App& app, RunningScriptsStore& store, const records::Uuid& id,
                           std::uint64_t run);
// The last step of a run's thread: frees its id and its place, uncounts the thread
// (count_script_thread_ended) and wakes a restart that waits.
void release_script_run(RunningScriptsStore& store, const records::Uuid& id, std::uint64_t run);

class ScriptEngine {
 public:
  // An engine holding the application handle, no running scripts and no kept logs.
  explicit ScriptEngine(shell::App app);
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  const shell::App& app() const { return app_; }
  RunningScriptsStore& running_scripts() { return *running_; }
  FinishedLogsStore& finished_logs() { return *finished_; }

  // Admits the script and starts its thread. A running id is ignored (success); an id whose
  // stopped run is still ending is waited for (kRestartWait), then ignored the same way; then
  // the limit, a missing body and the body's size are refused, in that order.
  Result<void, Error> start(const records::Uuid& id, std::optional<std::string> body,
                            std::optional<nlohmann::json> initial_state, std::optional<std::filesystem::path> data_dir);
  // Removes the script and cancels it; nothing (and no event) when it does not run. Its
  // thread keeps the id until it has ended.
  void stop(const records::Uuid& id);
  // Removes every running script and cancels its token, emits "running-scripts-changed"
  // with an empty list, then releases the table. Does not wait for the scripts' threads.
  void stop_all();
  // Empties the stored state of a script that does not run: its state file then holds no
  // key and "script-state-changed" carries the empty state, so a run given no state starts
  // from its defaults. A stopped run still ending is waited for (kRestartWait), since its last
  // writes would bring the old values back; a running script is refused. Without a data
  // folder nothing is stored and nothing happens.
  Result<void, Error> reset_state(const records::Uuid& id, const std::optional<std::filesystem::path>& data_dir);

  // Limits for the runs started from now on, in place of the settings (tests).
  void set_limits(ScriptLimits limits) { limits_ = limits; }

 private:
  std::optional<ScriptLimits> limits_;
  shell::App app_;
  std::shared_ptr<RunningScriptsStore> running_ = std::make_shared<RunningScriptsStore>();
  std::shared_ptr<FinishedLogsStore> finished_ = std::make_shared<FinishedLogsStore>();
  std::atomic<std::uint64_t> next_run_{1};
};

}  // namespace vornic::scripting
