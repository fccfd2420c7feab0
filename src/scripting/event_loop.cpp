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

void run_event_loop(JSContextRef ctx, const ScriptCallbacksPtr& registry, const runtime::CancellationToken& token,
                    ScriptLogList& logs, const shell::App& app, const records::Uuid& id, Receiver<UiAction> ui_actions,
                    ScriptEventSender events_tx, const ScriptEventReceiver& events_rx, const ScriptWakeSignalPtr& wake) {
  // Decided once: a script that later removes its handlers stays until it is stopped.
  const bool panel_live = registry->ui_state && registry->ui_state->keeps_alive();
  if (!registry->any_handler() && !panel_live) return;
  log::info(kEngineTarget, "Script {} entering event loop", id.to_string());
  start_forwarders(events_tx, token, wake);
  start_ui_bridge(std::move(ui_actions), events_tx, wake);
  events_tx.reset();  // the queue disconnects once every producer has ended

  ScriptDispatchState state;
  while (!token.is_cancelled()) {
    ScriptEvent event;
    const auto status = events_rx->receive(event, std::chrono::milliseconds(200));
    if (status == ReceiveStatus::Disconnected) break;
    if (status != ReceiveStatus::Item) continue;
    dispatch_script_event(ctx, std::move(event), registry, state, logs, app, id);
  }
  log::info(kEngineTarget, "Script {} event loop exited", id.to_string());
}

}  // namespace vornic::scripting
