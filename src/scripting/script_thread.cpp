#include "scripting/script_thread.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <semaphore>
#include <thread>
#include <utility>

#include "core/playback.h"
#include "hooks/input_blocker.h"
#include "hooks/input_synthesis.h"
#include "runtime/live_count.h"
#include "runtime/task.h"
#include "scripting/api_installer.h"
#include "scripting/event_loop.h"
#include "scripting/js/context.h"
#include "scripting/js/error_text.h"
#include "scripting/js/string.h"
#include "scripting/reports.h"
#include "shell/log.h"

namespace vornic::scripting {

namespace {

struct ThreadCount {
  runtime::LiveCount live;
  std::size_t peak = 0;  // kept under the count's lock
};
ThreadCount& thread_count() {
  static auto* count = new ThreadCount;  // never destroyed: threads may end during exit
  return *count;
}

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The top level, and later the event loop. Whatever a stop terminated is not an error.
void run_script(ScriptThreadArgs& args, js::Context& context, ScriptCallbacksPtr& registry) {
  context.terminate_on_cancel(args.cancel_token, args.limits.memory_bytes);
  auto flow = std::make_shared<ScriptEventFlow>(args.cancel_token, std::move(args.ui_action_rx));
  registry = install_script_api(context.get(), args.script_id, args.script_logs, args.app_handle, args.data_dir,
                                args.initial_state, args.ui_snapshot, flow, args.run, args.limits);
  // Events flow from the first handler on, while the top level may still run.
  registry->on_first_handler = [flow] { flow->start_producers(); };
  JSValueRef thrown = nullptr;
  if (!context.evaluate(args.body, &thrown)) {
    // A stop ends a script either where its code runs (terminated) or in System.Sleep,
    // which throws "Script stopped" to unwind it: neither is the script's error.
    if (context.terminated_by_stop() || args.cancel_token.is_cancelled()) return;
    const std::string message = "Script error: " + js::error_text(context.get(), thrown, args.body);
    report_script_failure(args.app_handle, args.script_id, *args.script_logs, message);
    return;
  }
  log::info(kEngineTarget, "Script {} eval completed", args.script_id.to_string());
  run_event_loop(context.get(), registry, *flow, *args.script_logs, args.app_handle, args.script_id);
}

// One step of the end: a failure in it is reported and the next step still runs.
template <class Step>
void end_step(Step step) noexcept {
  try {
    step();
  } catch (...) {
    runtime::report_failure(describe_current_exception());
  }
}

// The end of every run, however it ended: blocks released, log kept, entry removed.
void end_script(ScriptThreadArgs& args) noexcept {
  end_step([&] { hooks::unblock_owner(script_block_owner(args.script_id, args.run)); });
  end_step([&] {
    std::vector<ScriptLogEntry> log;
    if (auto list = lock_unless_poisoned(*args.script_logs)) log = (*list)->entries();
    if (auto store = lock_unless_poisoned(*args.finished_logs)) (*store)->insert(args.script_id, std::move(log));
  });
  end_step([&] { remove_running_script(args.app_handle, *args.running_scripts, args.script_id, args.run); });
}

// The keys and buttons the run pressed and has not released.
class RunInput final : public hooks::SentInputObserver {
 public:
  void sent_key(const hooks::KeyInput& key) override { held.note_key(key); }
  void sent_mouse(const records::MouseEventData& mouse) override { held.note_mouse(mouse); }
  core::playback::HeldInput held;
};

}  // namespace

namespace {

// Script engines made at once: the engine's allocator spins on one lock while it takes fresh
// memory, so a hundred made together burn more processor time waiting than making them, and
// the first of them come up last. A few at a time keep every core busy.
std::counting_semaphore<>& engine_starts() {
  static auto* starts = new std::counting_semaphore<>(
      static_cast<std::ptrdiff_t>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u)));
  return *starts;
}

}  // namespace

void run_script_thread(ScriptThreadArgs args) noexcept {
  std::optional<js::Context> context;
  ScriptCallbacksPtr registry;
  RunInput input;
  std::optional<hooks::ScopedSentInputObserver> watching;
  end_step([&] { watching.emplace(input); });
  try {
    engine_starts().acquire();
    try {
      context.emplace();
    } catch (...) {
      engine_starts().release();
      throw;
    }
    engine_starts().release();
    run_script(args, *context, registry);
    // Stopped for its memory: the rest of the program goes on, and the user learns why.
    if (auto used = context->memory_exceeded())
      report_script_failure(args.app_handle, args.script_id, *args.script_logs,
                            memory_limit_text(*used, args.limits.memory_bytes));
  } catch (...) {
    runtime::report_failure(describe_current_exception());
  }
  // Stopped, ended or failed, a run leaves nothing held down in the program in front: what
  // `Keyboard.Hold` kept down for the script is let go with it, as a macro's play does.
  end_step([&] {
    watching.reset();
    input.held.release_all();
  });
  // The run is over, stopped or not: what waits on its token (the stop's wake-up, the
  // event forwarders) ends with it.
  args.cancel_token.cancel();
  end_script(args);
  // The engine context goes last, after the run has left the running scripts.
  end_step([&] {
    registry.reset();  // its callbacks belong to the context
    context.reset();
  });
  // Frees the place and uncounts the thread, whatever happened before.
  end_step([&] { release_script_run(*args.running_scripts, args.script_id, args.run); });
}

void count_script_thread_started() {
  auto& count = thread_count();
  count.live.enter([&](std::size_t live) { count.peak = std::max(count.peak, live); });
}

std::size_t reset_peak_script_threads() {
  auto& count = thread_count();
  return count.live.with_count([&](std::size_t live) { return std::exchange(count.peak, live); });
}

void count_script_thread_ended() { thread_count().live.leave(); }

bool wait_for_script_threads_to_end(std::chrono::milliseconds wait) { return thread_count().live.wait_for_zero(wait); }

}  // namespace vornic::scripting
