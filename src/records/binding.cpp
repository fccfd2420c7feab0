/*
 * Reads hotkey bindings from parsed JSON, either an nlohmann value or a simdjson element, and
 * writes them back as a JSON value or directly as text. Constant shape tables list each record's
 * fields once, and both kinds of reader use the same tables. A trigger is read in two steps: its
 * tag picks the variant alternative and the matching table, then the remaining fields are filled
 * through that table. Failure is reported through the returned status, and the struct being filled
 * may by then be partly written.
 */
#include "records/binding.h"

#include "records/fast_read.h"
#include "records/json_text.h"
#include "records/readers.h"

namespace vornic::records {

using json = nlohmann::json;
using json_read::field;
using json_read::OPTIONAL;
using json_read::RecordShape;
using json_read::REQUIRED;
using json_read::Surplus;

namespace {

// Modifier entries are read straight from the binding's `modifiers` list.
constexpr RecordShape<HotkeyModifierData, 6> MODIFIER_SHAPE{
    "struct HotkeyModifierData",
    "struct HotkeyModifierData with 6 elements",
    4,
    Surplus::FewerElements,
    {{
        field<&HotkeyModifierData::display>("display", REQUIRED),
        field<&HotkeyModifierData::scan_code>("scan_code", REQUIRED),
        field<&HotkeyModifierData::virtual_key>("virtual_key", REQUIRED),
        field<&HotkeyModifierData::flags>("flags", REQUIRED),
        field<&HotkeyModifierData::delay>("delay", OPTIONAL),
        field<&HotkeyModifierData::device_id>("device_id", OPTIONAL),
    }}};

// HID data is reached through the trigger's tag.
constexpr RecordShape<HidTriggerData, 6> HID_SHAPE{"struct HidTriggerData",
                                                   "struct HidTriggerData with 6 elements",
                                                   4,
                                                   Surplus::InSequence,
                                                   {{
                                                       field<&HidTriggerData::usage_page>("usage_page", REQUIRED),
                                                       field<&HidTriggerData::usage>("usage", REQUIRED),
                                                       field<&HidTriggerData::raw_data>("raw_data", REQUIRED),
                                                       field<&HidTriggerData::raw_hex>("raw_hex", REQUIRED),
                                                       field<&HidTriggerData::product_name>("product_name", OPTIONAL),
                                                       field<&HidTriggerData::device_id>("device_id", OPTIONAL),
                                                   }}};

// The three trigger tables differ only in the type of data and the text for too few elements. The
// data reader calls std::get<Data>, which throws unless the trigger already holds that
// alternative, so a table may be used only after trigger_shape has emplaced it. The lambda is
// generic in v, which lets one table serve both JSON libraries.
template <class Data>
constexpr RecordShape<HotkeyTrigger, 2> alternative_shape(std::string_view too_few) {
  return {"",
          too_few,
          2,
          Surplus::InSequence,
          {{
              field<&HotkeyTrigger::display>("display", REQUIRED),
              {"data", [](const auto& v, HotkeyTrigger& t) { return read_value(v, std::get<Data>(t.data)); }, REQUIRED},
          }}};
}

constexpr auto KEYBOARD_TRIGGER_SHAPE =
    alternative_shape<std::vector<KeyEventData>>("struct variant HotkeyTrigger::keyboard with 2 elements");
constexpr auto MOUSE_TRIGGER_SHAPE =
    alternative_shape<MouseEventData>("struct variant HotkeyTrigger::mouse with 2 elements");
constexpr auto HID_TRIGGER_SHAPE =
    alternative_shape<HidTriggerData>("struct variant HotkeyTrigger::hid with 2 elements");

// Both readers: the alternative the tag names, emplaced, and its shape; null for an unknown tag.
const RecordShape<HotkeyTrigger, 2>* trigger_shape(std::string_view name, HotkeyTrigger& out) {
  // Matching is exact: "Keyboard" is unknown and leaves out.data as it was. A match replaces the
  // old data even when the type is the same, so no earlier keys survive.
  if (name == "keyboard") {
    out.data.emplace<std::vector<KeyEventData>>();
    return &KEYBOARD_TRIGGER_SHAPE;
  }
  if (name == "mouse") {
    out.data.emplace<MouseEventData>();
    return &MOUSE_TRIGGER_SHAPE;
  }
  if (name == "hid") {
    out.data.emplace<HidTriggerData>();
    return &HID_TRIGGER_SHAPE;
  }
  // A new kind needs a branch above, its name in the unknown_variant list of both trigger readers
  // and in trigger_kind_name, and a branch in to_value and write_text.
  return nullptr;
}

// A binding is only ever an object, so its array-form texts are never used.
constexpr RecordShape<StructuredHotkeyBindingData, 5> BINDING_SHAPE{
    "struct StructuredHotkeyBindingData",
    "struct StructuredHotkeyBindingData with 5 elements",
    5,
    Surplus::FewerElements,
    {{
        field<&StructuredHotkeyBindingData::version>("version", OPTIONAL),
        field<&StructuredHotkeyBindingData::display>("display", REQUIRED),
        field<&StructuredHotkeyBindingData::modifier_flags>("modifier_flags", OPTIONAL),
        field<&StructuredHotkeyBindingData::modifiers>("modifiers", OPTIONAL),
        field<&StructuredHotkeyBindingData::trigger>("trigger", REQUIRED),
    }}};

}  // namespace

// These names must equal the tags trigger_shape compares with, or a written trigger cannot be read
// back.
const char* trigger_kind_name(HotkeyTriggerKind kind) {
  switch (kind) {
    case HotkeyTriggerKind::Keyboard: return "keyboard";
    case HotkeyTriggerKind::Mouse: return "mouse";
    case HotkeyTriggerKind::Hid: return "hid";
  }
  return "hid";
}

ReadStatus read_value(const json& value, HotkeyModifierData& out) {
  return json_read::read_record(value, MODIFIER_SHAPE, out);
}

ReadStatus read_value(const json& value, HidTriggerData& out) { return json_read::read_record(value, HID_SHAPE, out); }

// Takes the object form {"kind":"mouse","display":"M4","data":{...}} and the array form
// ["mouse","M4",{...}]. In the array the tag comes first, and elements then spans the other two,
// in the order of the shape's fields.
ReadStatus read_value(const json& value, HotkeyTrigger& out) {
  // The tag `kind` is found wherever it stands; the rest is the alternative's fields.
  const json* tag = nullptr;
  // Stays null for an array, which decides at the end which reader runs.
  const json::object_t* members = nullptr;
  std::span<const json> elements;
  if (value.is_object()) {
    members = &value.get_ref<const json::object_t&>();
    auto it = members->find(std::string_view("kind"));
    if (it == members->end()) return err(json_error::missing_field("kind"));
    tag = &it->second;
  } else if (value.is_array()) {
    const auto& array = value.get_ref<const json::array_t&>();
    // Must come before front() and size() - 1, which are undefined and wrap round on an empty
    // array. An array with only the tag gives an empty span.
    if (array.empty()) return err(json_error::missing_field("kind"));
    tag = &array.front();
    elements = std::span<const json>(array.data() + 1, array.size() - 1);
  } else {
    return err(json_error::invalid_type(value, "internally tagged enum HotkeyTrigger"));
  }
  auto name = json_read::read_tag(*tag);
  if (!name) return err(std::move(name).error());
  // Must precede the field reads, since it makes out hold the alternative that the shape's data
  // reader expects. Once the tag is known, a later failure leaves out without its former data.
  const RecordShape<HotkeyTrigger, 2>* shape = trigger_shape(*name, out);
  if (!shape) return err(json_error::unknown_variant(*name, {"keyboard", "mouse", "hid"}));
  if (members) return json_read::read_object(*members, *shape, out);
  return json_read::read_elements(elements, *shape, out);
}

ReadStatus read_value(const element& value, HotkeyModifierData& out) {
  return json_read::read_record(value, MODIFIER_SHAPE, out);
}

ReadStatus read_value(const element& value, HidTriggerData& out) {
  return json_read::read_record(value, HID_SHAPE, out);
}

ReadStatus read_value(const element& value, HotkeyTrigger& out) {
  // As above: the tag (the last one of that name) first, then the alternative's fields.
  std::optional<element> tag;
  simdjson::dom::object members;
  simdjson::dom::array elements;
  const bool is_object = value.is_object();
  if (is_object) {
    members = simdjson::dom::object(value);
    // A simdjson object keeps duplicate keys, so the last one is picked explicitly; nlohmann's
    // parser has already dropped the earlier ones.
    tag = json_read::last_member(members, "kind");
    if (!tag) return err(json_error::missing_field("kind"));
  } else if (value.is_array()) {
    elements = simdjson::dom::array(value);
    // Only takes the first element; for an empty array the body never runs and tag stays unset.
    for (element first : elements) {
      tag = first;
      break;
    }
    if (!tag) return err(json_error::missing_field("kind"));
  } else {
    return err(json_error::invalid_type(value, "internally tagged enum HotkeyTrigger"));
  }
  auto name = json_read::read_tag(*tag);
  if (!name) return err(std::move(name).error());
  const RecordShape<HotkeyTrigger, 2>* shape = trigger_shape(*name, out);
  if (!shape) return err(json_error::unknown_variant(*name, {"keyboard", "mouse", "hid"}));
  if (is_object) return json_read::read_object(members, *shape, out);
  // The array is passed whole, not cut to a span as in the json reader, so the 1 accounts for the
  // tag in front. In ["hid","Pad",{...}] display is at index 1 and data at index 2.
  return json_read::read_elements(elements, 1, *shape, out);
}

ReadStatus read_value(const element& value, StructuredHotkeyBindingData& out) {
  // Also guards the conversion below, which throws for a value that is not an object.
  if (!value.is_object()) return err(json_error::invalid_type(value, BINDING_SHAPE.expected));
  return json_read::read_object(simdjson::dom::object(value), BINDING_SHAPE, out);
}

ReadStatus read_structured_binding_into(const element& value, StructuredHotkeyBindingData& out) {
  // One fixed message covers a payload that is no object or has no trigger; finer errors are left
  // to read_value. Only presence counts: {"trigger":null} passes this test.
  if (!value.is_object() || !json_read::last_member(simdjson::dom::object(value), "trigger")) {
    return err("invalid hotkey binding payload");
  }
  return read_value(value, out);
}

ReadStatus read_value(const json& value, StructuredHotkeyBindingData& out) {
  if (!value.is_object()) return err(json_error::invalid_type(value, BINDING_SHAPE.expected));
  return json_read::read_object(value.get_ref<const json::object_t&>(), BINDING_SHAPE, out);
}

ReadStatus read_structured_binding_into(const json& value, StructuredHotkeyBindingData& out) {
  // is_object must stay first, because get_ref throws on a type mismatch.
  if (!value.is_object() || !value.get_ref<const json::object_t&>().count(std::string_view("trigger"))) {
    return err("invalid hotkey binding payload");
  }
  return read_value(value, out);
}

// Fills a local, so the caller gets a complete binding or an error, not a partly filled struct.
Result<StructuredHotkeyBindingData> read_structured_binding(const json& value) {
  StructuredHotkeyBindingData out;
  ReadStatus status = read_structured_binding_into(value, out);
  if (!status) return err(std::move(status).error());
  return out;
}

// Skips the trigger test of read_structured_binding, so a missing trigger does not get the fixed
// payload message.
Result<StructuredHotkeyBindingData> read_binding(const json& value) {
  return read_whole<StructuredHotkeyBindingData>(value);
}
Result<HotkeyModifierData> read_hotkey_modifier(const json& value) { return read_whole<HotkeyModifierData>(value); }
Result<std::vector<HotkeyModifierData>> read_hotkey_modifiers(const json& value) {
  return read_whole<std::vector<HotkeyModifierData>>(value);
}
Result<HotkeyTrigger> read_hotkey_trigger(const json& value) { return read_whole<HotkeyTrigger>(value); }
Result<HidTriggerData> read_hid_trigger_data(const json& value) { return read_whole<HidTriggerData>(value); }

// Value forms.

json to_value(const HotkeyModifierData& modifier) {
  // nlohmann::json sorts object keys, so the order of these assignments does not show: a dump
  // starts with delay, while write_text starts with display.
  json out = json::object();
  out["display"] = json_text::string_value(modifier.display);
  out["scan_code"] = modifier.scan_code;
  out["virtual_key"] = modifier.virtual_key;
  out["flags"] = modifier.flags;
  out["delay"] = modifier.delay;
  out["device_id"] = json_text::optional_string_value(modifier.device_id);
  return out;
}

json modifiers_to_value(const std::vector<HotkeyModifierData>& modifiers) {
  // A default json is null, so starting from an array makes an empty list come out as [].
  json out = json::array();
  for (const auto& modifier : modifiers) out.push_back(to_value(modifier));
  return out;
}

json to_value(const HidTriggerData& hid) {
  json out = json::object();
  out["usage_page"] = hid.usage_page;
  out["usage"] = hid.usage;
  // Each byte becomes a number: 0x01, 0xFF gives [1,255]. raw_hex is copied from its own field,
  // not derived from these bytes.
  json bytes = json::array();
  for (uint8_t b : hid.raw_data) bytes.push_back(b);
  out["raw_data"] = std::move(bytes);
  out["raw_hex"] = json_text::string_value(hid.raw_hex);
  out["product_name"] = json_text::optional_string_value(hid.product_name);
  out["device_id"] = json_text::optional_string_value(hid.device_id);
  return out;
}

json to_value(const HotkeyTrigger& trigger) {
  json out = json::object();
  out["kind"] = trigger_kind_name(trigger.kind());
  out["display"] = json_text::string_value(trigger.display);
  if (const auto* keys = trigger.keys()) {
    json list = json::array();
    for (const auto& key : *keys) list.push_back(to_value(key));
    out["data"] = std::move(list);
  } else if (const auto* mouse = trigger.mouse()) {
    out["data"] = to_value(*mouse);
  } else {
    // Dereferenced without a test: once keys() and mouse() are null, the variant is taken to hold
    // HID data.
    out["data"] = to_value(*trigger.hid());
  }
  return out;
}

// Sets all five keys, including the three that are optional on reading, so the result passes the
// trigger test of read_structured_binding_into.
json binding_to_value(const StructuredHotkeyBindingData& binding) {
  json out = json::object();
  out["version"] = binding.version;
  out["display"] = json_text::string_value(binding.display);
  out["modifier_flags"] = binding.modifier_flags;
  out["modifiers"] = modifiers_to_value(binding.modifiers);
  out["trigger"] = to_value(binding.trigger);
  return out;
}

// Text forms.

void write_text(std::string& out, const HotkeyModifierData& modifier) {
  // Appends to out without clearing it, which lets a record be nested in a larger text. close must
  // be the last call.
  json_text::ObjectWriter(out)
      .string("display", modifier.display)
      .uint("scan_code", modifier.scan_code)
      .uint("virtual_key", modifier.virtual_key)
      .uint("flags", modifier.flags)
      .uint("delay", modifier.delay)
      .optional_string("device_id", modifier.device_id)
      .close();
}

void write_text(std::string& out, const HidTriggerData& hid) {
  // raw_data names append_uint as its element writer because its elements are plain bytes, not
  // records.
  json_text::ObjectWriter(out)
      .uint("usage_page", hid.usage_page)
      .uint("usage", hid.usage)
      .array("raw_data", hid.raw_data, json_text::append_uint)
      .string("raw_hex", hid.raw_hex)
      .optional_string("product_name", hid.product_name)
      .optional_string("device_id", hid.device_id)
      .close();
}

void write_text(std::string& out, const HotkeyTrigger& trigger) {
  // A named writer instead of one chain, because the call that adds data depends on the
  // alternative; close waits until a branch has added it.
  json_text::ObjectWriter object(out);
  object.string("kind", trigger_kind_name(trigger.kind())).string("display", trigger.display);
  if (const auto* keys = trigger.keys()) {
    object.array("data", *keys);
  } else if (const auto* mouse = trigger.mouse()) {
    object.record("data", *mouse);
  } else {
    object.record("data", *trigger.hid());
  }
  object.close();
}

void write_text(std::string& out, const StructuredHotkeyBindingData& binding) {
  // Call order is text order, so version comes first here, while a dump of binding_to_value is
  // sorted and ends with it.
  json_text::ObjectWriter(out)
      .uint("version", binding.version)
      .string("display", binding.display)
      .uint("modifier_flags", binding.modifier_flags)
      .array("modifiers", binding.modifiers)
      .record("trigger", binding.trigger)
      .close();
}

std::string to_text(const StructuredHotkeyBindingData& binding) {
  std::string out;
  write_text(out, binding);
  return out;
}

namespace fast {

// A simdjson element is a view into its parser's document, so the parser must stay alive and
// unused for other input during these calls.
Result<StructuredHotkeyBindingData> read_structured_binding(const element& value) {
  StructuredHotkeyBindingData out;
  ReadStatus status = read_structured_binding_into(value, out);
  if (!status) return err(std::move(status).error());
  return out;
}
Result<StructuredHotkeyBindingData> read_binding(const element& value) {
  return read_whole<StructuredHotkeyBindingData>(value);
}
Result<HotkeyModifierData> read_hotkey_modifier(const element& value) { return read_whole<HotkeyModifierData>(value); }
Result<std::vector<HotkeyModifierData>> read_hotkey_modifiers(const element& value) {
  return read_whole<std::vector<HotkeyModifierData>>(value);
}
Result<HotkeyTrigger> read_hotkey_trigger(const element& value) { return read_whole<HotkeyTrigger>(value); }
Result<HidTriggerData> read_hid_trigger_data(const element& value) { return read_whole<HidTriggerData>(value); }

}  // namespace fast

}  // namespace vornic::records
