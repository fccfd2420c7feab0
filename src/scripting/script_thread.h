// The body of a script's own thread: a fresh engine context, the script's top level, and
// the end that releases what the run held and takes it out of the running scripts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/uuid.h"
#include "runtime/cancellation_token.h"
#include "scripting/channel.h"
#include "scripting/engine.h"
#include "scripting/limits.h"
#include "shell/app.h"

namespace vornic::scripting {

// Everything the thread receives, moved into it when it starts.
struct ScriptThreadArgs {
  shell::App app_handle{nullptr};
  records::Uuid script_id;
  std::uint64_t run = 0;
  std::string body;
  std::optional<std::filesystem::path> data_dir;
  std::optional<nlohmann::json> initial_state;  // an object
  std::shared_ptr<ScriptLogList> script_logs;
  std::shared_ptr<UiSnapshot> ui_snapshot;
  runtime::CancellationToken cancel_token;
  Receiver<UiAction> ui_action_rx;
  std::shared_ptr<RunningScriptsStore> running_scripts;
  std::shared_ptr<FinishedLogsStore> finished_logs;
  ScriptLimits limits;
};

// Runs one script to its end on the calling thread. Never throws: a failure of our own
// code is reported as a panic and the end of the run still happens.
void run_script_thread(ScriptThreadArgs args) noexcept;

// Script threads started and not yet ended, process-wide. start() counts a thread before it
// spawns it (and uncounts one that failed to start); the thread uncounts itself last.
void count_script_thread_started();
void count_script_thread_ended();
// The most script threads alive at once since the last call; starts again from those alive now.
std::size_t reset_peak_script_threads();
// Waits until no script thread is left; false when some still run after `wait`. For an
// orderly teardown after stopping every script. The default is long: it only tells a thread
// that never ends from one that ends late on a busy machine.
bool wait_for_script_threads_to_end(std::chrono::milliseconds wait = std::chrono::seconds(120));

}  // namespace vornic::scripting
