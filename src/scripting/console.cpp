/*
 * Gives scripts three logging functions that differ only in the level they record, along with the
 * documentation record that describes them. Each function converts its argument to text, then
 * hands a timestamped entry to record_script_line; all three write to the same log list.
 */
#include "scripting/console.h"

#include "scripting/api_object_builder.h"
#include "scripting/js/value.h"
#include "scripting/reports.h"

namespace vornic::scripting {

namespace {

// The captures are held by value because the function object outlives this call. The log list is
// dereferenced on each call and must not be null.
js::NativeFn console_log(std::shared_ptr<ScriptLogList> logs, shell::App app, records::Uuid id,
                         runtime::CancellationToken stop, ScriptLogType level) {
  return [logs = std::move(logs), app = std::move(app), id, stop = std::move(stop),
          level](const js::Call& call) -> JSValueRef {
    // Only the first argument is written; what its conversion throws goes back unchanged.
    JSValueRef thrown = nullptr;
    auto text = js::to_text(call.ctx, call.arg(0), &thrown);
    if (!text) return call.rethrow(thrown);
    // The time is taken after the conversion, which may run script code such as an object's
    // toString.
    record_script_line(app, id, *logs, ScriptLogEntry{level, log_timestamp(), std::move(*text)}, stop);
    return call.undefined();
  };
}

// The return type is left at "void", matching the undefined that console_log returns. A line feed
// in the example continues the same @example section.
ApiMethodDoc message_method(const char* name, const char* description, const char* param, const char* example) {
  auto method = ApiMethodDoc(name).param("message", "string", param);
  method.description = description;
  method.examples = {example};
  return method;
}

}  // namespace

void install_console(JSContextRef ctx, std::shared_ptr<ScriptLogList> logs, const shell::App& app,
                     const records::Uuid& id, const runtime::CancellationToken& stop) {
  ApiObjectBuilder("Console", ctx)
      .method("Log", console_log(logs, app, id, stop, ScriptLogType::Info))
      .method("Warn", console_log(logs, app, id, stop, ScriptLogType::Warning))
      .method("Error", console_log(logs, app, id, stop, ScriptLogType::Error))
      .register_global();
}

// The method names here must match those given in install_console; nothing checks that they do.
ApiModuleDoc console_api_doc() {
  ApiModuleDoc doc;
  doc.name = "Console";
  doc.methods = {
      message_method("Log", "Logs an informational message to the script output panel.", "The message to log.",
                     "Console.Log(\"Macro started\");\nConsole.Log(\"Clicks so far: \" + clicks);"),
      message_method("Warn", "Logs a warning message to the script output panel.", "The warning text.",
                     "Console.Warn(\"Window not ready, retry \" + attempt);"),
      message_method("Error", "Logs an error message to the script output panel.", "The error text.",
                     "Console.Error(\"Target window not found\");"),
  };
  return doc;
}

}  // namespace vornic::scripting
