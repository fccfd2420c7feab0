// The keyboard layout service: translations between virtual keys, scan codes, key names
// and typed characters, for the layout of the calling thread.
#pragma once

#include <cstdint>
#include <span>

#include "platform/keys.h"
#include "platform/types.h"

namespace vornic::platform {

// map_virtual_key translations.
inline constexpr std::uint32_t MAPVK_VK_TO_VSC = 0;     // scan code without the E0 prefix
inline constexpr std::uint32_t MAPVK_VSC_TO_VK = 1;     // generic VK_SHIFT/VK_CONTROL/VK_MENU
inline constexpr std::uint32_t MAPVK_VK_TO_CHAR = 2;    // unshifted character, 0 if none
inline constexpr std::uint32_t MAPVK_VSC_TO_VK_EX = 3;  // side-specific; 0xE0xx = extended
inline constexpr std::uint32_t MAPVK_VK_TO_VSC_EX = 4;  // 0xE0xx for extended keys

// Key-name lParam bits: scan code in bits 16-23, extended in bit 24, and bit 25 asks for
// one name for the left and the right key of a pair.
inline constexpr std::uint32_t KEYNAME_EXTENDED_BIT = 1u << 24;
inline constexpr std::uint32_t KEYNAME_DONT_CARE_BIT = 1u << 25;

// to_unicode flags: bit 2 leaves the keyboard (dead-key) state unchanged.
inline constexpr std::uint32_t TOUNICODE_NO_STATE_CHANGE = 0x4;

class KeyboardLayout {
 public:
  virtual ~KeyboardLayout() = default;

  // 0 when there is no translation.
  virtual std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type) = 0;
  // Low byte: virtual key; high byte: shift state (1 Shift, 2 Ctrl, 4 Alt); -1 if no key
  // types the character.
  virtual std::int16_t vk_key_scan(char16_t ch) = 0;
  // Writes the key's name (NUL-terminated, truncated to fit) and returns its length in
  // UTF-16 units; 0 when the key has no name.
  virtual int get_key_name_text(std::int32_t lparam, std::span<char16_t> buffer) = 0;
  // The text the key types in the given 256-byte key state: the number of UTF-16 units
  // written, 0 for no character, negative for a dead key.
  virtual int to_unicode(std::uint32_t vk, std::uint32_t scan_code, std::span<const std::uint8_t, 256> key_state,
                         std::span<char16_t> buffer, std::uint32_t flags) = 0;
};

KeyboardLayout& keyboard_layout();
void set_keyboard_layout_backend(KeyboardLayout* backend);

}  // namespace vornic::platform
