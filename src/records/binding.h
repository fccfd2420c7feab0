// Hotkey bindings: a trigger (key chord, mouse button or wheel direction, HID report) and
// the modifier keys that must be held with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "records/input.h"

namespace vornic::records {

// Bits of the 16-bit modifier mask (bits 12 to 15 have no meaning and are kept as read).
inline constexpr uint16_t MOD_CTRL = 0x001;
inline constexpr uint16_t MOD_SHIFT = 0x002;
inline constexpr uint16_t MOD_ALT = 0x004;
inline constexpr uint16_t MOD_WIN = 0x008;
inline constexpr uint16_t MOD_LCTRL = 0x010;
inline constexpr uint16_t MOD_RCTRL = 0x020;
inline constexpr uint16_t MOD_LSHIFT = 0x040;
inline constexpr uint16_t MOD_RSHIFT = 0x080;
inline constexpr uint16_t MOD_LALT = 0x100;
inline constexpr uint16_t MOD_RALT = 0x200;
inline constexpr uint16_t MOD_LWIN = 0x400;
inline constexpr uint16_t MOD_RWIN = 0x800;
// Each group: its either-side bit and both sided bits.
inline constexpr uint16_t MOD_GROUP_CTRL = 0x031;
inline constexpr uint16_t MOD_GROUP_SHIFT = 0x0C2;
inline constexpr uint16_t MOD_GROUP_ALT = 0x304;
inline constexpr uint16_t MOD_GROUP_WIN = 0xC08;

// One modifier key of a binding.
struct HotkeyModifierData {
  std::string display;  // e.g. "LCtrl" or "Ctrl"
  uint32_t scan_code = 0;
  uint16_t virtual_key = 0;
  uint32_t flags = 0;
  uint64_t delay = 0;
  std::optional<std::string> device_id;

  bool operator==(const HotkeyModifierData&) const = default;
};

// The HID report that fires a trigger.
struct HidTriggerData {
  uint16_t usage_page = 0;
  uint16_t usage = 0;
  std::vector<uint8_t> raw_data;
  std::string raw_hex;  // "0A FF 01": two upper-case hex digits per byte, single spaces
  std::optional<std::string> product_name;
  std::optional<std::string> device_id;

  bool operator==(const HidTriggerData&) const = default;
};

// The tag of a trigger; its order is the order of the alternatives of `HotkeyTrigger::data`.
enum class HotkeyTriggerKind { Keyboard = 0, Mouse = 1, Hid = 2 };

// What fires a binding: a chord (every listed key held together; may be empty, and then
// never matches), a mouse report, or an HID report.
struct HotkeyTrigger {
  std::string display;
  std::variant<std::vector<KeyEventData>, MouseEventData, HidTriggerData> data;

  HotkeyTriggerKind kind() const { return static_cast<HotkeyTriggerKind>(data.index()); }
  const std::vector<KeyEventData>* keys() const { return std::get_if<std::vector<KeyEventData>>(&data); }
  const MouseEventData* mouse() const { return std::get_if<MouseEventData>(&data); }
  const HidTriggerData* hid() const { return std::get_if<HidTriggerData>(&data); }

  bool operator==(const HotkeyTrigger&) const = default;
};

// "keyboard", "mouse" or "hid".
const char* trigger_kind_name(HotkeyTriggerKind kind);

// One hotkey binding.
struct StructuredHotkeyBindingData {
  uint8_t version = 1;  // carried, never compared
  std::string display;
  uint16_t modifier_flags = 0;
  std::vector<HotkeyModifierData> modifiers;
  HotkeyTrigger trigger;

  bool operator==(const StructuredHotkeyBindingData&) const = default;
};

// A mapping's `key`: only a JSON object with a `trigger` member is a binding; anything else
// (key-combination text included) fails with "invalid hotkey binding payload". A structured
// object that does not read fails with the reader's own message.
Result<StructuredHotkeyBindingData> read_structured_binding(const nlohmann::json& value);

// Value readers (a binding only as an object; the others also as arrays of their fields).
Result<StructuredHotkeyBindingData> read_binding(const nlohmann::json& value);
Result<HotkeyModifierData> read_hotkey_modifier(const nlohmann::json& value);
Result<std::vector<HotkeyModifierData>> read_hotkey_modifiers(const nlohmann::json& value);
Result<HotkeyTrigger> read_hotkey_trigger(const nlohmann::json& value);
Result<HidTriggerData> read_hid_trigger_data(const nlohmann::json& value);

// JSON value forms: every member present, none as null; objects print keys in ascending order.
nlohmann::json binding_to_value(const StructuredHotkeyBindingData& binding);
nlohmann::json to_value(const HotkeyModifierData& modifier);
nlohmann::json modifiers_to_value(const std::vector<HotkeyModifierData>& modifiers);  // array
nlohmann::json to_value(const HotkeyTrigger& trigger);
nlohmann::json to_value(const HidTriggerData& hid);

// Compact JSON text, members in declared order, none written as null.
void write_text(std::string& out, const StructuredHotkeyBindingData& binding);
void write_text(std::string& out, const HotkeyModifierData& modifier);
void write_text(std::string& out, const HotkeyTrigger& trigger);
void write_text(std::string& out, const HidTriggerData& hid);
std::string to_text(const StructuredHotkeyBindingData& binding);

}  // namespace vornic::records
