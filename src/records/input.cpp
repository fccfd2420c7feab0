#include "records/input.h"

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

// Both data records are only ever reached through a tag (a step's or a trigger's `data`).
constexpr RecordShape<KeyEventData, 5> KEY_EVENT_SHAPE{"struct KeyEventData",
                                                       "struct KeyEventData with 5 elements",
                                                       3,
                                                       Surplus::InSequence,
                                                       {{
                                                           field<&KeyEventData::scan_code>("scan_code", REQUIRED),
                                                           field<&KeyEventData::virtual_key>("virtual_key", REQUIRED),
                                                           field<&KeyEventData::flags>("flags", REQUIRED),
                                                           field<&KeyEventData::delay>("delay", OPTIONAL),
                                                           field<&KeyEventData::device_id>("device_id", OPTIONAL),
                                                       }}};

constexpr RecordShape<MouseEventData, 6> MOUSE_EVENT_SHAPE{
    "struct MouseEventData",
    "struct MouseEventData with 6 elements",
    5,
    Surplus::InSequence,
    {{
        field<&MouseEventData::button_flags>("button_flags", REQUIRED),
        field<&MouseEventData::button_data>("button_data", REQUIRED),
        field<&MouseEventData::mouse_flags>("mouse_flags", REQUIRED),
        field<&MouseEventData::x>("x", REQUIRED),
        field<&MouseEventData::y>("y", REQUIRED),
        field<&MouseEventData::device_id>("device_id", OPTIONAL),
    }}};

constexpr json_read::Field<InputEvent> STEP_DELAY{
    "delay", [](const auto& v, InputEvent& e) { return read_value(v, e.delay); }, OPTIONAL};

constexpr RecordShape<InputEvent, 2> KEYBOARD_STEP_SHAPE{
    "",
    "struct variant InputEvent::Keyboard with 2 elements",
    1,
    Surplus::InSequence,
    {{
        {"data", [](const auto& v, InputEvent& e) { return read_value(v, std::get<KeyEventData>(e.data)); }, REQUIRED},
        STEP_DELAY,
    }}};

constexpr RecordShape<InputEvent, 2> MOUSE_STEP_SHAPE{
    "",
    "struct variant InputEvent::Mouse with 2 elements",
    1,
    Surplus::InSequence,
    {{
        {"data", [](const auto& v, InputEvent& e) { return read_value(v, std::get<MouseEventData>(e.data)); },
         REQUIRED},
        STEP_DELAY,
    }}};

// An HID step has no data: a `data` member is skipped like any undeclared one.
constexpr RecordShape<InputEvent, 1> HID_STEP_SHAPE{
    "", "struct variant InputEvent::Hid with 1 element", 0, Surplus::InSequence, {{STEP_DELAY}}};

template <class T, std::size_t N>
ReadStatus read_variant_fields(const json::object_t* members, std::span<const json> elements,
                               const RecordShape<T, N>& shape, T& out) {
  if (members) return json_read::read_object(*members, shape, out);
  return json_read::read_elements(elements, shape, out);
}

}  // namespace

const char* event_type_name(InputEventType type) {
  switch (type) {
    case InputEventType::Keyboard: return "Keyboard";
    case InputEventType::Mouse: return "Mouse";
    case InputEventType::Hid: return "Hid";
  }
  return "Hid";
}

ReadStatus read_value(const element& value, KeyEventData& out) {
  return json_read::read_record(value, KEY_EVENT_SHAPE, out);
}
ReadStatus read_value(const element& value, MouseEventData& out) {
  return json_read::read_record(value, MOUSE_EVENT_SHAPE, out);
}

ReadStatus read_value(const element& value, InputEvent& out) {
  // As below: the tag (the last one of that name) first, then the variant's fields.
  std::optional<element> tag;
  simdjson::dom::object members;
  simdjson::dom::array elements;
  const bool is_object = value.is_object();
  if (is_object) {
    members = simdjson::dom::object(value);
    tag = json_read::last_member(members, "event_type");
    if (!tag) return err(json_error::missing_field("event_type"));
  } else if (value.is_array()) {
    elements = simdjson::dom::array(value);
    for (element first : elements) {
      tag = first;
      break;
    }
    if (!tag) return err(json_error::missing_field("event_type"));
  } else {
    return err(json_error::invalid_type(value, "internally tagged enum InputEvent"));
  }
  auto name = json_read::read_tag(*tag);
  if (!name) return err(std::move(name).error());
  out.delay = 0;
  const auto fields = [&](const auto& shape) {
    return is_object ? json_read::read_object(members, shape, out) : json_read::read_elements(elements, 1, shape, out);
  };
  if (*name == "Keyboard") {
    out.data.emplace<KeyEventData>();
    return fields(KEYBOARD_STEP_SHAPE);
  }
  if (*name == "Mouse") {
    out.data.emplace<MouseEventData>();
    return fields(MOUSE_STEP_SHAPE);
  }
  if (*name == "Hid") {
    out.data.emplace<std::monostate>();
    return fields(HID_STEP_SHAPE);
  }
  return err(json_error::unknown_variant(*name, {"Keyboard", "Mouse", "Hid"}));
}

ReadStatus read_value(const json& value, KeyEventData& out) {
  return json_read::read_record(value, KEY_EVENT_SHAPE, out);
}

ReadStatus read_value(const json& value, MouseEventData& out) {
  return json_read::read_record(value, MOUSE_EVENT_SHAPE, out);
}

ReadStatus read_value(const json& value, InputEvent& out) {
  // The tag is found wherever it stands; the other members (or the elements after it) are
  // then read as the fields of the variant it names.
  const json* tag = nullptr;
  const json::object_t* members = nullptr;
  std::span<const json> elements;
  if (value.is_object()) {
    members = &value.get_ref<const json::object_t&>();
    auto it = members->find(std::string_view("event_type"));
    if (it == members->end()) return err(json_error::missing_field("event_type"));
    tag = &it->second;
  } else if (value.is_array()) {
    const auto& array = value.get_ref<const json::array_t&>();
    if (array.empty()) return err(json_error::missing_field("event_type"));
    tag = &array.front();
    elements = std::span<const json>(array.data() + 1, array.size() - 1);
  } else {
    return err(json_error::invalid_type(value, "internally tagged enum InputEvent"));
  }
  auto name = json_read::read_tag(*tag);
  if (!name) return err(std::move(name).error());
  out.delay = 0;
  if (*name == "Keyboard") {
    out.data.emplace<KeyEventData>();
    return read_variant_fields(members, elements, KEYBOARD_STEP_SHAPE, out);
  }
  if (*name == "Mouse") {
    out.data.emplace<MouseEventData>();
    return read_variant_fields(members, elements, MOUSE_STEP_SHAPE, out);
  }
  if (*name == "Hid") {
    out.data.emplace<std::monostate>();
    return read_variant_fields(members, elements, HID_STEP_SHAPE, out);
  }
  return err(json_error::unknown_variant(*name, {"Keyboard", "Mouse", "Hid"}));
}

Result<KeyEventData> read_key_event_data(const json& value) { return read_whole<KeyEventData>(value); }
Result<MouseEventData> read_mouse_event_data(const json& value) { return read_whole<MouseEventData>(value); }
Result<InputEvent> read_input_event(const json& value) { return read_whole<InputEvent>(value); }

void write_text(std::string& out, const KeyEventData& key) {
  json_text::ObjectWriter(out)
      .uint("scan_code", key.scan_code)
      .uint("virtual_key", key.virtual_key)
      .uint("flags", key.flags)
      .uint("delay", key.delay)
      .optional_string("device_id", key.device_id)
      .close();
}

void write_text(std::string& out, const MouseEventData& mouse) {
  json_text::ObjectWriter(out)
      .uint("button_flags", mouse.button_flags)
      .int_("button_data", mouse.button_data)
      .uint("mouse_flags", mouse.mouse_flags)
      .int_("x", mouse.x)
      .int_("y", mouse.y)
      .optional_string("device_id", mouse.device_id)
      .close();
}

void write_text(std::string& out, const InputEvent& step) {
  json_text::ObjectWriter object(out);
  object.string("event_type", event_type_name(step.event_type()));
  if (const KeyEventData* key = step.key()) {
    object.record("data", *key);
  } else if (const MouseEventData* mouse = step.mouse_data()) {
    object.record("data", *mouse);
  }  // an HID step has no data member
  object.uint("delay", step.delay).close();
}

namespace {

template <class T>
std::string text_of(const T& record) {
  std::string out;
  write_text(out, record);
  return out;
}

}  // namespace

std::string to_text(const KeyEventData& key) { return text_of(key); }
std::string to_text(const MouseEventData& mouse) { return text_of(mouse); }
std::string to_text(const InputEvent& step) { return text_of(step); }

json to_value(const KeyEventData& key) {
  json out = json::object();
  out["scan_code"] = key.scan_code;
  out["virtual_key"] = key.virtual_key;
  out["flags"] = key.flags;
  out["delay"] = key.delay;
  out["device_id"] = json_text::optional_string_value(key.device_id);
  return out;
}

json to_value(const MouseEventData& mouse) {
  json out = json::object();
  out["button_flags"] = mouse.button_flags;
  out["button_data"] = mouse.button_data;
  out["mouse_flags"] = mouse.mouse_flags;
  out["x"] = mouse.x;
  out["y"] = mouse.y;
  out["device_id"] = json_text::optional_string_value(mouse.device_id);
  return out;
}

namespace fast {

Result<KeyEventData> read_key_event_data(const element& value) { return read_whole<KeyEventData>(value); }
Result<MouseEventData> read_mouse_event_data(const element& value) { return read_whole<MouseEventData>(value); }
Result<InputEvent> read_input_event(const element& value) { return read_whole<InputEvent>(value); }

}  // namespace fast

}  // namespace vornic::records
