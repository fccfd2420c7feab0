#include "scripting/engine.h"

#include "shell/log.h"

namespace vornic::scripting {

namespace {
const char* log_type_name(LogType type) {
  switch (type) {
    case LogType::Info:
      return "Info";
    case LogType::Warning:
      return "Warning";
    case LogType::Error:
      return "Error";
  }
  return "Info";
}
}  // namespace

nlohmann::json to_json(const LogEntry& entry) {
  return {{"log_type", log_type_name(entry.log_type)},
          {"timestamp", entry.timestamp},
          {"message", entry.message}};
}

nlohmann::json running_ids(const RunningScripts& scripts) {
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& [id, script] : scripts) ids.push_back(id.to_string());
  return ids;
}

ScriptEngine::ScriptEngine(shell::App app) : app_(std::move(app)) {}

void ScriptEngine::emit_running_changed(const RunningScripts& scripts) const {
  if (auto sent = app_.emit(kRunningScriptsChanged, running_ids(scripts)); !sent)
    log::warn("vornic::scripting::engine", "failed to emit {}: {}", kRunningScriptsChanged, sent.error());
}

void ScriptEngine::stop_all() {
  auto running = running_.lock();
  RunningScripts stopped;
  stopped.swap(*running);
  for (auto& [id, script] : stopped) script.token.cancel();
  emit_running_changed(*running);
}

}  // namespace vornic::scripting
