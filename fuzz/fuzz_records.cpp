// Random JSON values into every record reader. Besides crashes and sanitizer reports it
// checks that error texts are valid UTF-8 and that whatever reads is written back to text
// that reads to the same record (and, for bindings, agrees with the value form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "records/binding.h"
#include "records/input.h"
#include "records/profile.h"
#include "records/utf8.h"
#include "records/uuid.h"

namespace {

using json = nlohmann::json;
using namespace vornic::records;

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
bool failed(const vornic::Result<T>& result) {
  if (result.ok()) return false;
  check(!result.error().empty());
  check(utf8::valid(result.error()));
  return true;
}

template <class T, class Read>
void round_trip(const T& record, Read read) {
  const std::string text = to_text(record);
  json again = json::parse(text, nullptr, false);
  check(!again.is_discarded());
  auto back = read(again);
  check(back.ok());
  check(*back == record);
}

void check_binding(const StructuredHotkeyBindingData& binding) {
  round_trip(binding, read_structured_binding);
  const json value = binding_to_value(binding);
  check(json::parse(to_text(binding)) == value);
  auto from_value = read_structured_binding(value);
  check(from_value.ok() && *from_value == binding);
}

void check_profile(const Profile& profile) {
  round_trip(profile, [](const json& v) { return read_profile(v); });
  for (const auto& mapping : profile.mappings) check_binding(mapping.key);
}

void read_everything(const json& value) {
  if (auto key = read_key_event_data(value); !failed(key)) {
    round_trip(*key, read_key_event_data);
    check(to_value(*key) == json::parse(to_text(*key)));
  }
  if (auto mouse = read_mouse_event_data(value); !failed(mouse)) {
    round_trip(*mouse, read_mouse_event_data);
    check(to_value(*mouse) == json::parse(to_text(*mouse)));
  }
  if (auto step = read_input_event(value); !failed(step)) round_trip(*step, read_input_event);
  if (auto binding = read_structured_binding(value); !failed(binding)) check_binding(*binding);
  if (auto binding = read_binding(value); !failed(binding)) check_binding(*binding);
  if (auto modifier = read_hotkey_modifier(value); !failed(modifier)) {
    std::string text;
    write_text(text, *modifier);
    check(json::parse(text) == to_value(*modifier));
  }
  if (auto modifiers = read_hotkey_modifiers(value); !failed(modifiers)) {
    check(modifiers_to_value(*modifiers).size() == modifiers->size());
  }
  if (auto trigger = read_hotkey_trigger(value); !failed(trigger)) {
    std::string text;
    write_text(text, *trigger);
    check(json::parse(text) == to_value(*trigger));
  }
  if (auto hid = read_hid_trigger_data(value); !failed(hid)) {
    std::string text;
    write_text(text, *hid);
    check(json::parse(text) == to_value(*hid));
  }
  if (auto mapping = read_mapping(value); !failed(mapping)) check_binding(mapping->key);
  if (auto profile = read_profile(value); !failed(profile)) check_profile(*profile);
  if (auto macro = read_macro(value); !failed(macro) && macro->content) {
    for (const auto& step : *macro->content) round_trip(step, read_input_event);
  }
  if (auto profiles = read_profiles(value); !failed(profiles)) {
    check(profiles->size() <= value.size());
    for (const auto& [id, profile] : *profiles) check_profile(profile);
  }
  if (auto macros = read_macros(value); !failed(macros)) check(macros->size() <= value.size());
  if (value.is_string()) {
    auto id = Uuid::parse(value.get_ref<const std::string&>());
    if (!failed(id)) check(*Uuid::parse(id->to_string()) == *id);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  json value = json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  read_everything(value);
  // One level down as well, so that nested records are reached from any container.
  if (value.is_array() || value.is_object()) {
    for (const auto& child : value) read_everything(child);
  }
  return 0;
}
