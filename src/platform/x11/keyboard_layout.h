// The keyboard layout service on X11: virtual keys, scan codes and typed characters from
// the server's current layout. Names of keys that type a character are that character, as
// the layout shows it; the other keys keep the names of their position.
#pragma once

#include "platform/keyboard_layout.h"
#include "platform/x11/input.h"

namespace vornic::platform::x11 {

class X11KeyboardLayout final : public platform::KeyboardLayout {
 public:
  // `names` answers for the keys without a character (the position names).
  X11KeyboardLayout(X11Input& input, platform::KeyboardLayout& names) : input_(input), names_(names) {}

  std::uint32_t map_virtual_key(std::uint32_t code, std::uint32_t map_type) override;
  std::int16_t vk_key_scan(char16_t ch) override;
  int get_key_name_text(std::int32_t lparam, std::span<char16_t> buffer) override;
  int to_unicode(std::uint32_t vk, std::uint32_t scan_code, std::span<const std::uint8_t, 256> key_state,
                 std::span<char16_t> buffer, std::uint32_t flags) override;

 private:
  X11Input& input_;
  platform::KeyboardLayout& names_;
};

}  // namespace vornic::platform::x11
