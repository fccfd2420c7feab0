// A script's life after its top level: while it has handlers, its events are dispatched to
// them on its own thread until it is stopped.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <string>
#include <unordered_set>

#include "records/uuid.h"
#include "runtime/cancellation_token.h"
#include "scripting/callbacks.h"
#include "scripting/events.h"
#include "shell/app.h"

namespace vornic::scripting {

// What dispatch keeps from one event to the next; the loop and each System.Sleep have one.
struct ScriptDispatchState {
  struct ComboHash {
    std::size_t operator()(std::uint32_t combo) const { return combo; }
  };
  std::string typed_text;                                   // for hotstring matching
  std::unordered_set<std::uint32_t, ComboHash> held_combos;  // (vk << 16 | mask) of OnDown that fired
  std::unordered_set<std::uint32_t, ComboHash> pending_releases;
};

// Matches one event against the registry and calls every matching callback in registration
// order through invoke_callback. Each step copies its list first, so callbacks may change
// the registry freely.
void dispatch_script_event(JSContextRef ctx, ScriptEvent event, const ScriptCallbacksPtr& registry,
                           ScriptDispatchState& state, ScriptLogList& logs, const shell::App& app,
                           const records::Uuid& id);

// Returns at once when the script left no handler; else starts its producers, logs
// "Script <id> entering event loop", dispatches until the token is cancelled (noticed within
// 200 ms of a quiet queue) or every producer has gone, and logs "Script <id> event loop
// exited".
void run_event_loop(JSContextRef ctx, const ScriptCallbacksPtr& registry, const runtime::CancellationToken& token,
                    ScriptLogList& logs, const shell::App& app, const records::Uuid& id, Receiver<UiAction> ui_actions,
                    ScriptEventSender events_tx, const ScriptEventReceiver& events_rx, const ScriptWakeSignalPtr& wake);

}  // namespace vornic::scripting
