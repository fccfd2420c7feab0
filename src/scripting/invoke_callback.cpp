/*
 * Makes one guarded call into the engine and turns a throw into a single message that feeds the
 * log, the event and the script's log list alike. It returns nothing, so a caller sees no
 * difference between a success, a skip and a throw.
 */
#include "scripting/invoke_callback.h"

#include "records/json_text.h"
#include "scripting/js/context.h"
#include "scripting/js/error_text.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"
#include "scripting/reports.h"
#include "shell/log.h"

namespace vornic::scripting {

void invoke_callback(JSContextRef ctx, JSValueRef callback, std::span<const JSValueRef> args, ScriptLogList& logs,
                     const shell::App& app, const records::Uuid& id) {
  if (callback == nullptr || !JSValueIsObject(ctx, callback)) return;
  JSObjectRef object = JSValueToObject(ctx, callback, nullptr);
  if (object == nullptr || !JSObjectIsFunction(ctx, object)) return;
  JSValueRef thrown = nullptr;
  js::call_with_undefined_this(ctx, callback, args, &thrown);
  if (thrown == nullptr) return;
  // A stop that terminated the callback is no error of the script's.
  if (js::Context::of(ctx).terminated_by_stop()) return;
  const std::string message = "Callback error: " + js::error_text(ctx, thrown);
  log::error(kEngineTarget, "Script {}: {}", id.to_string(), message);
  // A JSON array of two strings, the id and then the message. The message goes through
  // append_string because thrown text can hold quotes, backslashes or line breaks.
  std::string payload = "[\"";
  id.append_to(payload);
  payload += "\",";
  records::json_text::append_string(payload, message);
  payload += ']';
  (void)app.emit_text("script-error", std::move(payload));
  record_log_entry(app, id, logs, ScriptLogEntry{ScriptLogType::Error, log_timestamp(), message});
}

}  // namespace vornic::scripting
