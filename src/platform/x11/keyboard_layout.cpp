/*
 * Looks keys up in the X input's key table and answers with their virtual key, scan code,
 * character or name. Each method fetches the table once and uses that one for every lookup in the
 * call. Lookups yield an X key code, where 0 means no key. A scan code, name or typed text that
 * finds no key goes to the inner layout, while a character lookup answers 0 or -1 by itself.
 */
#include "platform/x11/keyboard_layout.h"

#include <algorithm>
#include <cwctype>

namespace vornic::platform::x11 {

namespace {

// UTF-16 units of one character into `buffer`, NUL-terminated when room is left.
int write_char(char32_t c, std::span<char16_t> buffer) {
  char16_t units[2];
  int n = 0;
  if (c >= 0x10000) {
    // Splits the 20 bits above 0x10000 into a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D
    // and 0xDE00.
    const char32_t v = c - 0x10000;
    units[0] = static_cast<char16_t>(0xD800 + (v >> 10));
    units[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<char16_t>(c);
    n = 1;
  }
  if (buffer.empty()) return 0;
  const int room = static_cast<int>(buffer.size());
  const int written = std::min(n, room);
  std::copy(units, units + written, buffer.begin());
  // A buffer that is filled exactly gets no terminator, so callers must go by the returned count.
  if (written < room) buffer[static_cast<std::size_t>(written)] = 0;
  return written;
}

// Which letters outside ASCII change depends on the process's C locale.
char32_t upper(char32_t c) { return static_cast<char32_t>(std::towupper(static_cast<wint_t>(c))); }

}  // namespace

std::uint32_t X11KeyboardLayout::map_virtual_key(std::uint32_t code, std::uint32_t map_type) {
  auto t = input_.key_table();
  switch (map_type) {
    case MAPVK_VK_TO_VSC:
    case MAPVK_VK_TO_VSC_EX: {
      const std::uint8_t kc = t->keycode_of_vk(static_cast<std::uint16_t>(code));
      if (kc == 0) return names_.map_virtual_key(code, map_type);
      const KeyInfo& k = t->at(kc);
      // Only the EX form carries the prefix: right Control gives 0xE01D there and 0x1D otherwise.
      return map_type == MAPVK_VK_TO_VSC_EX && k.extended ? 0xE000u | k.scan : k.scan;
    }
    case MAPVK_VSC_TO_VK:
    case MAPVK_VSC_TO_VK_EX: {
      // The prefix picks the table: 0xE01D searches the extended codes, 0x1D the plain ones.
      const bool ext = (code & 0xFF00) == 0xE000;
      const std::uint8_t kc = t->keycode_of_scan(static_cast<std::uint16_t>(code & 0xFF), ext);
      if (kc == 0) return names_.map_virtual_key(code, map_type);
      const std::uint16_t vk = t->at(kc).vk;
      return map_type == MAPVK_VSC_TO_VK ? generic_vk(vk) : vk;
    }
    case MAPVK_VK_TO_CHAR: {
      const std::uint8_t kc = t->keycode_of_vk(static_cast<std::uint16_t>(code));
      if (kc == 0) return 0;
      return static_cast<std::uint32_t>(upper(char_of_keysym(t->at(kc).plain)));
    }
    default: return 0;
  }
}

// The low byte of the answer is the virtual key, and 0x100 says Shift is needed. On a US layout
// 'a' gives 0x41 and '!' gives 0x131.
std::int16_t X11KeyboardLayout::vk_key_scan(char16_t ch) {
  // The keys of the control characters a text holds, which type no symbol of their own.
  switch (ch) {
    case u'\r':
    case u'\n': return VK_RETURN;
    case u'\t': return VK_TAB;
    case u'\b': return VK_BACK;
    default: break;
  }
  auto t = input_.key_table();
  // Only a key that its virtual key presses again. One that nobody holds down comes first;
  // a held one is still the character's key (a key combination names it), and typing
  // sends a held key's character the Unicode way instead (type_text asks the key state).
  auto usable = [&](int c, bool free_only) {
    const KeyInfo& k = t->at(static_cast<std::uint8_t>(c));
    // Two keys can share a virtual key, but the table maps it back to just one of them; the other
    // fails this round trip and is passed over.
    return k.vk != 0 && t->keycode_of_vk(k.vk) == c && (!free_only || !input_.key_held(static_cast<std::uint8_t>(c)));
  };
  // A free key that needs Shift is taken before a held key that does not, since both levels are
  // searched before held keys are allowed.
  for (bool free_only : {true, false}) {
    for (int c = 8; c < 256; ++c) {
      const KeyInfo& k = t->at(static_cast<std::uint8_t>(c));
      if (char_of_keysym(k.plain) == ch && usable(c, free_only)) return static_cast<std::int16_t>(k.vk);
    }
    for (int c = 8; c < 256; ++c) {
      const KeyInfo& k = t->at(static_cast<std::uint8_t>(c));
      if (char_of_keysym(k.shifted) == ch && usable(c, free_only)) return static_cast<std::int16_t>(0x100 | k.vk);
    }
  }
  return -1;
}

int X11KeyboardLayout::get_key_name_text(std::int32_t lparam, std::span<char16_t> buffer) {
  const auto bits = static_cast<std::uint32_t>(lparam);
  // Bits 16 to 23 hold the scan code: 0x001E0000 is scan 0x1E, which a US layout names A.
  const auto scan = static_cast<std::uint16_t>((bits >> 16) & 0xFF);
  const bool ext = (bits & KEYNAME_EXTENDED_BIT) != 0;
  auto t = input_.key_table();
  if (const std::uint8_t kc = t->keycode_of_scan(scan, ext); kc != 0) {
    const KeyInfo& k = t->at(kc);
    const char32_t c = char_of_keysym(k.plain);
    // Keys that type a visible character are named by it; space and the keypad keep their names.
    const bool keypad = k.vk >= VK_NUMPAD0 && k.vk <= VK_DIVIDE;
    if (c > 0x20 && c != 0x7F && !keypad) return write_char(upper(c), buffer);
  }
  return names_.get_key_name_text(lparam, buffer);
}

int X11KeyboardLayout::to_unicode(std::uint32_t vk, std::uint32_t scan_code,
                                  std::span<const std::uint8_t, 256> key_state, std::span<char16_t> buffer,
                                  std::uint32_t flags) {
  auto t = input_.key_table();
  std::uint8_t kc = t->keycode_of_vk(static_cast<std::uint16_t>(vk));
  // The scan code is a second chance, for a virtual key that no key in the table has.
  if (kc == 0) kc = t->keycode_of_scan(static_cast<std::uint16_t>(scan_code & 0xFF), (scan_code & 0xFF00) == 0xE000);
  if (kc == 0) return names_.to_unicode(vk, scan_code, key_state, buffer, flags);
  const KeyInfo& k = t->at(kc);
  // Bit 0x80 means held down; with Control or Alt held the key types nothing.
  if ((key_state[VK_CONTROL] & 0x80) || (key_state[VK_MENU] & 0x80)) return 0;
  bool shift = (key_state[VK_SHIFT] & 0x80) != 0;
  char32_t plain = char_of_keysym(k.plain);
  const bool letter = upper(plain) != plain;
  // Caps Lock (toggle bit 0x01) reverses Shift for letters alone: with it on, 'a' types 'A', Shift
  // and 'a' type 'a', and '1' stays '1'.
  if (letter && (key_state[VK_CAPITAL] & 0x01)) shift = !shift;
  const char32_t c = shift ? char_of_keysym(k.shifted) : plain;
  // The symbols of Enter, Tab and Backspace lie outside the ranges char_of_keysym converts, so
  // their control characters are supplied here.
  if (c == 0)
    return vk == VK_RETURN ? write_char(U'\r', buffer)
           : vk == VK_TAB  ? write_char(U'\t', buffer)
           : vk == VK_BACK ? write_char(U'\b', buffer)
                           : 0;
  return write_char(c, buffer);
}

}  // namespace vornic::platform::x11
