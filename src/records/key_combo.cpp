#include "records/key_combo.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/utf8.h"

namespace vornic::records {
namespace {

constexpr KeyNameEntry kModifierNames[] = {
    {"ctrl", MOD_CTRL},      {"control", MOD_CTRL}, {"shift", MOD_SHIFT},    {"alt", MOD_ALT},
    {"win", MOD_WIN},        {"meta", MOD_WIN},     {"super", MOD_WIN},      {"lctrl", MOD_LCTRL},
    {"lcontrol", MOD_LCTRL}, {"rctrl", MOD_RCTRL},  {"rcontrol", MOD_RCTRL}, {"lshift", MOD_LSHIFT},
    {"rshift", MOD_RSHIFT},  {"lalt", MOD_LALT},    {"ralt", MOD_RALT},      {"lwin", MOD_LWIN},
    {"rwin", MOD_RWIN},
};

// Letters, digits and punctuation have no names: a single character goes to the layout.
constexpr KeyNameEntry kKeyNames[] = {
    {"ctrlbreak", 0x03},
    {"bs", 0x08},
    {"backspace", 0x08},
    {"tab", 0x09},
    {"enter", 0x0D},
    {"return", 0x0D},
    {"numenter", 0x0D},
    {"numpadenter", 0x0D},
    {"shift", 0x10},
    {"ctrl", 0x11},
    {"control", 0x11},
    {"alt", 0x12},
    {"pause", 0x13},
    {"break", 0x13},
    {"caps", 0x14},
    {"capslock", 0x14},
    {"esc", 0x1B},
    {"escape", 0x1B},
    {"space", 0x20},
    {"pgup", 0x21},
    {"pageup", 0x21},
    {"pgdn", 0x22},
    {"pgdown", 0x22},
    {"pagedown", 0x22},
    {"end", 0x23},
    {"home", 0x24},
    {"left", 0x25},
    {"up", 0x26},
    {"right", 0x27},
    {"down", 0x28},
    {"prtsc", 0x2C},
    {"prtscr", 0x2C},
    {"printscreen", 0x2C},
    {"ins", 0x2D},
    {"insert", 0x2D},
    {"del", 0x2E},
    {"delete", 0x2E},
    {"win", 0x5B},
    {"lwin", 0x5B},
    {"meta", 0x5B},
    {"super", 0x5B},
    {"rwin", 0x5C},
    {"apps", 0x5D},
    {"menu", 0x5D},
    {"appskey", 0x5D},
    {"sleep", 0x5F},
    {"num0", 0x60},
    {"num1", 0x61},
    {"num2", 0x62},
    {"num3", 0x63},
    {"num4", 0x64},
    {"num5", 0x65},
    {"num6", 0x66},
    {"num7", 0x67},
    {"num8", 0x68},
    {"num9", 0x69},
    {"numpad0", 0x60},
    {"numpad1", 0x61},
    {"numpad2", 0x62},
    {"numpad3", 0x63},
    {"numpad4", 0x64},
    {"numpad5", 0x65},
    {"numpad6", 0x66},
    {"numpad7", 0x67},
    {"numpad8", 0x68},
    {"numpad9", 0x69},
    {"nummul", 0x6A},
    {"numpadmul", 0x6A},
    {"numpadmult", 0x6A},
    {"nummultiply", 0x6A},
    {"numadd", 0x6B},
    {"numpadadd", 0x6B},
    {"numpadplus", 0x6B},
    {"numsub", 0x6D},
    {"numpadsub", 0x6D},
    {"numpadminus", 0x6D},
    {"numdec", 0x6E},
    {"numpaddec", 0x6E},
    {"numpaddot", 0x6E},
    {"numdiv", 0x6F},
    {"numpaddiv", 0x6F},
    {"numpadslash", 0x6F},
    {"f1", 0x70},
    {"f2", 0x71},
    {"f3", 0x72},
    {"f4", 0x73},
    {"f5", 0x74},
    {"f6", 0x75},
    {"f7", 0x76},
    {"f8", 0x77},
    {"f9", 0x78},
    {"f10", 0x79},
    {"f11", 0x7A},
    {"f12", 0x7B},
    {"f13", 0x7C},
    {"f14", 0x7D},
    {"f15", 0x7E},
    {"f16", 0x7F},
    {"f17", 0x80},
    {"f18", 0x81},
    {"f19", 0x82},
    {"f20", 0x83},
    {"f21", 0x84},
    {"f22", 0x85},
    {"f23", 0x86},
    {"f24", 0x87},
    {"numlock", 0x90},
    {"scroll", 0x91},
    {"scrolllock", 0x91},
    {"lshift", 0xA0},
    {"rshift", 0xA1},
    {"lctrl", 0xA2},
    {"lcontrol", 0xA2},
    {"rctrl", 0xA3},
    {"rcontrol", 0xA3},
    {"lalt", 0xA4},
    {"ralt", 0xA5},
    {"browserback", 0xA6},
    {"browserforward", 0xA7},
    {"browserrefresh", 0xA8},
    {"browserstop", 0xA9},
    {"browsersearch", 0xAA},
    {"browserfavorites", 0xAB},
    {"browserhome", 0xAC},
    {"mute", 0xAD},
    {"volumemute", 0xAD},
    {"voldown", 0xAE},
    {"volumedown", 0xAE},
    {"volup", 0xAF},
    {"volumeup", 0xAF},
    {"medianext", 0xB0},
    {"nexttrack", 0xB0},
    {"medianexttrack", 0xB0},
    {"mediaprev", 0xB1},
    {"prevtrack", 0xB1},
    {"mediaprevtrack", 0xB1},
    {"mediastop", 0xB2},
    {"playpause", 0xB3},
    {"mediaplaypause", 0xB3},
};

std::optional<uint16_t> find_name(std::span<const KeyNameEntry> table, std::string_view name) {
  for (const KeyNameEntry& e : table) {
    if (e.name == name) return e.vk;
  }
  return std::nullopt;
}

// White_Space characters of Unicode.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t decode(std::string_view s, std::size_t at, std::size_t len) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[at + i])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Trims Unicode white space from both ends. Bytes that are not UTF-8 count as text.
std::string_view trim(std::string_view s) {
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = utf8::sequence_length(s, i);
    bool space = false;
    if (len == 0) {
      len = utf8::invalid_run_length(s, i);
    } else {
      space = is_unicode_space(decode(s, i, len));
    }
    if (!space) {
      if (first == std::string_view::npos) first = i;
      last_end = i + len;
    }
    i += len;
  }
  if (first == std::string_view::npos) return {};
  return s.substr(first, last_end - first);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The digits after "VK_": an optional single '+', then hex digits only; at most 0xFFFF
// (leading zeros do not count).
std::optional<uint16_t> parse_vk_hex(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + d;
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

Result<KeyCombo> resolve_key(std::string_view piece, const KeyLayoutQueries& layout) {
  KeyCombo combo;
  if (auto vk = find_name(kKeyNames, ascii_lower(piece))) {
    combo.vk = *vk;
  } else if (piece.size() >= 3 && piece.substr(0, 3) == "VK_") {
    auto hex = parse_vk_hex(piece.substr(3));
    if (!hex) return err(fmt::format("Invalid VK hex: {}", piece));
    combo.vk = *hex;
  } else if (piece.size() == 1 && static_cast<unsigned char>(piece[0]) < 0x80) {
    char c = piece[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    int16_t scan = layout.vk_for_char(static_cast<char16_t>(c));
    if (scan == -1) return err(fmt::format("Unknown key: {}", piece));
    // The shift state in the high byte is ignored: no modifier is implied.
    combo.vk = static_cast<uint16_t>(static_cast<uint16_t>(scan) & 0xFF);
    combo.scan_code = layout.scan_code_for_vk(combo.vk);
    combo.extended = false;
    return combo;
  } else {
    return err(fmt::format("Unknown key: {}", piece));
  }
  ScanAndExtended se = vk_scan_and_extended(combo.vk, layout);
  combo.scan_code = se.scan_code;
  combo.extended = se.extended;
  return combo;
}

struct ModifierChoice {
  uint16_t bit;
  const char* display;
  uint16_t virtual_key;
  uint32_t flags;
};

// Per group, in group order, the bit that wins (left, then right, then either side).
constexpr std::array<std::array<ModifierChoice, 3>, 4> kBindingModifiers = {{
    {{{MOD_LCTRL, "LCtrl", 162, 0}, {MOD_RCTRL, "RCtrl", 163, 1}, {MOD_CTRL, "Ctrl", 17, 0}}},
    {{{MOD_LSHIFT, "LShift", 160, 0}, {MOD_RSHIFT, "RShift", 161, 0}, {MOD_SHIFT, "Shift", 16, 0}}},
    {{{MOD_LALT, "LAlt", 164, 0}, {MOD_RALT, "RAlt", 165, 1}, {MOD_ALT, "Alt", 18, 0}}},
    {{{MOD_LWIN, "LWin", 91, 1}, {MOD_RWIN, "RWin", 92, 1}, {MOD_WIN, "Win", 91, 1}}},
}};

}  // namespace

std::span<const KeyNameEntry> key_name_table() { return kKeyNames; }
std::span<const KeyNameEntry> modifier_name_table() { return kModifierNames; }
std::optional<uint16_t> vk_for_key_name(std::string_view lower_name) { return find_name(kKeyNames, lower_name); }
std::optional<uint16_t> modifier_bit_for_name(std::string_view lower_name) {
  return find_name(kModifierNames, lower_name);
}

bool is_extended_vk(uint16_t vk) {
  return (vk >= 33 && vk <= 40) || (vk >= 44 && vk <= 46) || (vk >= 91 && vk <= 93) || vk == 111 || vk == 163 ||
         vk == 165;
}

ScanAndExtended vk_scan_and_extended(uint16_t vk, const KeyLayoutQueries& layout) {
  return {layout.scan_code_for_vk(vk), is_extended_vk(vk)};
}

Result<KeyCombo> parse_key_combo(std::string_view text, const KeyLayoutQueries& layout) {
  uint16_t modifiers = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view piece =
        trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) {
      auto key = resolve_key(piece, layout);
      if (!key.ok()) return key;
      key->modifiers = modifiers;
      return key;
    }
    auto bit = find_name(kModifierNames, ascii_lower(piece));
    if (!bit) return err(fmt::format("Unknown modifier: {}", piece));
    modifiers |= *bit;
    start = plus + 1;
  }
}

std::optional<StructuredHotkeyBindingData> binding_from_combo_text(std::string_view text,
                                                                   const KeyLayoutQueries& layout) {
  auto combo = parse_key_combo(text, layout);
  if (!combo.ok()) return std::nullopt;

  StructuredHotkeyBindingData binding;
  binding.version = 1;
  binding.display = std::string(text);
  binding.modifier_flags = combo->modifiers;
  for (const auto& group : kBindingModifiers) {
    for (const ModifierChoice& choice : group) {
      if ((combo->modifiers & choice.bit) == 0) continue;
      HotkeyModifierData m;
      m.display = choice.display;
      m.virtual_key = choice.virtual_key;
      m.scan_code = layout.scan_code_for_vk(choice.virtual_key);
      m.flags = choice.flags;
      binding.modifiers.push_back(std::move(m));
      break;
    }
  }
  KeyEventData key;
  key.scan_code = combo->scan_code;
  key.virtual_key = combo->vk;
  key.flags = combo->extended ? KEY_FLAG_EXTENDED : 0;
  binding.trigger.display = layout.key_name(combo->scan_code, combo->vk, combo->extended);
  binding.trigger.data = std::vector<KeyEventData>{std::move(key)};
  return binding;
}

std::optional<StructuredHotkeyBindingData> parse_hotkey_binding(const nlohmann::json& value,
                                                                const KeyLayoutQueries& layout) {
  if (value.is_string()) return binding_from_combo_text(value.get_ref<const std::string&>(), layout);
  if (value.is_object() && value.contains("trigger")) {
    auto binding = read_structured_binding(value);
    if (binding.ok()) return std::move(binding).value();
  }
  return std::nullopt;
}

HeldModifiers modifiers_from_keys(std::span<const KeyEventData> keys, const KeyLayoutQueries& layout) {
  // Slots: per group a left and a right key; the generic codes count as the left key.
  std::array<const KeyEventData*, 8> slots{};
  for (const KeyEventData& k : keys) {
    int slot = -1;
    switch (k.virtual_key) {
      case 17:
      case 162: slot = 0; break;
      case 163: slot = 1; break;
      case 16:
      case 160: slot = 2; break;
      case 161: slot = 3; break;
      case 18:
      case 164: slot = 4; break;
      case 165: slot = 5; break;
      case 91: slot = 6; break;
      case 92: slot = 7; break;
      default: break;
    }
    if (slot >= 0) slots[static_cast<std::size_t>(slot)] = &k;
  }

  struct Group {
    uint16_t generic_bit, left_bit, right_bit;
    const char *generic_name, *left_name, *right_name;
    uint16_t generic_vk;
  };
  constexpr Group groups[] = {
      {MOD_CTRL, MOD_LCTRL, MOD_RCTRL, "Ctrl", "LCtrl", "RCtrl", 17},
      {MOD_SHIFT, MOD_LSHIFT, MOD_RSHIFT, "Shift", "LShift", "RShift", 16},
      {MOD_ALT, MOD_LALT, MOD_RALT, "Alt", "LAlt", "RAlt", 18},
      {MOD_WIN, MOD_LWIN, MOD_RWIN, "Win", "LWin", "RWin", 91},
  };

  HeldModifiers out;
  for (std::size_t g = 0; g < 4; ++g) {
    const KeyEventData* left = slots[2 * g];
    const KeyEventData* right = slots[2 * g + 1];
    const KeyEventData* record = nullptr;
    HotkeyModifierData entry;
    if (left && right) {
      out.mask |= groups[g].generic_bit;
      entry.display = groups[g].generic_name;
      entry.virtual_key = groups[g].generic_vk;
      record = left;
    } else if (left) {
      out.mask |= groups[g].left_bit;
      entry.display = groups[g].left_name;
      entry.virtual_key = left->virtual_key;
      record = left;
    } else if (right) {
      out.mask |= groups[g].right_bit;
      entry.display = groups[g].right_name;
      entry.virtual_key = right->virtual_key;
      record = right;
    } else {
      continue;
    }
    entry.scan_code = record->scan_code != 0 ? record->scan_code : layout.scan_code_for_vk(entry.virtual_key);
    entry.flags = record->flags;
    entry.delay = 0;
    entry.device_id = record->device_id;
    out.modifiers.push_back(std::move(entry));
  }
  return out;
}

std::string format_raw_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  if (bytes.empty()) return out;
  out.reserve(bytes.size() * 3 - 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ' ';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace vornic::records
