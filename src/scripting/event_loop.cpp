#include "scripting/event_loop.h"

#include <type_traits>
#include <variant>

#include "scripting/dispatch.h"
#include "scripting/ui/ui_state.h"
#include "shell/log.h"

namespace vornic::scripting {

void dispatch_script_event(JSContextRef ctx, ScriptEvent event, const ScriptCallbacksPtr& registry,
                           ScriptDispatchState& state, ScriptLogList& logs, const shell::App& app,
                           const records::Uuid& id) {
  const DispatchContext d{ctx, registry, state, logs, app, id};
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, hooks::RawKeyEvent>) {
          dispatch_keyboard_event(d, e);
        } else if constexpr (std::is_same_v<E, records::MouseEventData>) {
          dispatch_mouse_event(d, e);
        } else if constexpr (std::is_same_v<E, hooks::HidReport>) {
          dispatch_hid_event(d, e);
        } else if constexpr (std::is_same_v<E, FocusChanged>) {
          dispatch_focus_event(d);
        } else {
          dispatch_ui_action(d, std::move(e));
        }
      },
      event);
}

ScriptEventFlow::ScriptEventFlow(runtime::CancellationToken token_, Receiver<UiAction> ui_actions)
    : ScriptEventFlow(std::move(token_), std::move(ui_actions), make_channel<ScriptEvent>()) {}

ScriptEventFlow::ScriptEventFlow(runtime::CancellationToken token_, Receiver<UiAction> ui_actions,
                                 std::pair<ScriptEventSender, Receiver<ScriptEvent>> queue)
    : token(std::move(token_)),
      events(std::make_shared<Receiver<ScriptEvent>>(std::move(queue.second))),
      events_tx_(std::move(queue.first)),
      ui_actions_(std::move(ui_actions)) {
  dispatch_state.stop = token;
}

void ScriptEventFlow::start_producers() {
  if (!events_tx_) return;
  started_ = true;
  start_forwarders(*events_tx_, token, wake);
  if (ui_actions_) start_ui_bridge(std::move(*ui_actions_), *events_tx_, wake);
  drop_producers();
}

void ScriptEventFlow::drop_producers() {
  events_tx_.reset();
  ui_actions_.reset();  // later panel actions are refused
}

bool dispatch_queued_events(JSContextRef ctx, ScriptEventFlow& flow, const ScriptCallbacksPtr& registry,
                            ScriptLogList& logs, const shell::App& app, const records::Uuid& id) {
  for (;;) {
    ScriptEvent event;
    // Taken one at a time: a handler may sleep, which takes from the same queue.
    const auto status = flow.events->try_receive(event);
    if (status == ReceiveStatus::Disconnected) return false;
    if (status != ReceiveStatus::Item) return true;
    dispatch_script_event(ctx, std::move(event), registry, flow.dispatch_state, logs, app, id);
    if (flow.token.is_cancelled()) return true;
  }
}

void run_event_loop(JSContextRef ctx, const ScriptCallbacksPtr& registry, ScriptEventFlow& flow, ScriptLogList& logs,
                    const shell::App& app, const records::Uuid& id) {
  // Decided once: a script that later removes its handlers stays until it is stopped.
  const bool panel_live = registry->ui_state && registry->ui_state->keeps_alive();
  if (!registry->any_handler() && !panel_live) {
    flow.drop_producers();
    return;
  }
  log::info(kEngineTarget, "Script {} entering event loop", id.to_string());
  flow.start_producers();
  // Every producer notifies after it queues, and a stop notifies too, so a wake-up that
  // falls between the look at the queue and the wait is never lost; the 200 ms bound is
  // for a stop whose wake-up task has not run yet.
  while (!flow.token.is_cancelled()) {
    if (!dispatch_queued_events(ctx, flow, registry, logs, app, id)) break;
    if (flow.token.is_cancelled()) break;
    flow.wake->wait_timeout(std::chrono::milliseconds(200));
  }
  log::info(kEngineTarget, "Script {} event loop exited", id.to_string());
}

}  // namespace vornic::scripting
