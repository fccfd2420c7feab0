// Panel values in the script's state file: a value restored when its element is made and
// written back on every change, beside the keys of `Storage`.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "scripting/ui/ui_state.h"

namespace vornic::scripting {

// The file's entry for `key`, read afresh; none without a state file, when the file is
// missing or unusable, or when the key is absent.
std::optional<nlohmann::json> saved_ui_value(const ScriptUiState& panel, const std::string& key);

// Sets `key` to `value` in the state file and emits "script-state-changed" with the whole
// state. A failed save is logged at warning and the event still goes out (the panel's
// value has changed either way). Nothing at all without a state file.
void persist_ui_value(const ScriptUiState& panel, const std::string& key, const nlohmann::json& value);

}  // namespace vornic::scripting
