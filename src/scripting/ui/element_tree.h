// The element tree the interface draws: the visible root elements with their visible
// descendants, each as a JSON object, and its publication ("script-ui-update" and the
// snapshot that `get_script_ui` answers).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "scripting/ui/ui_state.h"

namespace vornic::scripting {

inline constexpr const char* kScriptUiUpdate = "script-ui-update";

// The element object of `id` with its visible descendants; null when no element has that id.
nlohmann::json ui_element_to_json(const ScriptUiState& panel, std::string_view id);
// The array of the visible root elements' objects, in display order.
nlohmann::json ui_element_tree(const ScriptUiState& panel);
// Rebuilds the tree, stores it in the snapshot (left as it was when its lock is poisoned)
// and emits "script-ui-update" with [script id, tree]; an emit failure is ignored.
void push_script_ui(const ScriptUiState& panel);

}  // namespace vornic::scripting
