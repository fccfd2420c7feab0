// A script's life after its top level: while it has handlers, its events are dispatched to
// them on its own thread until it is stopped.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "records/uuid.h"
#include "runtime/cancellation_token.h"
#include "scripting/callbacks.h"
#include "scripting/events.h"
#include "shell/app.h"

namespace vornic::scripting {

// What dispatch keeps from one event to the next. One per script, shared by the event loop
// and every System.Sleep, so that a key released while a handler sleeps still pairs with
// its press.
struct ScriptDispatchState {
  struct ComboHash {
    std::size_t operator()(std::uint32_t combo) const { return combo; }
  };
  std::string typed_text;                                    // for hotstring matching
  std::unordered_set<std::uint32_t, ComboHash> held_combos;  // (vk << 16 | mask) of OnDown that fired
  std::unordered_set<std::uint32_t, ComboHash> pending_releases;
  runtime::CancellationToken stop;  // the script's stop: cuts a hotstring's erasing and typing short
};

// A script's event queue and what its thread shares around it: the loop and every
// System.Sleep take events from the one receiver and dispatch them with the one state.
// The producers start once, at the first handler, the first System.Sleep or the loop,
// whichever comes first, so a top level that registers a hotkey and then sleeps for ever
// still hears it. Lives on the script's thread.
class ScriptEventFlow {
 public:
  ScriptEventFlow(runtime::CancellationToken token, Receiver<UiAction> ui_actions);
  ScriptEventFlow(const ScriptEventFlow&) = delete;
  ScriptEventFlow& operator=(const ScriptEventFlow&) = delete;

  // Starts the four forwarders and the bridge thread, the first time only; then drops the
  // flow's own sender, so the queue disconnects once every producer has ended.
  void start_producers();
  bool producers_started() const { return started_; }
  // Releases what producers would have been given, without starting them: for a script
  // that leaves nothing to call.
  void drop_producers();

  // For tests: a sender of this queue (not counted as a producer).
  ScriptEventSender sender() const { return events_tx_ ? *events_tx_ : ScriptEventSender(); }

  const runtime::CancellationToken token;
  const ScriptWakeSignalPtr wake = std::make_shared<ScriptWakeSignal>();
  const ScriptEventReceiver events;
  ScriptDispatchState dispatch_state;

 private:
  ScriptEventFlow(runtime::CancellationToken token, Receiver<UiAction> ui_actions,
                  std::pair<ScriptEventSender, Receiver<ScriptEvent>> queue);
  std::optional<ScriptEventSender> events_tx_;
  std::optional<Receiver<UiAction>> ui_actions_;
  bool started_ = false;
};

using ScriptEventFlowPtr = std::shared_ptr<ScriptEventFlow>;

// Matches one event against the registry and calls every matching callback in registration
// order through invoke_callback. Each step copies its list first, so callbacks may change
// the registry freely.
void dispatch_script_event(JSContextRef ctx, ScriptEvent event, const ScriptCallbacksPtr& registry,
                           ScriptDispatchState& state, ScriptLogList& logs, const shell::App& app,
                           const records::Uuid& id);

// Takes every event queued now and dispatches each with the flow's state; false once the
// queue has disconnected (every producer gone).
bool dispatch_queued_events(JSContextRef ctx, ScriptEventFlow& flow, const ScriptCallbacksPtr& registry,
                            ScriptLogList& logs, const shell::App& app, const records::Uuid& id);

// Returns at once when the script left no handler; else starts its producers (unless they
// run already), logs "Script <id> entering event loop", dispatches until the token is
// cancelled (noticed within 200 ms of a quiet queue, at once when the stop wakes the
// script) or every producer has gone, and logs "Script <id> event loop exited".
void run_event_loop(JSContextRef ctx, const ScriptCallbacksPtr& registry, ScriptEventFlow& flow, ScriptLogList& logs,
                    const shell::App& app, const records::Uuid& id);

}  // namespace vornic::scripting
