/*
 * Reads and writes single panel values in the script's state file, going back to the file on each
 * call instead of keeping a copy.
 */
#include "scripting/ui/ui_values.h"

#include "scripting/script_state.h"
#include "shell/log.h"

namespace vornic::scripting {

std::optional<nlohmann::json> saved_ui_value(const ScriptUiState& panel, const std::string& key) {
  if (!panel.state_path) return std::nullopt;
  ScriptState state = load_script_storage(*panel.state_path);
  auto found = state.find(key);
  if (found == state.end()) return std::nullopt;
  return std::move(found->second);
}

void persist_ui_value(const ScriptUiState& panel, const std::string& key, const nlohmann::json& value) {
  if (!panel.state_path) return;
  // The whole state is read again before one key is replaced, so entries that `Storage` has
  // written to the file in the meantime are carried over.
  StoredState stored = read_script_storage(*panel.state_path);
  stored.state[key] = value;
  if (auto saved = save_script_storage(*panel.state_path, stored); !saved)
    log::warn(kUiTarget, "Script {}: panel value \"{}\" not saved: {}", panel.script_id.to_string(), key,
              saved.error());
  emit_script_state_changed(panel.app, panel.script_id, stored.state);
}

}  // namespace vornic::scripting
