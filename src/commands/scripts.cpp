#include "commands/scripts.h"

#include "core/app_paths.h"
#include "records/json_text.h"
#include "records/uuid.h"
#include "scripting/api_docs.h"

namespace vornic::commands {

namespace {

Result<records::Uuid, Error> parse_script_id(const std::string& text) {
  auto id = records::Uuid::parse(text);
  if (!id) return Err<Error>{Error("Invalid script ID", Error(id.error()))};
  return *id;
}

}  // namespace

CommandResult<void> run_script(const std::string& script_id, std::string script_body,
                               std::optional<nlohmann::json> script_state, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  // Without a data folder the script runs without storage; nothing is reported.
  std::optional<std::filesystem::path> data_dir;
  if (auto dir = core::app_data_dir(engine->app())) data_dir = std::move(dir).value();
  if (script_state && script_state->is_null()) script_state.reset();
  return engine->start(*id, std::move(script_body), std::move(script_state), std::move(data_dir));
}

CommandResult<void> stop_script(const std::string& script_id, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  engine->stop(*id);
  return {};
}

CommandResult<void> reset_script_state(const std::string& script_id, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  std::optional<std::filesystem::path> data_dir;
  if (auto dir = core::app_data_dir(engine->app())) data_dir = std::move(dir).value();
  return engine->reset_state(*id, data_dir);
}

CommandResult<void> stop_all_scripts(const ScriptEnginePtr& engine) {
  engine->stop_all();
  return {};
}

CommandResult<nlohmann::json> get_running_script_ids(const ScriptEnginePtr& engine) {
  auto running = engine->running_scripts().lock();
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& [id, script] : *running) ids.push_back(id.to_string());
  return ids;
}

CommandResult<std::uint64_t> get_running_script_count(const ScriptEnginePtr& engine) {
  auto running = engine->running_scripts().lock();
  return static_cast<std::uint64_t>(running->size());
}

CommandResult<JsonText> get_script_logs(const std::string& script_id, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  std::vector<scripting::ScriptLogEntry> copy;
  {
    auto running = engine->running_scripts().lock();
    if (auto it = running->find(*id); it != running->end()) {
      copy = lock_or_recover(*it->second.script_logs, scripting::kScriptLogsLock)->entries();
      running.unlock();
      return JsonText{scripting::to_text(copy)};
    }
  }
  if (auto store = lock_unless_poisoned(engine->finished_logs()))
    if (const auto* log = (*store)->find(*id)) copy = *log;
  return JsonText{scripting::to_text(copy)};
}

CommandResult<bool> clear_script_logs(const std::string& script_id, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  {
    auto running = engine->running_scripts().lock();
    if (auto it = running->find(*id); it != running->end()) {
      lock_or_recover(*it->second.script_logs, scripting::kScriptLogsLock)->clear();
      return true;
    }
  }
  auto store = lock_unless_poisoned(engine->finished_logs());
  return store && (*store)->remove(*id);
}

CommandResult<JsonText> get_script_runtime_status(const std::string& script_id, const ScriptEnginePtr& engine) {
  auto id = parse_script_id(script_id);
  if (!id) return Err<Error>{std::move(id).error()};
  bool is_running = false;
  std::uint64_t log_count = 0;
  {
    auto running = engine->running_scripts().lock();
    if (auto it = running->find(*id); it != running->end()) {
      is_running = true;
      log_count = lock_or_recover(*it->second.script_logs, scripting::kScriptLogsLock)->size();
    }
  }
  std::string text;
  records::json_text::ObjectWriter(text).boolean("running", is_running).uint("log_count", log_count).close();
  return JsonText{std::move(text)};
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
  auto running = engine->running_scripts().lock();
  auto it = running->find(*id);
  if (it == running->end()) return Err<Error>{Error("Script not running")};
  if (auto sent = it->second.ui_action_tx.send(scripting::UiAction{element_id, value}); !sent)
    return Err<Error>{Error(fmt::format("Failed to send UI action: {}", sent.error()))};
  return {};
}

CommandResult<std::string> get_api_type_definitions() { return scripting::api_type_definitions(); }

}  // namespace vornic::commands
