// The entry points of the script-API modules: each module's installer, which builds its
// global in a script's fresh context (called by install_script_api, in its fixed order), and
// its documentation record (module_docs.h, gathered by build_api_type_definitions). A module
// defines both in its own source files under src/scripting/api/.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/uuid.h"
#include "runtime/cancellation_token.h"
#include "scripting/api/http_client.h"
#include "scripting/api/module_docs.h"
#include "scripting/callbacks.h"
#include "scripting/engine.h"
#include "scripting/js/function.h"
#include "shell/app.h"

namespace vornic::scripting {
class ScriptEventFlow;
}

namespace vornic::scripting::api {

using DataDir = std::optional<std::filesystem::path>;
using InitialState = std::optional<nlohmann::json>;

// `flow`: the script's event queue, which Sleep dispatches while it waits.
void install_system(JSContextRef ctx, const std::shared_ptr<ScriptEventFlow>& flow, const ScriptCallbacksPtr& registry,
                    const std::shared_ptr<ScriptLogList>& logs, const shell::App& app, const records::Uuid& id);
// `token`: the run's stop; every wait of the Keyboard methods ends when it is cancelled.
void install_keyboard(JSContextRef ctx, const runtime::CancellationToken& token, const ScriptCallbacksPtr& registry);
// `block_owner`: the owner under which this run holds its mouse-binding blocks; `token`
// ends the waits of glides, drags and multiple clicks when the script is stopped.
void install_mouse(JSContextRef ctx, const runtime::CancellationToken& token, const std::string& block_owner,
                   const ScriptCallbacksPtr& registry);
void install_hid(JSContextRef ctx, const ScriptCallbacksPtr& registry);
// `block_owner`: the owner under which this run holds its hotkey blocks.
void install_hotkey(JSContextRef ctx, const std::string& block_owner, const ScriptCallbacksPtr& registry);
void install_hotstring(JSContextRef ctx, const ScriptCallbacksPtr& registry);
void install_window(JSContextRef ctx, const ScriptCallbacksPtr& registry);
// `data_dir`: the script's data folder; FindImage reads templates from its "script-assets".
// `stop`: the run's stop; a search in progress ends soon after it is cancelled.
void install_screen(JSContextRef ctx, const DataDir& data_dir, const runtime::CancellationToken& stop);
void install_storage(JSContextRef ctx, const records::Uuid& id, const DataDir& data_dir, const shell::App& app,
                     const InitialState& initial_state);
// `stop`: the script's stop token; a request in flight ends when it is cancelled. An answer
// longer than `max_body` bytes is refused.
void install_http(JSContextRef ctx, const runtime::CancellationToken& stop,
                  std::size_t max_body = kDefaultHttpResponseLimit);
// Creates the panel state, stores it as `registry->ui_state`, and defines `UI`. `logs`
// receives the errors of the script's container-builder functions.
void install_ui(JSContextRef ctx, const shell::App& app, const records::Uuid& id, const ScriptCallbacksPtr& registry,
                const DataDir& data_dir, const InitialState& initial_state, std::shared_ptr<UiSnapshot> ui_snapshot,
                std::shared_ptr<ScriptLogList> logs);
void install_notifications(JSContextRef ctx, const shell::App& app);

}  // namespace vornic::scripting::api
