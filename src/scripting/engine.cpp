/*
 * Admits, stops and retires script runs under one table lock, giving each run a thread of its own.
 * start puts a run into the table and then spawns its thread; stop, stop_all or
 * remove_running_script moves it to the ending runs, and release_script_run drops it from there.
 * That order matters, because release_script_run looks only among the ending runs. start and
 * reset_state wait for an ending run of the same id before going on, and the run number tells an
 * old run's cleanup from a newer run's entry.
 */
#include "scripting/engine.h"

#include <fmt/format.h>

#include "platform/threads.h"
#include "records/json_text.h"
#include "runtime/sleep.h"
#include "scripting/reports.h"
#include "scripting/script_state.h"
#include "scripting/script_thread.h"
#include "shell/log.h"

namespace vornic::scripting {

std::string script_block_owner(const records::Uuid& id, std::uint64_t run) {
  return fmt::format("script:{}#{}", id.to_string(), run);
}

// An empty table gives []. The ids go between the quotes without escaping.
std::string running_ids_text(const RunningScripts& scripts) {
  std::string out = "[";
  bool first = true;
  for (const auto& [id, script] : scripts) {
    if (!first) out += ',';
    first = false;
    out += '"';
    id.append_to(out);
    out += '"';
  }
  out += ']';
  return out;
}

void emit_running_scripts_changed(const shell::App& app, const RunningScripts& scripts) {
  (void)app.emit_text(kRunningScriptsChanged, running_ids_text(scripts));
}

// The entry is moved out before the erase, which invalidates `it`. The ending record gets the same
// token, so cancelling it later wakes those who wait. Call with the table held.
RunningScript RunningScripts::retire(iterator it) {
  RunningScript entry = std::move(it->second);
  erase(it);
  ending.insert_or_assign(entry.id, EndingRun{entry.run, entry.ended});
  return entry;
}

void remove_running_script(const shell::App& app, RunningScriptsStore& store, const records::Uuid& id,
                           std::uint64_t run) {
  auto running = store.lock();
  // After a stop the run is already among the ending ones, so nothing is found here; an entry with
  // another run number is left alone.
  if (auto it = running->find(id); it != running->end() && it->second.run == run) running->retire(it);
  emit_running_scripts_changed(app, *running);
}

void release_script_run(RunningScriptsStore& store, const records::Uuid& id, std::uint64_t run) {
  // Copied out so that the cancel comes after the lock is gone: a woken start or reset takes this
  // same table next.
  std::optional<runtime::CancellationToken> ended;
  {
    auto running = store.lock();
    if (auto it = running->ending.find(id); it != running->ending.end() && it->second.run == run) {
      ended = it->second.ended;
      running->ending.erase(it);
    }
    // Under the table, as the place is freed: a start that takes the place counts its thread
    // only after this one is uncounted, and whoever waits for the threads finds the places free.
    count_script_thread_ended();
  }
  if (ended) ended->cancel();
}

ScriptEngine::ScriptEngine(shell::App app) : app_(std::move(app)) {
  // A script that logs in a loop must not bury the window's other traffic.
  app_.set_event_drop_policy("script-log", script_log_drop_policy());
}

Result<void, Error> ScriptEngine::start(const records::Uuid& id, std::optional<std::string> body,
                                        std::optional<nlohmann::json> initial_state,
                                        std::optional<std::filesystem::path> data_dir) {
  auto args = std::make_shared<ScriptThreadArgs>();
  const auto duplicate = [&id]() -> Result<void, Error> {
    log::debug(kEngineTarget, "Script {} already running, ignoring duplicate start", id.to_string());
    return {};
  };
  const ScriptLimits limits = limits_ ? *limits_ : read_script_limits();
  auto clk = runtime::clock();
  // One deadline for all rounds of the loop: a wait that ends early does not extend it.
  const runtime::TimePoint give_up = runtime::saturating_add(clk->now(), kRestartWait);
  for (;;) {
    auto running = running_->lock();
    if (running->contains(id)) return duplicate();
    if (auto old = running->ending.find(id); old != running->ending.end()) {
      // A stopped run of this id still ends: wait for it, outside the table.
      runtime::CancellationToken ended = old->second.ended;
      // With the table still held, release_script_run could not free the id and the wait would run
      // to its deadline. A true result below means the time ran out; otherwise the checks start
      // over, since another start may have taken the id meanwhile.
      running.unlock();
      if (runtime::sleep_until(*clk, give_up, ended)) return duplicate();
      continue;
    }
    // Running and ending runs count together: at 99 this run becomes the hundredth, at 100 it is
    // refused.
    if (running->counted() > kMaxConcurrentScripts - 1)
      return Err<Error>{Error(fmt::format("Maximum concurrent script limit reached ({})", kMaxConcurrentScripts))};
    if (!body) return Err<Error>{Error("Script has no body")};
    if (body->size() > kMaxScriptBodyBytes)
      return Err<Error>{Error(fmt::format("Script body exceeds maximum size ({} bytes, limit is {} bytes)",
                                          body->size(), kMaxScriptBodyBytes))};
    auto [ui_tx, ui_rx] = make_channel<UiAction>();
    RunningScript entry;
    entry.id = id;
    entry.ui_action_tx = std::move(ui_tx);
    // Relaxed is enough, as the number only has to be unique.
    entry.run = next_run_.fetch_add(1, std::memory_order_relaxed);

    args->app_handle = app_;
    args->script_id = id;
    args->run = entry.run;
    args->body = std::move(*body);
    args->data_dir = std::move(data_dir);
    if (initial_state && initial_state->is_object()) args->initial_state = std::move(initial_state);
    // The thread and the table entry share these objects, so they are copied before the entry
    // moves into the table.
    args->script_logs = entry.script_logs;
    args->ui_snapshot = entry.ui_snapshot;
    args->cancel_token = entry.cancel_token;
    args->ui_action_rx = std::move(ui_rx);
    args->running_scripts = running_;
    args->finished_logs = finished_;
    args->limits = limits;

    // In the table before the thread exists, so a stop that comes during the spawn finds the run
    // and can cancel its token.
    running->emplace(id, std::move(entry));
    emit_running_scripts_changed(app_, *running);
    break;
  }

  // Read before the spawn, because the new thread moves *args away as it starts.
  const std::uint64_t run = args->run;
  platform::ThreadOptions options;
  // The platform shortens what the system shows (15 bytes: "script-" and the id's first
  // eight digits); the full name stays in our own records.
  options.name = "script-" + id.to_string();
  options.stack_size = kScriptThreadStackSize;
  // Counted ahead of the spawn, because a short script could end and be uncounted before spawn
  // returns. For a failed spawn, release_script_run takes the count back.
  count_script_thread_started();
  auto thread = platform::threads().spawn(std::move(options), [args] { run_script_thread(std::move(*args)); });
  if (!thread) {
    // A script that never started must not count as running.
    remove_running_script(app_, *running_, id, run);
    // Comes second, since the call above is what puts the run among the ending ones; in the other
    // order its id and place would stay taken.
    release_script_run(*running_, id, run);
    return Err<Error>{Error(fmt::format("Failed to spawn script thread: {}", thread.error()))};
  }
  thread->detach();
  return {};
}

void ScriptEngine::stop(const records::Uuid& id) {
  auto running = running_->lock();
  auto it = running->find(id);
  if (it == running->end()) return;
  RunningScript stopped = running->retire(it);
  stopped.cancel_token.cancel();
  emit_running_scripts_changed(app_, *running);
}

void ScriptEngine::stop_all() {
  auto running = running_->lock();
  while (!running->empty()) running->retire(running->begin()).cancel_token.cancel();
  emit_running_scripts_changed(app_, *running);
}

// Waits as start does, but running out of time is an error here, where start reports success.
Result<void, Error> ScriptEngine::reset_state(const records::Uuid& id,
                                              const std::optional<std::filesystem::path>& data_dir) {
  auto clk = runtime::clock();
  const runtime::TimePoint give_up = runtime::saturating_add(clk->now(), kRestartWait);
  for (;;) {
    auto running = running_->lock();
    if (running->contains(id)) return Err<Error>{Error("Script is running: stop it before resetting its state")};
    if (auto old = running->ending.find(id); old != running->ending.end()) {
      runtime::CancellationToken ended = old->second.ended;
      running.unlock();
      if (runtime::sleep_until(*clk, give_up, ended))
        return Err<Error>{Error("Script is still stopping: its state was not reset")};
      continue;
    }
    // Under the table: no start of this id can merge into the file while it is emptied.
    auto path = script_storage_path(data_dir, id);
    if (!path) return {};
    // A failed save returns before the event, so no empty state is announced that was not stored.
    if (auto saved = save_script_storage(*path, ScriptState{}); !saved) return Err<Error>{Error(saved.error())};
    log::info(kEngineTarget, "Script {} state reset", id.to_string());
    emit_script_state_changed(app_, id, ScriptState{});
    return {};
  }
}

}  // namespace vornic::scripting
