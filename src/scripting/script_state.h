// A script's state: its key-to-JSON map that outlives the run, kept as one file per script
// (`script-storage/<id>.json` in the application's data folder). `Storage` and the settings
// panel read and write it through these operations only; nothing is cached in memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "records/uuid.h"
#include "shell/app.h"

namespace vornic::scripting {

// Key to value. Ordered, so the file and the event list the keys the same way every time.
using ScriptState = nlohmann::json::object_t;

// Deepest nesting the file may hold, its top-level object counting as the first level; a
// stored value may therefore nest one level less.
inline constexpr std::size_t kStateFileMaxDepth = 127;
inline constexpr std::size_t kStoredValueMaxDepth = kStateFileMaxDepth - 1;

// The state file of script `id`, named by the id's canonical text whatever spelling the
// caller used; none without a data folder. Creates the `script-storage` folder when missing
// (a failure shows up as a write error later).
std::optional<std::filesystem::path> script_storage_path(const std::optional<std::filesystem::path>& data_dir,
                                                         const records::Uuid& id);

// What the file holds now.
struct StoredState {
  ScriptState state;  // empty when the file is missing or cannot be used
  // Why the file that is there cannot be used (unreadable, not UTF-8, not a JSON object,
  // nested too deeply); none when it was read or is missing.
  std::optional<std::string> fault;
};

StoredState read_script_storage(const std::filesystem::path& path);
// The state, or an empty one when the file is missing or cannot be used.
ScriptState load_script_storage(const std::filesystem::path& path);

// Replaces the file's content with `state`: written to a temporary file in the same folder,
// flushed to disk, then renamed over the old file, so an interrupted write leaves the old
// file whole. A file that is there but cannot be used is first moved aside (kept, with a
// log line) rather than overwritten. Errors: "JSON serialize error: ..." and
// "Storage write error: ...".
Status save_script_storage(const std::filesystem::path& path, const ScriptState& state);
// The same for a state made from `read_script_storage`: its `fault` says whether the file
// there must be kept aside, so the file is not read a second time.
Status save_script_storage(const std::filesystem::path& path, const StoredState& stored);

// The file's text: pretty-printed, two blanks per level, no line break at the end.
Result<std::string> script_state_text(const ScriptState& state);

// "script-state-changed" with [id, state]; a failure to send is dropped.
void emit_script_state_changed(const shell::App& app, const records::Uuid& id, const ScriptState& state);

// One change as `Storage` and the settings panel make it: reads the file anew, sets `key`
// to `value`, saves, and on success sends the whole new state in "script-state-changed".
Status set_script_state_value(const shell::App& app, const std::filesystem::path& path, const records::Uuid& id,
                              const std::string& key, nlohmann::json value);

// "JSON serialize error: the value of "<key>" is nested deeper than 126 levels"
std::string value_too_deep_text(std::string_view key);

}  // namespace vornic::scripting
