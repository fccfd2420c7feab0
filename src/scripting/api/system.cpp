// The script global System: a sleep that keeps the script's handlers running, the desktop's
// clipboard as text, and Base64.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "core/base64.h"
#include "platform/clipboard.h"
#include "runtime/clock.h"
#include "scripting/api/modules.h"
#include "scripting/api/system_utf8.h"
#include "scripting/api_object_builder.h"
#include "scripting/event_loop.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

namespace {

// Wakes a sleeping script, and ends a clipboard call waiting for the desktop, once the
// script is stopped. The script thread cancels the token when the run ends by itself too,
// so what the action holds never outlives its script.
void wake_on_cancel(const runtime::CancellationToken& token, ScriptWakeSignalPtr wake, std::stop_source stop) {
  token.on_cancel([wake = std::move(wake), stop = std::move(stop)]() mutable {
    stop.request_stop();
    wake->notify();
  });
}

JSValueRef script_stopped(const js::Call& call) { return call.throw_error("Script stopped"); }

JSValueRef sleep(const js::Call& call, ScriptEventFlow& flow, const ScriptCallbacksPtr& registry, ScriptLogList& logs,
                 const shell::App& app, const records::Uuid& id) {
  const auto ms = call.arg_uint32(0);
  if (!ms) return nullptr;
  // Sleeping is listening: a top level that sleeps in a loop hears its handlers.
  flow.start_producers();
  auto clk = runtime::clock();
  const runtime::TimePoint deadline = runtime::saturating_add(clk->now(), std::chrono::milliseconds(*ms));
  for (;;) {
    const runtime::TimePoint now = clk->now();
    if (now >= deadline) return call.undefined();
    // The stop's one wake-up may have gone to an earlier sleep: a stopped script that
    // caught that sleep's error must not sleep again.
    if (flow.token.is_cancelled()) return script_stopped(call);
    flow.wake->wait_timeout(deadline - now);
    if (flow.token.is_cancelled()) return script_stopped(call);
    for (;;) {
      ScriptEvent event;
      // One take at a time: a handler may sleep too and drain the same queue.
      if (flow.events->try_receive(event) != ReceiveStatus::Item) break;
      dispatch_script_event(call.ctx, std::move(event), registry, flow.dispatch_state, logs, app, id);
      if (flow.token.is_cancelled()) return script_stopped(call);
    }
  }
}

JSValueRef get_clipboard(const js::Call& call, const std::stop_source& stop) {
  auto text = platform::clipboard().get_text(stop.get_token());
  if (!text) return call.throw_error("Clipboard read failed: " + platform::clipboard_error_text(text.error()));
  return js::make_string(call.ctx, text->value_or(""));
}

JSValueRef set_clipboard(const js::Call& call, const std::stop_source& stop) {
  auto text = call.arg_text(0);
  if (!text) return nullptr;
  auto written = platform::clipboard().set_text(*text, stop.get_token());
  if (!written) return call.throw_error("Clipboard write failed: " + platform::clipboard_error_text(written.error()));
  return call.undefined();
}

JSValueRef base64_encode(const js::Call& call) {
  auto text = call.arg_text(0);
  if (!text) return nullptr;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  return js::make_string(call.ctx, core::base64_encode({bytes, text->size()}));
}

JSValueRef base64_decode(const js::Call& call) {
  auto text = call.arg_text(0);
  if (!text) return nullptr;
  auto bytes = core::base64_decode(*text);
  if (!bytes) return call.throw_error("Base64 decode failed: " + bytes.error());
  std::string decoded(bytes->begin(), bytes->end());
  if (auto bad = utf8_error(decoded)) return call.throw_error("UTF-8 decode failed: " + *bad);
  return js::make_string(call.ctx, decoded);
}

}  // namespace

void install_system(JSContextRef ctx, const std::shared_ptr<ScriptEventFlow>& flow, const ScriptCallbacksPtr& registry,
                    const std::shared_ptr<ScriptLogList>& logs, const shell::App& app, const records::Uuid& id) {
  ApiObjectBuilder builder("System", ctx);
  std::stop_source stop;
  wake_on_cancel(flow->token, flow->wake, stop);
  builder
      .method("Sleep", [flow, registry, logs, app,
                        id](const js::Call& call) { return sleep(call, *flow, registry, *logs, app, id); })
      .method("GetClipboard", [stop](const js::Call& call) { return get_clipboard(call, stop); })
      .method("SetClipboard", [stop](const js::Call& call) { return set_clipboard(call, stop); })
      .method("Base64Encode", base64_encode)
      .method("Base64Decode", base64_decode)
      .register_global();
}

}  // namespace vornic::scripting::api
