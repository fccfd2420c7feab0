// Installs the script API into a script's fresh context before its body runs: the handler
// registry, then the thirteen globals in their fixed order.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "records/uuid.h"
#include "runtime/cancellation_token.h"
#include "scripting/callbacks.h"
#include "scripting/engine.h"
#include "scripting/limits.h"
#include "shell/app.h"

namespace vornic::scripting {

class ScriptEventFlow;

// Console, System, Keyboard, Mouse, HID, Hotkey, Hotstring, Window, Screen, Storage, HTTP,
// UI, Notifications. Returns the new, empty registry that the API methods fill. `flow` is
// the script's event queue, which System.Sleep dispatches.
ScriptCallbacksPtr install_script_api(JSContextRef ctx, const records::Uuid& id,
                                      const std::shared_ptr<ScriptLogList>& logs, const shell::App& app,
                                      const std::optional<std::filesystem::path>& data_dir,
                                      const std::optional<nlohmann::json>& initial_state,
                                      std::shared_ptr<UiSnapshot> ui_snapshot,
                                      const std::shared_ptr<ScriptEventFlow>& flow, std::uint64_t run = 0,
                                      const ScriptLimits& limits = {});
// The same with a queue of its own on `cancel_token`, fed by nobody (tests of one global).
ScriptCallbacksPtr install_script_api(JSContextRef ctx, const records::Uuid& id,
                                      const std::shared_ptr<ScriptLogList>& logs, const shell::App& app,
                                      const std::optional<std::filesystem::path>& data_dir,
                                      const std::optional<nlohmann::json>& initial_state,
                                      std::shared_ptr<UiSnapshot> ui_snapshot,
                                      const runtime::CancellationToken& cancel_token, std::uint64_t run = 0,
                                      const ScriptLimits& limits = {});

}  // namespace vornic::scripting
