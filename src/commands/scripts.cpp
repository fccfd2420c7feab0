#include "commands/scripts.h"

#include "records/uuid.h"
#include "shell/log.h"

namespace vornic::commands {

namespace {

constexpr std::string_view kEngineTarget = "vornic::scripting::engine";

Result<records::Uuid, Error> parse_script_id(const std::string& text) {
  auto id = records::Uuid::parse(text);
  if (!id) return Err<Error>{Error("Invalid script ID", Error(id.error()))};
  return *id;
}

nlohmann::json log_json(const scripting::ScriptLog& log) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : log) out.push_back(scripting::to_json(entry));
  return out;
}

}  // namespace

CommandResult<void> run_script(const std::string& script_id, std::string script_body,
                               std::optional<nlohmann::json>, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  auto running = engine->running_scripts().lock();
  if (running->contains(*id)) {
    log::debug(kEngineTarget, "Script {} already running, ignoring duplicate start", id->to_string());
    return {};
  }
  if (running->size() >= scripting::kMaxConcurrentScripts)
    return Err<Error>{
        Error(fmt::format("Maximum concurrent script limit reached ({})", scripting::kMaxConcurrentScripts))};
  if (script_body.size() > scripting::kMaxScriptBodyBytes)
    return Err<Error>{Error(fmt::format("Script body exceeds maximum size ({} bytes, limit is {} bytes)",
                                        script_body.size(), scripting::kMaxScriptBodyBytes))};
  // The script thread and its engine context come with the script runtime; until then the
  // script is not recorded as running.
  return not_built("run_script");
}

CommandResult<void> stop_script(const std::string& script_id, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  auto running = engine->running_scripts().lock();
  auto it = running->find(*id);
  if (it == running->end()) return {};
  scripting::RunningScript stopped = std::move(it->second);
  running->erase(it);
  stopped.token.cancel();
  engine->emit_running_changed(*running);
  return {};
}

CommandResult<void> stop_all_scripts(const ScriptEnginePtr& engine) {
  engine->stop_all();
  return {};
}

CommandResult<nlohmann::json> get_running_script_ids(const ScriptEnginePtr& engine) {
  auto running = engine->running_scripts().lock();
  return scripting::running_ids(*running);
}

CommandResult<std::uint64_t> get_running_script_count(const ScriptEnginePtr& engine) {
  auto running = engine->running_scripts().lock();
  return static_cast<std::uint64_t>(running->size());
}

CommandResult<nlohmann::json> get_script_logs(const std::string& script_id, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  {
    auto running = engine->running_scripts().lock();
    if (auto it = running->find(*id); it != running->end())
      return log_json(*lock_or_recover(*it->second.log, scripting::kScriptLogsLock));
  }
  auto finished = lock_or_recover(engine->finished_logs(), scripting::kFinishedLogsLock);
  if (auto it = finished->find(*id); it != finished->end()) return log_json(it->second);
  return nlohmann::json::array();
}

CommandResult<bool> clear_script_logs(const std::string& script_id, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  {
    auto running = engine->running_scripts().lock();
    if (auto it = running->find(*id); it != running->end()) {
      lock_or_recover(*it->second.log, scripting::kScriptLogsLock)->clear();
      return true;
    }
  }
  auto finished = lock_or_recover(engine->finished_logs(), scripting::kFinishedLogsLock);
  return finished->erase(*id) > 0;
}

CommandResult<nlohmann::json> get_script_runtime_status(const std::string& script_id,
                                                        const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  bool is_running = false;
  std::uint64_t log_count = 0;
  {
    auto running = engine->running_scripts().lock();
    if (auto it = running->find(*id); it != running->end()) {
      is_running = true;
      log_count = lock_or_recover(*it->second.log, scripting::kScriptLogsLock)->size();
    }
  }
  return nlohmann::json{{"running", is_running}, {"log_count", log_count}};
}

CommandResult<nlohmann::json> get_script_ui(const std::string& script_id, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  auto running = engine->running_scripts().lock();
  if (auto it = running->find(*id); it != running->end())
    return nlohmann::json(*lock_or_recover(*it->second.ui_snapshot, scripting::kUiSnapshotLock));
  return nlohmann::json::array();
}

CommandResult<void> script_ui_action(const std::string& script_id, const std::string& element_id,
                                     const std::string& value, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  std::function<Status(const std::string&, const std::string&)> send;
  {
    auto running = engine->running_scripts().lock();
    auto it = running->find(*id);
    if (it == running->end()) return Err<Error>{Error("Script not running")};
    send = it->second.send_ui_action;
  }
  if (!send) return Err<Error>{Error("Failed to send UI action: the script takes no panel actions")};
  if (auto sent = send(element_id, value); !sent)
    return Err<Error>{Error(fmt::format("Failed to send UI action: {}", sent.error()))};
  return {};
}

CommandResult<std::string> get_api_type_definitions() { return not_built("get_api_type_definitions"); }

}  // namespace vornic::commands
