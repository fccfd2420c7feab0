// Profiles (hotkey bindings tied to macros, maybe for one program) and macros (lists of
// steps), as the interface pushes them: whole sets, keyed by id.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "records/binding.h"
#include "records/input.h"
#include "records/uuid.h"

namespace vornic::records {

// One trigger of a profile and the macro it runs.
struct Mapping {
  StructuredHotkeyBindingData key;
  bool block_input = false;   // withhold the trigger's own input while the profile is active
  Uuid resource_id;           // the macro to run
  std::string resource_type;  // "Macro" (exactly) runs the macro; anything else does nothing
  std::string mode;           // "hold", "toggle" (either case) or anything else: play once

  bool operator==(const Mapping&) const = default;
};

struct Profile {
  Uuid id;
  std::string name;
  std::optional<std::string> file_path;  // the program the profile is for; none or empty: none
  std::vector<Mapping> mappings;         // the first matching mapping acts

  bool operator==(const Profile&) const = default;
};

struct Macro {
  Uuid id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::vector<InputEvent>> content;  // none: no steps

  bool operator==(const Macro&) const = default;
};

// The two id-keyed maps. They keep no order; lookups go by the map key, not the record's id.
using ProfileMap = std::unordered_map<Uuid, Profile, UuidHash>;
using MacroMap = std::unordered_map<Uuid, Macro, UuidHash>;

// Immutable snapshots for the input side, which reads them per event without copying: a
// push publishes a new one and readers keep the one they took.
using MacroMapSnapshot = std::shared_ptr<const MacroMap>;
using ProfileSnapshot = std::shared_ptr<const Profile>;  // null: none

// The `profiles` argument of update_profiles and the `macros` argument of update_macros: a
// JSON object from id text to record. The first error fails the whole value and nothing of
// the map is returned. Two names spelling one id differently: the later-sorting one wins.
Result<ProfileMap> read_profiles(const nlohmann::json& value);
Result<MacroMap> read_macros(const nlohmann::json& value);

Result<Profile> read_profile(const nlohmann::json& value);
Result<Mapping> read_mapping(const nlohmann::json& value);
Result<Macro> read_macro(const nlohmann::json& value);

// Compact JSON text, members in declared order; `file_path` none is written as null.
void write_text(std::string& out, const Mapping& mapping);
void write_text(std::string& out, const Profile& profile);
std::string to_text(const Profile& profile);
// The reply of get_active_profile: the profile's text, or null when there is none.
std::string to_text(const std::optional<Profile>& profile);

}  // namespace vornic::records
