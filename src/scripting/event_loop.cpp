#include "scripting/event_loop.h"

#include <fmt/format.h>

#include <vector>

#include "scripting/invoke_callback.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"
#include "shell/log.h"

namespace vornic::scripting {

namespace {

void set(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  js::String key(name);
  JSObjectSetProperty(ctx, object, key.get(), value, kJSPropertyAttributeNone, nullptr);
}

JSValueRef text_or_null(JSContextRef ctx, const std::optional<std::string>& text) {
  return text ? js::make_string(ctx, *text) : JSValueMakeNull(ctx);
}

JSObjectRef hid_event_object(JSContextRef ctx, const hooks::HidReport& report) {
  JSObjectRef event = JSObjectMake(ctx, nullptr, nullptr);
  set(ctx, event, "usage_page", JSValueMakeNumber(ctx, report.usage_page));
  set(ctx, event, "usage", JSValueMakeNumber(ctx, report.usage));
  std::string hex;
  std::vector<JSValueRef> bytes;
  bytes.reserve(report.raw_data.size());
  for (std::uint8_t byte : report.raw_data) {
    if (!hex.empty()) hex += ' ';
    hex += fmt::format("{:02X}", byte);
    bytes.push_back(JSValueMakeNumber(ctx, byte));
  }
  set(ctx, event, "raw_hex", js::make_string(ctx, hex));
  set(ctx, event, "raw_data", JSObjectMakeArray(ctx, bytes.size(), bytes.data(), nullptr));
  set(ctx, event, "device_name", text_or_null(ctx, report.product_name));
  set(ctx, event, "device_id", text_or_null(ctx, report.device_id));
  return event;
}

// Calls every handler of a copy of `list` with `make_arg()`, built once and only when the
// list is not empty.
template <class MakeArg>
void call_each(JSContextRef ctx, std::vector<js::Value> list, MakeArg make_arg, ScriptLogList& logs,
               const shell::App& app, const records::Uuid& id) {
  if (list.empty()) return;
  js::Value arg(ctx, make_arg());
  JSValueRef args[] = {arg.get()};
  for (const auto& handler : list) invoke_callback(ctx, handler.get(), args, logs, app, id);
}

}  // namespace

void dispatch_script_event(JSContextRef ctx, ScriptEvent event, const ScriptCallbacksPtr& registry,
                           ScriptDispatchState&, ScriptLogList& logs, const shell::App& app,
                           const records::Uuid& id) {
  if (auto* report = std::get_if<hooks::HidReport>(&event)) {
    call_each(ctx, registry->hid_raw, [&] { return hid_event_object(ctx, *report); }, logs, app, id);
  }
  // Keyboard, mouse, focus and panel events are matched by the API modules that register
  // their handlers; until those are built no list of theirs can hold an entry.
}

void run_event_loop(JSContextRef ctx, const ScriptCallbacksPtr& registry, const runtime::CancellationToken& token,
                    ScriptLogList& logs, const shell::App& app, const records::Uuid& id, Receiver<UiAction> ui_actions,
                    ScriptEventSender events_tx, const ScriptEventReceiver& events_rx, const ScriptWakeSignalPtr& wake) {
  // Decided once: a script that later removes its handlers stays until it is stopped.
  if (!registry->any_handler()) return;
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
