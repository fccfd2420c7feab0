// Mouse-button combinations as Mouse.OnButton, OnDown and OnUp take them: modifier names
// joined by "+", the button last ("Ctrl+Shift+XButton1").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vornic::scripting::api {

// Raw-input button bits: each button's down bit, its up bit the next one.
inline constexpr std::uint32_t kLeftDown = 0x0001, kLeftUp = 0x0002;
inline constexpr std::uint32_t kRightDown = 0x0004, kRightUp = 0x0008;
inline constexpr std::uint32_t kMiddleDown = 0x0010, kMiddleUp = 0x0020;
inline constexpr std::uint32_t kX1Down = 0x0040, kX1Up = 0x0080;
inline constexpr std::uint32_t kX2Down = 0x0100, kX2Up = 0x0200;
inline constexpr std::uint32_t kWheel = 0x0400;
inline constexpr std::uint32_t kHorizontalWheel = 0x0800;

struct ParsedMouseCombo {
  std::uint32_t down_flag = 0;
  std::uint32_t up_flag = 0;
  std::uint16_t modifiers = 0;    // the layout of a key combination's modifier mask
  bool deprecated_alias = false;  // LeftClick, RightClick or MiddleClick

  bool operator==(const ParsedMouseCombo&) const = default;
};

// The combination, or the message to throw to the script.
using MouseComboResult = std::variant<ParsedMouseCombo, std::string>;
MouseComboResult parse_mouse_combo(std::string_view text);

}  // namespace vornic::scripting::api
