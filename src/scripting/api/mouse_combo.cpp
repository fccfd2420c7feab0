/*
 * Turns text such as "Ctrl+Shift+XButton1" into button flags and a modifier mask, or into a
 * message for the script. The text is cut at each "+", each piece is trimmed and lower-cased, and
 * two tables are searched: the last piece must be a button, those before it modifiers. The first
 * unknown piece ends the parse with a message quoting it as written. The example gives modifiers
 * 0x003, down flag 0x0040 and up flag 0x0080.
 */
#include "scripting/api/mouse_combo.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "base/ascii.h"

namespace vornic::scripting::api {

namespace {

// Names must be lower case to be found, and no entry may have bit 0, which the lookup reads as
// "not found".
struct ModifierName {
  std::string_view name;
  std::uint16_t bit;
};
// A sided name has a bit of its own: "LCtrl" sets 0x010 and not the 0x001 of "Ctrl".
constexpr std::array<ModifierName, 17> kModifiers{{
    {"ctrl", 0x001},
    {"control", 0x001},
    {"shift", 0x002},
    {"alt", 0x004},
    {"win", 0x008},
    {"meta", 0x008},
    {"super", 0x008},
    {"lctrl", 0x010},
    {"lcontrol", 0x010},
    {"rctrl", 0x020},
    {"rcontrol", 0x020},
    {"lshift", 0x040},
    {"rshift", 0x080},
    {"lalt", 0x100},
    {"ralt", 0x200},
    {"lwin", 0x400},
    {"rwin", 0x800},
}};

// Holds only the down bit; the parser derives the up bit from it.
struct ButtonName {
  std::string_view name;
  std::uint32_t down;
  bool deprecated;
};
constexpr std::array<ButtonName, 13> kButtons{{
    {"lbutton", kLeftDown, false},
    {"leftbutton", kLeftDown, false},
    {"rbutton", kRightDown, false},
    {"rightbutton", kRightDown, false},
    {"mbutton", kMiddleDown, false},
    {"middlebutton", kMiddleDown, false},
    {"xbutton1", kX1Down, false},
    {"mouse4", kX1Down, false},
    {"xbutton2", kX2Down, false},
    {"mouse5", kX2Down, false},
    {"leftclick", kLeftDown, true},
    {"rightclick", kRightDown, true},
    {"middleclick", kMiddleDown, true},
}};

// White space as Unicode counts it, read from UTF-8.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length in bytes; a stray byte counts as itself.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, which keeps the loop below
  // in bounds.
  if (i + n > s.size()) n = 1;
  if (n == 1) return {b, 1};
  // Keeps the payload bits of the lead byte. For C2 A0, n is 2, C2 & 1F is 2, and 2 << 6 | 20
  // gives A0, the no-break space.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [c, n] = decode_at(s, begin);
    if (!is_space(c)) break;
    begin += n;
  }
  std::size_t end = begin, last_end = begin;
  // Scans forward, since code points are decoded from their first byte, and remembers where the
  // last one that is not a space ended.
  while (end < s.size()) {
    auto [c, n] = decode_at(s, end);
    end += n;
    if (!is_space(c)) last_end = end;
  }
  return s.substr(begin, last_end - begin);
}

}  // namespace

MouseComboResult parse_mouse_combo(std::string_view text) {
  if (trim_white_space(text).empty()) return std::string("Empty mouse combo");

  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    pieces.push_back(
        trim_white_space(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  ParsedMouseCombo out;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string lower = ascii_lower(pieces[i]);
    std::uint16_t bit = 0;
    for (const auto& m : kModifiers)
      if (m.name == lower) bit = m.bit;
    if (bit == 0) return fmt::format("Unknown modifier: {}", pieces[i]);
    // Repeated modifiers and synonyms merge: "Ctrl+Control" gives 0x001.
    out.modifiers |= bit;
  }

  const std::string button = ascii_lower(pieces.back());
  for (const auto& b : kButtons) {
    if (b.name != button) continue;
    out.down_flag = b.down;
    out.up_flag = b.down << 1;
    out.deprecated_alias = b.deprecated;
    return out;
  }
  return fmt::format("Unknown mouse button: {}. Use LButton, RButton, MButton, XButton1, or XButton2.", pieces.back());
}

}  // namespace vornic::scripting::api
