// Single input events: one key transition, one mouse report, and one macro step.
// Plain values, copied freely between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace vornic::records {

// Key flags bits shared by every key record of the core.
inline constexpr uint32_t KEY_FLAG_EXTENDED = 0x01;
inline constexpr uint32_t KEY_FLAG_RELEASED = 0x80;

// One key transition.
struct KeyEventData {
  uint32_t scan_code = 0;
  uint16_t virtual_key = 0;
  uint32_t flags = 0;                    // bit 0 extended, bit 7 released; other bits carried as is
  uint64_t delay = 0;                    // milliseconds; carried, never waited on
  std::optional<std::string> device_id;  // raw-input device path, none when unknown

  bool operator==(const KeyEventData&) const = default;
};

// One raw mouse report.
struct MouseEventData {
  uint32_t button_flags = 0;  // RI_MOUSE_* transition bits, 0 for a pure movement
  int32_t button_data = 0;    // signed wheel delta when a wheel bit is set
  uint32_t mouse_flags = 0;   // bit 0 absolute, bit 1 virtual desktop
  int32_t x = 0;
  int32_t y = 0;
  std::optional<std::string> device_id;

  bool operator==(const MouseEventData&) const = default;
};

// The tag of a step; its order is the order of the alternatives of `InputEvent::data`.
enum class InputEventType { Keyboard = 0, Mouse = 1, Hid = 2 };

// One macro step or recorded event. An HID step carries no data (std::monostate).
struct InputEvent {
  std::variant<KeyEventData, MouseEventData, std::monostate> data;
  uint64_t delay = 0;  // milliseconds to wait before the step is played

  static InputEvent keyboard(KeyEventData key, uint64_t delay = 0) { return {std::move(key), delay}; }
  static InputEvent mouse(MouseEventData mouse, uint64_t delay = 0) { return {std::move(mouse), delay}; }
  static InputEvent hid(uint64_t delay = 0) { return {std::monostate{}, delay}; }

  InputEventType event_type() const { return static_cast<InputEventType>(data.index()); }
  const KeyEventData* key() const { return std::get_if<KeyEventData>(&data); }
  const MouseEventData* mouse_data() const { return std::get_if<MouseEventData>(&data); }

  bool operator==(const InputEvent&) const = default;
};

// "Keyboard", "Mouse" or "Hid".
const char* event_type_name(InputEventType type);

// Readers: from an already parsed JSON value, object or array form. The error is the
// reader's message text; the first bad member fails the whole record.
Result<KeyEventData> read_key_event_data(const nlohmann::json& value);
Result<MouseEventData> read_mouse_event_data(const nlohmann::json& value);
Result<InputEvent> read_input_event(const nlohmann::json& value);

// Compact JSON text writers, members in declared order, none written as null.
void write_text(std::string& out, const KeyEventData& key);
void write_text(std::string& out, const MouseEventData& mouse);
void write_text(std::string& out, const InputEvent& step);
std::string to_text(const KeyEventData& key);
std::string to_text(const MouseEventData& mouse);
std::string to_text(const InputEvent& step);  // the `recorded-event` payload

// JSON value writers (objects print their keys in ascending byte order).
nlohmann::json to_value(const KeyEventData& key);
nlohmann::json to_value(const MouseEventData& mouse);

}  // namespace vornic::records
