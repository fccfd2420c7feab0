#include "platform/x11/key_table.h"

#include <string_view>

#include "platform/keys.h"

namespace vornic::platform::x11 {

namespace {

struct Position {
  std::uint16_t scan = 0;
  bool extended = false;
  std::uint16_t vk = 0;  // for keys whose virtual key does not come from the layout
  bool layout = false;   // letters, digits, punctuation: the layout says
};

// Kernel key codes (the physical positions) to set-1 scan codes and position keys.
Position position_of(std::uint16_t kernel) {
  // 1-83 are the set-1 codes themselves.
  if (kernel >= 2 && kernel <= 13) return {kernel, false, 0, true};
  if (kernel >= 16 && kernel <= 27) return {kernel, false, 0, true};
  if (kernel >= 30 && kernel <= 41) return {kernel, false, 0, true};
  if (kernel == 43 || (kernel >= 44 && kernel <= 53)) return {kernel, false, 0, true};
  if (kernel >= 59 && kernel <= 68) return {kernel, false, static_cast<std::uint16_t>(VK_F1 + kernel - 59)};
  if (kernel >= 183 && kernel <= 193)
    return {static_cast<std::uint16_t>(0x64 + kernel - 183), false,
            static_cast<std::uint16_t>(VK_F1 + 12 + kernel - 183)};
  switch (kernel) {
    case 1: return {0x01, false, VK_ESCAPE};
    case 14: return {0x0E, false, VK_BACK};
    case 15: return {0x0F, false, VK_TAB};
    case 28: return {0x1C, false, VK_RETURN};
    case 29: return {0x1D, false, VK_LCONTROL};
    case 42: return {0x2A, false, VK_LSHIFT};
    case 54: return {0x36, false, VK_RSHIFT};
    case 55: return {0x37, false, VK_MULTIPLY};
    case 56: return {0x38, false, VK_LMENU};
    case 57: return {0x39, false, VK_SPACE};
    case 58: return {0x3A, false, VK_CAPITAL};
    case 69: return {0x45, true, VK_NUMLOCK};
    case 70: return {0x46, false, VK_SCROLL};
    case 71: return {0x47, false, VK_NUMPAD0 + 7};
    case 72: return {0x48, false, VK_NUMPAD0 + 8};
    case 73: return {0x49, false, VK_NUMPAD0 + 9};
    case 74: return {0x4A, false, VK_SUBTRACT};
    case 75: return {0x4B, false, VK_NUMPAD0 + 4};
    case 76: return {0x4C, false, VK_NUMPAD0 + 5};
    case 77: return {0x4D, false, VK_NUMPAD0 + 6};
    case 78: return {0x4E, false, VK_ADD};
    case 79: return {0x4F, false, VK_NUMPAD0 + 1};
    case 80: return {0x50, false, VK_NUMPAD0 + 2};
    case 81: return {0x51, false, VK_NUMPAD0 + 3};
    case 82: return {0x52, false, VK_NUMPAD0};
    case 83: return {0x53, false, VK_DECIMAL};
    case 86: return {0x56, false, 0, true};
    case 87: return {0x57, false, VK_F1 + 10};
    case 88: return {0x58, false, VK_F1 + 11};
    case 96: return {0x1C, true, VK_RETURN};
    case 97: return {0x1D, true, VK_RCONTROL};
    case 98: return {0x35, true, VK_DIVIDE};
    case 99: return {0x37, true, VK_SNAPSHOT};
    case 100: return {0x38, true, VK_RMENU};
    case 102: return {0x47, true, VK_HOME};
    case 103: return {0x48, true, VK_UP};
    case 104: return {0x49, true, VK_PRIOR};
    case 105: return {0x4B, true, VK_LEFT};
    case 106: return {0x4D, true, VK_RIGHT};
    case 107: return {0x4F, true, VK_END};
    case 108: return {0x50, true, VK_DOWN};
    case 109: return {0x51, true, VK_NEXT};
    case 110: return {0x52, true, VK_INSERT};
    case 111: return {0x53, true, VK_DELETE};
    case 113: return {0x20, true, VK_VOLUME_MUTE};
    case 114: return {0x2E, true, VK_VOLUME_DOWN};
    case 115: return {0x30, true, VK_VOLUME_UP};
    case 119: return {0x45, false, VK_PAUSE};
    case 125: return {0x5B, true, VK_LWIN};
    case 126: return {0x5C, true, VK_RWIN};
    case 127: return {0x5D, true, VK_APPS};
    case 142: return {0x5F, true, VK_SLEEP};
    case 158: return {0x6A, true, VK_BROWSER_BACK};
    case 163: return {0x19, true, VK_MEDIA_NEXT_TRACK};
    case 164: return {0x22, true, VK_MEDIA_PLAY_PAUSE};
    case 165: return {0x10, true, VK_MEDIA_PREV_TRACK};
    case 166: return {0x24, true, VK_MEDIA_STOP};
    case 172: return {0x32, true, VK_BROWSER_HOME};
    case 194: return {0x76, false, VK_F24};
    default: return {};
  }
}

// The US virtual keys of the character positions, for symbols that name none (letters of
// other alphabets, dead keys).
std::uint16_t us_vk(std::uint16_t scan) {
  static constexpr char kRow1[] = "1234567890";
  if (scan >= 0x02 && scan <= 0x0B) return static_cast<std::uint16_t>(kRow1[scan - 0x02]);
  static constexpr char kRow2[] = "QWERTYUIOP";
  if (scan >= 0x10 && scan <= 0x19) return static_cast<std::uint16_t>(kRow2[scan - 0x10]);
  static constexpr char kRow3[] = "ASDFGHJKL";
  if (scan >= 0x1E && scan <= 0x26) return static_cast<std::uint16_t>(kRow3[scan - 0x1E]);
  static constexpr char kRow4[] = "ZXCVBNM";
  if (scan >= 0x2C && scan <= 0x32) return static_cast<std::uint16_t>(kRow4[scan - 0x2C]);
  switch (scan) {
    case 0x0C: return VK_OEM_MINUS;
    case 0x0D: return VK_OEM_PLUS;
    case 0x1A: return VK_OEM_4;
    case 0x1B: return VK_OEM_6;
    case 0x27: return VK_OEM_1;
    case 0x28: return VK_OEM_7;
    case 0x29: return VK_OEM_3;
    case 0x2B: return VK_OEM_5;
    case 0x33: return VK_OEM_COMMA;
    case 0x34: return VK_OEM_PERIOD;
    case 0x35: return VK_OEM_2;
    case 0x56: return VK_OEM_102;
    default: return 0;
  }
}

// Whether the symbol is the unshifted character of the US key that vk_of_keysym names.
bool primary_of_vk(std::uint32_t keysym) {
  if (keysym < 0x20 || keysym > 0x7E) return false;
  const char c = static_cast<char>(keysym);
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kPrimary = ";=,-./`[\\]'";
  return kPrimary.find(c) != std::string_view::npos;
}

}  // namespace

std::uint16_t vk_of_keysym(std::uint32_t keysym) {
  if (keysym >= 'a' && keysym <= 'z') return static_cast<std::uint16_t>(keysym - 'a' + 'A');
  if (keysym >= 'A' && keysym <= 'Z') return static_cast<std::uint16_t>(keysym);
  if (keysym >= '0' && keysym <= '9') return static_cast<std::uint16_t>(keysym);
  switch (keysym) {
    case ';':
    case ':': return VK_OEM_1;
    case '=':
    case '+': return VK_OEM_PLUS;
    case ',':
    case '<': return VK_OEM_COMMA;
    case '-':
    case '_': return VK_OEM_MINUS;
    case '.':
    case '>': return VK_OEM_PERIOD;
    case '/':
    case '?': return VK_OEM_2;
    case '`':
    case '~': return VK_OEM_3;
    case '[':
    case '{': return VK_OEM_4;
    case '\\':
    case '|': return VK_OEM_5;
    case ']':
    case '}': return VK_OEM_6;
    case '\'':
    case '"': return VK_OEM_7;
    default: return 0;
  }
}

char32_t char_of_keysym(std::uint32_t keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return keysym;
  if ((keysym & 0xFF000000u) == 0x01000000u) return keysym & 0x00FFFFFFu;
  return 0;
}

std::uint8_t KeyTable::keycode_of_vk(std::uint16_t vk) const {
  switch (vk) {
    case VK_SHIFT: vk = VK_LSHIFT; break;
    case VK_CONTROL: vk = VK_LCONTROL; break;
    case VK_MENU: vk = VK_LMENU; break;
    default: break;
  }
  return vk > 0xFF ? 0 : by_vk_[vk];
}

KeyTable KeyTable::build(std::span<const std::array<std::uint32_t, 2>, 256> levels) {
  KeyTable t;
  // A layout key's claim on its virtual key: 2 when its first level is the key's own
  // character (',' for VK_OEM_COMMA), 1 when it is the shifted one ('<'), 0 for a US key.
  std::array<int, 256> claim{};
  for (int code = 8; code < 256; ++code) {
    const Position p = position_of(static_cast<std::uint16_t>(code - 8));
    if (p.scan == 0) continue;
    KeyInfo& k = t.keys_[code];
    k.scan = p.scan;
    k.extended = p.extended;
    k.plain = levels[code][0];
    k.shifted = levels[code][1];
    k.vk = p.vk;
    if (p.layout) {
      // The digit row keeps its digits whatever its first level types, as on the original.
      const bool digit_row = p.scan >= 0x02 && p.scan <= 0x0B;
      const std::uint16_t from_layout = vk_of_keysym(k.plain);
      k.vk = !digit_row && from_layout != 0 ? from_layout : us_vk(p.scan);
      if (!digit_row && from_layout != 0) claim[code] = primary_of_vk(k.plain) ? 2 : 1;
    }
  }
  // Two character keys naming one virtual key (pc105's '<' key and ',' both say
  // VK_OEM_COMMA): the one whose first level is the key's own character keeps it, the other
  // takes its position's US key, so that each key stays reachable by its virtual key.
  for (int code = 8; code < 256; ++code) {
    KeyInfo& k = t.keys_[code];
    if (claim[code] == 0) continue;
    for (int other = 8; other < 256; ++other) {
      if (other == code || t.keys_[other].vk != k.vk || claim[other] == 0) continue;
      if (claim[other] > claim[code] || (claim[other] == claim[code] && other < code)) {
        const std::uint16_t fallback = us_vk(k.scan);
        bool taken = false;
        for (int c = 8; c < 256; ++c) taken = taken || (c != code && t.keys_[c].vk == fallback);
        if (fallback != 0 && !taken) k.vk = fallback, claim[code] = 0;
        break;
      }
    }
  }
  // Lower key codes win where two keys share a virtual key or a position; for a virtual key,
  // a key whose layout names it wins over one that only has it from its US position.
  for (int code = 255; code >= 8; --code) {
    const KeyInfo& k = t.keys_[code];
    if (k.scan == 0) continue;
    std::uint8_t& by_vk = t.by_vk_[k.vk & 0xFF];
    if (by_vk == 0 || claim[code] >= claim[by_vk]) by_vk = static_cast<std::uint8_t>(code);
    (k.extended ? t.by_ext_scan_ : t.by_scan_)[k.scan & 0xFF] = static_cast<std::uint8_t>(code);
  }
  return t;
}

}  // namespace vornic::platform::x11
