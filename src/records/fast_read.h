// The record readers over the fast parser's values (simdjson's DOM), for the large pushes
// the bridge reads with it. Same outcome and same error texts as the readers of the plain
// parser's values in profile.h, binding.h and input.h: the shape tables drive both.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <simdjson.h>

#include "base/result.h"
#include "records/binding.h"
#include "records/input.h"
#include "records/profile.h"

namespace vornic::records::fast {

using simdjson::dom::element;

Result<ProfileMap> read_profiles(const element& value);
Result<MacroMap> read_macros(const element& value);
// A map whose members, in the text's order, are those of `pieces` in turn.
Result<ProfileMap> read_profiles(std::span<const element> pieces);
Result<MacroMap> read_macros(std::span<const element> pieces);

// A record map read as runs of its members come, in the text's order: each run's records are
// read at once, so neither the text nor a tree of the whole map is ever held. finish() gives
// what the readers above give for the whole map: of equal names the last, the error of the
// first bad member in name order.
template <class Map>
class MapRuns {
 public:
  void read(simdjson::dom::object members);
  // A run the fast parser refused (an integer past 64 bits, say), as the plain parser read it.
  void read(const nlohmann::json& members);
  Result<Map> finish();

 private:
  struct Entry {
    std::string name;
    Uuid id;
    typename Map::mapped_type record{};
    std::string error;  // empty when the member was read
    bool failed = false;
  };
  template <class Value>
  void read_member(std::string_view name, const Value& value);
  // Each entry on its own: a set of 100,000 never asks for one long block, which only fresh
  // pages could give (a first touch of a page is dear on some machines), and sorting moves
  // pointers.
  std::vector<std::unique_ptr<Entry>> entries_;
};
extern template class MapRuns<MacroMap>;
extern template class MapRuns<ProfileMap>;

Result<Profile> read_profile(const element& value);
Result<Mapping> read_mapping(const element& value);
Result<Macro> read_macro(const element& value);
Result<StructuredHotkeyBindingData> read_structured_binding(const element& value);
Result<StructuredHotkeyBindingData> read_binding(const element& value);
Result<HotkeyModifierData> read_hotkey_modifier(const element& value);
Result<std::vector<HotkeyModifierData>> read_hotkey_modifiers(const element& value);
Result<HotkeyTrigger> read_hotkey_trigger(const element& value);
Result<HidTriggerData> read_hid_trigger_data(const element& value);
Result<KeyEventData> read_key_event_data(const element& value);
Result<MouseEventData> read_mouse_event_data(const element& value);
Result<InputEvent> read_input_event(const element& value);

}  // namespace vornic::records::fast
