// The simulated keyboard layout: US English, with controls to give a key another name or
// another typed text (to reach the rarer paths: keys typing two UTF-16 units, dead keys,
// names holding unpaired surrogates).
#pragma once

#include <optional>
#include <string>

#include "platform/keyboard_layout.h"

namespace vornic::platform::sim {

class SimKeyboardLayout final : public platform::KeyboardLayout {
 public:
  std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type) override;
  std::int16_t vk_key_scan(char16_t ch) override;
  int get_key_name_text(std::int32_t lparam, std::span<char16_t> buffer) override;
  int to_unicode(std::uint32_t vk, std::uint32_t scan_code, std::span<const std::uint8_t, 256> key_state,
                 std::span<char16_t> buffer, std::uint32_t flags) override;

  // --- controls ---
  // Replaces the name of the key (scan code, extended); nullopt: the key has no name.
  void set_key_name(std::uint16_t scan, bool extended, std::optional<std::u16string> name);
  // Whatever the key state, to_unicode for `vk` writes `text` and returns `result`
  // (negative for a dead key).
  void set_key_text(std::uint16_t vk, int result, std::u16string text);
  void reset();
};

SimKeyboardLayout& keyboard_layout();

}  // namespace vornic::platform::sim
