// Bodies of the script commands. Every failure is an AppError: logged with its causes, the
// top-level text given to the interface.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/body.h"
#include "scripting/engine.h"

namespace vornic::commands {

using ScriptEnginePtr = std::shared_ptr<scripting::ScriptEngine>;

// Starts a script on its own thread. A second start of a running script is ignored (null);
// refuses a 101st script and a body over 104,857,600 bytes. An empty body is accepted.
CommandResult<void> run_script(const std::string& script_id, std::string script_body,
                               std::optional<nlohmann::json> script_state, const ScriptEnginePtr& engine);
// Removes the script from the running ones and cancels it; null also when it was not running.
CommandResult<void> stop_script(const std::string& script_id, const ScriptEnginePtr& engine);
CommandResult<void> stop_all_scripts(const ScriptEnginePtr& engine);
// JSON array of the running ids, in no particular order.
CommandResult<nlohmann::json> get_running_script_ids(const ScriptEnginePtr& engine);
CommandResult<std::uint64_t> get_running_script_count(const ScriptEnginePtr& engine);
// The running script's log, else the kept log of a finished one, else an empty array.
CommandResult<JsonText> get_script_logs(const std::string& script_id, const ScriptEnginePtr& engine);
// Empties the running script's log (true); for one not running, drops its kept log and
// answers whether there was one.
CommandResult<bool> clear_script_logs(const std::string& script_id, const ScriptEnginePtr& engine);
// {"running": bool, "log_count": unsigned}, in that member order
CommandResult<JsonText> get_script_runtime_status(const std::string& script_id, const ScriptEnginePtr& engine);
// The running script's panel elements, or an empty array.
CommandResult<nlohmann::json> get_script_ui(const std::string& script_id, const ScriptEnginePtr& engine);
CommandResult<void> script_ui_action(const std::string& script_id, const std::string& element_id,
                                     const std::string& value, const ScriptEnginePtr& engine);
// Empties the stored state of a script that does not run (its state file and the
// "script-state-changed" it announces); refuses a running one. See ScriptEngine::reset_state.
CommandResult<void> reset_script_state(const std::string& script_id, const ScriptEnginePtr& engine);
// The declaration text of the whole script API, built once.
CommandResult<std::string> get_api_type_definitions();

}  // namespace vornic::commands
