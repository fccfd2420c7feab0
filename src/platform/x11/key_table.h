// The keyboard as the core knows it, built from the X server's keymap: every X key code
// with its virtual key, its PC set-1 scan code and whether that code is an extended one.
// An X key code minus 8 is the kernel's key code, which fixes the physical position and so
// the scan code; keys that type letters, digits or punctuation take their virtual key from
// the layout (the symbol of their first level), the rest from their position.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vornic::platform::x11 {

struct KeyInfo {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;  // without the E0 prefix
  bool extended = false;
  std::uint32_t plain = 0;    // symbol of the first level (an X keysym), 0 for none
  std::uint32_t shifted = 0;  // symbol of the second level
};

class KeyTable {
 public:
  // `levels` holds, for each key code from 0 to 255, the symbols of its first two levels in
  // the current group (0 where the key has none).
  static KeyTable build(std::span<const std::array<std::uint32_t, 2>, 256> levels);

  const KeyInfo& at(std::uint8_t keycode) const { return keys_[keycode]; }
  // 0 when no key has that virtual key; the either-side modifiers give their left key.
  std::uint8_t keycode_of_vk(std::uint16_t vk) const;
  std::uint8_t keycode_of_scan(std::uint16_t scan, bool extended) const {
    return (extended ? by_ext_scan_ : by_scan_)[scan & 0xFF];
  }

 private:
  std::array<KeyInfo, 256> keys_{};
  std::array<std::uint8_t, 256> by_vk_{};
  std::array<std::uint8_t, 256> by_scan_{};
  std::array<std::uint8_t, 256> by_ext_scan_{};
};

// The virtual key a layout symbol gives a character key; 0 for a symbol that names none.
std::uint16_t vk_of_keysym(std::uint32_t keysym);
// The character a symbol types (Latin-1 and Unicode symbols), 0 for none.
char32_t char_of_keysym(std::uint32_t keysym);

}  // namespace vornic::platform::x11
