/*
 * Answers keyboard layout queries from one fixed, US-style layout, so results do not depend on the
 * machine's real layout. build() fills a table from virtual-key code to key position, derives the
 * reverse tables from it, and adds names and typed characters; tables() runs it once, and the
 * result is only read afterwards. Key names and typed text can be overridden at run time. Those
 * overrides are shared by the whole process under one mutex and are looked up before the tables,
 * until reset() drops them. map_virtual_key and vk_key_scan use the tables alone.
 */
#include "platform/sim/keyboard_layout.h"

#include <array>
#include <map>
#include <mutex>

namespace vornic::platform::sim {

namespace {

// A key's position: its scan code plus the extended flag, which separates keys sharing a code
// (VK_HOME and VK_NUMPAD0 + 7 are both 0x47). A scan of 0 means the virtual-key code has no key
// here.
struct KeyPos {
  std::uint8_t scan = 0;
  bool ext = false;
};

// Arrays are indexed directly by virtual-key code or by the low byte of a scan code, so callers
// must keep indexes below 256. A zero or null entry means nothing is assigned.
struct Tables {
  std::array<KeyPos, 256> by_vk{};
  std::array<std::uint16_t, 256> vk_of_scan{};      // not extended, side-specific
  std::array<std::uint16_t, 256> vk_of_ext_scan{};  // extended, side-specific
  std::array<const char16_t*, 256> name{};
  std::array<const char16_t*, 256> ext_name{};
  std::array<char16_t, 256> plain{};    // typed without Shift
  std::array<char16_t, 256> shifted{};  // typed with Shift
  // Despite its name this holds no scan codes: the low byte of the value is a virtual-key code,
  // 0x100 adds Shift and 0x200 adds Ctrl. '!' is stored as 0x131, Shift plus the '1' key.
  std::map<char16_t, std::int16_t> scan_of_char;
};

// The order matters: the reverse tables need every at() call done, and the character map needs
// plain and shifted complete.
Tables build() {
  Tables t;
  auto at = [&](std::uint16_t vk, std::uint8_t scan, bool ext = false) { t.by_vk[vk] = {scan, ext}; };
  at(VK_CANCEL, 0x46, true);
  at(VK_BACK, 0x0E);
  at(VK_TAB, 0x0F);
  at(VK_CLEAR, 0x4C);
  at(VK_RETURN, 0x1C);
  at(VK_SHIFT, 0x2A);
  at(VK_CONTROL, 0x1D);
  at(VK_MENU, 0x38);
  at(VK_PAUSE, 0x45);
  at(VK_CAPITAL, 0x3A);
  at(VK_ESCAPE, 0x01);
  at(VK_SPACE, 0x39);
  at(VK_PRIOR, 0x49, true);
  at(VK_NEXT, 0x51, true);
  at(VK_END, 0x4F, true);
  at(VK_HOME, 0x47, true);
  at(VK_LEFT, 0x4B, true);
  at(VK_UP, 0x48, true);
  at(VK_RIGHT, 0x4D, true);
  at(VK_DOWN, 0x50, true);
  at(VK_SNAPSHOT, 0x37, true);
  at(VK_INSERT, 0x52, true);
  at(VK_DELETE, 0x53, true);
  at('0', 0x0B);
  // '1' to '9' sit at 0x02 to 0x0A. '0' comes after '9' on the keyboard, at 0x0B, so it cannot be
  // part of this run.
  for (int d = 1; d <= 9; ++d) at(static_cast<std::uint16_t>('0' + d), static_cast<std::uint8_t>(0x01 + d));
  static constexpr std::uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  for (int i = 0; i < 26; ++i) at(static_cast<std::uint16_t>('A' + i), kLetters[i]);
  at(VK_LWIN, 0x5B, true);
  at(VK_RWIN, 0x5C, true);
  at(VK_APPS, 0x5D, true);
  at(VK_SLEEP, 0x5F, true);
  // Indexed by keypad digit. These are the codes of the navigation keys without the extended flag.
  static constexpr std::uint8_t kPad[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
  for (int i = 0; i < 10; ++i) at(static_cast<std::uint16_t>(VK_NUMPAD0 + i), kPad[i]);
  at(VK_MULTIPLY, 0x37);
  at(VK_ADD, 0x4E);
  at(VK_SUBTRACT, 0x4A);
  at(VK_DECIMAL, 0x53);
  at(VK_DIVIDE, 0x35, true);
  // F1 to F10 are contiguous (0x3B to 0x44); F11 and F12, then F13 to F23, and finally F24 lie in
  // separate ranges and are set apart.
  for (int i = 0; i < 10; ++i) at(static_cast<std::uint16_t>(VK_F1 + i), static_cast<std::uint8_t>(0x3B + i));
  at(VK_F1 + 10, 0x57);
  at(VK_F1 + 11, 0x58);
  for (int i = 12; i < 23; ++i) at(static_cast<std::uint16_t>(VK_F1 + i), static_cast<std::uint8_t>(0x64 + i - 12));
  at(VK_F24, 0x76);
  at(VK_NUMLOCK, 0x45, true);
  at(VK_SCROLL, 0x46);
  at(VK_LSHIFT, 0x2A);
  at(VK_RSHIFT, 0x36);
  at(VK_LCONTROL, 0x1D);
  at(VK_RCONTROL, 0x1D, true);
  at(VK_LMENU, 0x38);
  at(VK_RMENU, 0x38, true);
  static constexpr std::uint8_t kBrowser[7] = {0x6A, 0x69, 0x67, 0x68, 0x65, 0x66, 0x32};
  for (int i = 0; i < 7; ++i) at(static_cast<std::uint16_t>(VK_BROWSER_BACK + i), kBrowser[i], true);
  at(VK_VOLUME_MUTE, 0x20, true);
  at(VK_VOLUME_DOWN, 0x2E, true);
  at(VK_VOLUME_UP, 0x30, true);
  at(VK_MEDIA_NEXT_TRACK, 0x19, true);
  at(VK_MEDIA_PREV_TRACK, 0x10, true);
  at(VK_MEDIA_STOP, 0x24, true);
  at(VK_MEDIA_PLAY_PAUSE, 0x22, true);
  at(VK_OEM_1, 0x27);
  at(VK_OEM_PLUS, 0x0D);
  at(VK_OEM_COMMA, 0x33);
  at(VK_OEM_MINUS, 0x0C);
  at(VK_OEM_PERIOD, 0x34);
  at(VK_OEM_2, 0x35);
  at(VK_OEM_3, 0x29);
  at(VK_OEM_4, 0x1A);
  at(VK_OEM_5, 0x2B);
  at(VK_OEM_6, 0x1B);
  at(VK_OEM_7, 0x28);
  at(VK_OEM_102, 0x56);

  for (int vk = 255; vk >= 1; --vk) {  // lower codes win where two keys share a position
    const KeyPos p = t.by_vk[vk];
    // Without this test the codes that have no key would all land in slot 0, and scan code 0 would
    // map to a key.
    if (p.scan == 0) continue;
    (p.ext ? t.vk_of_ext_scan : t.vk_of_scan)[p.scan] = static_cast<std::uint16_t>(vk);
  }
  // The physical keys behind shared positions: side-specific modifiers, the keypad.
  t.vk_of_scan[0x2A] = VK_LSHIFT;
  t.vk_of_scan[0x36] = VK_RSHIFT;
  t.vk_of_scan[0x1D] = VK_LCONTROL;
  t.vk_of_scan[0x38] = VK_LMENU;
  // The loop leaves VK_CLEAR (0x0C) here, because it is written after VK_NUMPAD0 + 5 (0x65) and
  // replaces it.
  t.vk_of_scan[0x4C] = VK_NUMPAD0 + 5;
  t.vk_of_ext_scan[0x1D] = VK_RCONTROL;
  t.vk_of_ext_scan[0x38] = VK_RMENU;
  // by_vk has room for one position per code and keeps the main Enter for VK_RETURN, so the loop
  // cannot fill in the keypad's Enter.
  t.vk_of_ext_scan[0x1C] = VK_RETURN;

  // Indexed by scan code without the extended flag, so an entry added or removed in the middle
  // shifts every name after it. The null entries keep the positions of codes without a name.
  static constexpr const char16_t* kNames[] = {
      nullptr,        u"Esc",   u"1",       u"2",       u"3",         u"4",         u"5",     u"6",           u"7",
      u"8",           u"9",     u"0",       u"-",       u"=",         u"Backspace", u"Tab",   u"Q",           u"W",
      u"E",           u"R",     u"T",       u"Y",       u"U",         u"I",         u"O",     u"P",           u"[",
      u"]",           u"Enter", u"Ctrl",    u"A",       u"S",         u"D",         u"F",     u"G",           u"H",
      u"J",           u"K",     u"L",       u";",       u"'",         u"`",         u"Shift", u"\\",          u"Z",
      u"X",           u"C",     u"V",       u"B",       u"N",         u"M",         u",",     u".",           u"/",
      u"Right Shift", u"Num *", u"Alt",     u"Space",   u"Caps Lock", u"F1",        u"F2",    u"F3",          u"F4",
      u"F5",          u"F6",    u"F7",      u"F8",      u"F9",        u"F10",       u"Pause", u"Scroll Lock", u"Num 7",
      u"Num 8",       u"Num 9", u"Num -",   u"Num 4",   u"Num 5",     u"Num 6",     u"Num +", u"Num 1",       u"Num 2",
      u"Num 3",       u"Num 0", u"Num Del", u"Sys Req", nullptr,      u"\\",        u"F11",   u"F12"};
  for (std::size_t i = 0; i < std::size(kNames); ++i) t.name[i] = kNames[i];
  static constexpr const char16_t* kHighF[] = {u"F13", u"F14", u"F15", u"F16", u"F17", u"F18",
                                               u"F19", u"F20", u"F21", u"F22", u"F23"};
  for (int i = 0; i < 11; ++i) t.name[0x64 + i] = kHighF[i];
  t.name[0x76] = u"F24";
  t.ext_name[0x1C] = u"Num Enter";
  t.ext_name[0x1D] = u"Right Ctrl";
  t.ext_name[0x35] = u"Num /";
  t.ext_name[0x37] = u"Prnt Scrn";
  t.ext_name[0x38] = u"Right Alt";
  t.ext_name[0x45] = u"Num Lock";
  t.ext_name[0x46] = u"Break";
  t.ext_name[0x47] = u"Home";
  t.ext_name[0x48] = u"Up";
  t.ext_name[0x49] = u"Page Up";
  t.ext_name[0x4B] = u"Left";
  t.ext_name[0x4D] = u"Right";
  t.ext_name[0x4F] = u"End";
  t.ext_name[0x50] = u"Down";
  t.ext_name[0x51] = u"Page Down";
  t.ext_name[0x52] = u"Insert";
  t.ext_name[0x53] = u"Delete";
  t.ext_name[0x5B] = u"Left Windows";
  t.ext_name[0x5C] = u"Right Windows";
  t.ext_name[0x5D] = u"Application";

  for (int i = 0; i < 26; ++i) {
    t.plain['A' + i] = static_cast<char16_t>(u'a' + i);
    t.shifted['A' + i] = static_cast<char16_t>(u'A' + i);
  }
  // Indexed by digit, hence ')' first: entry 0 belongs to the '0' key and entry 6 is '^'.
  static constexpr char16_t kDigitShift[] = u")!@#$%^&*(";
  for (int d = 0; d <= 9; ++d) {
    t.plain['0' + d] = static_cast<char16_t>(u'0' + d);
    t.shifted['0' + d] = kDigitShift[d];
  }
  auto oem = [&](std::uint16_t vk, char16_t a, char16_t b) {
    t.plain[vk] = a;
    t.shifted[vk] = b;
  };
  oem(VK_OEM_1, u';', u':');
  oem(VK_OEM_PLUS, u'=', u'+');
  oem(VK_OEM_COMMA, u',', u'<');
  oem(VK_OEM_MINUS, u'-', u'_');
  oem(VK_OEM_PERIOD, u'.', u'>');
  oem(VK_OEM_2, u'/', u'?');
  oem(VK_OEM_3, u'`', u'~');
  oem(VK_OEM_4, u'[', u'{');
  oem(VK_OEM_5, u'\\', u'|');
  oem(VK_OEM_6, u']', u'}');
  oem(VK_OEM_7, u'\'', u'"');
  oem(VK_OEM_102, u'\\', u'|');
  oem(VK_SPACE, u' ', u' ');
  oem(VK_TAB, u'\t', u'\t');
  oem(VK_RETURN, u'\r', u'\r');
  oem(VK_BACK, u'\b', u'\b');
  oem(VK_ESCAPE, 0x1B, 0x1B);
  for (int i = 0; i < 10; ++i) oem(static_cast<std::uint16_t>(VK_NUMPAD0 + i), u'0' + i, u'0' + i);
  oem(VK_MULTIPLY, u'*', u'*');
  oem(VK_ADD, u'+', u'+');
  oem(VK_SUBTRACT, u'-', u'-');
  oem(VK_DECIMAL, u'.', u'.');
  oem(VK_DIVIDE, u'/', u'/');

  // Characters to keys: the main block first, the keypad never (it types nothing new).
  for (int vk = 1; vk < VK_NUMPAD0; ++vk) {
    // emplace keeps an existing entry, so the first key found for a character wins. '*' therefore
    // becomes Shift+8 (0x138), and '\b', '\t' and '\r' stay with their own keys when the Ctrl
    // combinations are added below.
    if (t.plain[vk]) t.scan_of_char.emplace(t.plain[vk], static_cast<std::int16_t>(vk));
    if (t.shifted[vk] && t.shifted[vk] != t.plain[vk])
      t.scan_of_char.emplace(t.shifted[vk], static_cast<std::int16_t>(0x100 | vk));
  }
  // VK_OEM_5 comes before VK_OEM_102, so '\\' and '|' belong to VK_OEM_5 and the later key adds
  // nothing.
  for (int vk = VK_OEM_1; vk <= VK_OEM_102; ++vk) {
    if (t.plain[vk]) t.scan_of_char.emplace(t.plain[vk], static_cast<std::int16_t>(vk));
    if (t.shifted[vk]) t.scan_of_char.emplace(t.shifted[vk], static_cast<std::int16_t>(0x100 | vk));
  }
  // Control characters are Ctrl (and Shift) combinations.
  for (char16_t c = 1; c <= 26; ++c) t.scan_of_char.emplace(c, static_cast<std::int16_t>(0x200 | ('A' + c - 1)));
  // Assigned rather than emplaced, because the loop above has already stored Ctrl+J (0x24A) for
  // this character; the result is Ctrl+Enter, 0x20D.
  t.scan_of_char[u'\n'] = 0x200 | VK_RETURN;
  t.scan_of_char.emplace(0x1C, 0x200 | VK_OEM_5);
  t.scan_of_char.emplace(0x1D, 0x200 | VK_OEM_6);
  // 0x300 is Ctrl and Shift together, matching to_unicode, which gives 0x1E and 0x1F only when
  // both are down.
  t.scan_of_char.emplace(0x1E, 0x300 | '6');
  t.scan_of_char.emplace(0x1F, 0x300 | VK_OEM_MINUS);
  t.scan_of_char.emplace(0x7F, 0x200 | VK_BACK);
  return t;
}

// Built on the first call; the language makes that initialisation thread-safe. Nothing changes the
// tables later, so readers take no lock.
const Tables& tables() {
  static const Tables t = build();
  return t;
}

// Replacements set at run time. mu guards both maps and must also be held while a string inside
// them is being read, since a setter or reset() may replace it.
struct Overrides {
  std::mutex mu;
  // Keyed by scan code and extended flag. An entry holding nullopt says the key has no name,
  // whereas a missing entry means the built-in name applies.
  std::map<std::pair<std::uint16_t, bool>, std::optional<std::u16string>> names;
  // Keyed by virtual-key code: the value to_unicode returns, and the text it writes.
  std::map<std::uint16_t, std::pair<int, std::u16string>> texts;
};

// Allocated once and never destroyed, so it stays usable for code that still runs while the
// process shuts down.
Overrides& overrides() {
  static Overrides* o = new Overrides();
  return *o;
}

// True when the high bit, which marks a key as down, is set for at least one of the codes. Callers
// pass the generic, left and right codes, so a state array that sets only VK_RSHIFT still counts
// as Shift.
bool down(std::span<const std::uint8_t, 256> s, std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  return ((s[a] | s[b] | s[c]) & 0x80) != 0;
}

// Copies what fits and returns the number of units copied. It adds no terminator; callers that
// need one pass a span shortened by one.
int write_units(std::u16string_view text, std::span<char16_t> buffer) {
  std::size_t n = std::min(text.size(), buffer.size());
  for (std::size_t i = 0; i < n; ++i) buffer[i] = text[i];
  return static_cast<int>(n);
}

}  // namespace

// Codes out of range, keys without an entry and unsupported map types all give 0.
std::uint32_t SimKeyboardLayout::map_virtual_key(std::uint32_t code, std::uint32_t map_type) {
  const Tables& t = tables();
  switch (map_type) {
    case MAPVK_VK_TO_VSC:
    case MAPVK_VK_TO_VSC_EX: {
      if (code > 0xFF) return 0;
      const KeyPos p = t.by_vk[code];
      if (p.scan == 0) return 0;
      // Only the _EX form reports the extended flag: VK_RCONTROL gives 0xE01D there and 0x1D
      // otherwise, the same as VK_LCONTROL.
      return (map_type == MAPVK_VK_TO_VSC_EX && p.ext) ? 0xE000u | p.scan : p.scan;
    }
    case MAPVK_VSC_TO_VK:
    case MAPVK_VSC_TO_VK_EX: {
      // Both prefixes select the extended table, so 0xE11D is looked up exactly like 0xE01D. Any
      // other non-zero second byte is rejected on the next line.
      const bool ext = (code & 0xFF00) == 0xE000 || (code & 0xFF00) == 0xE100;
      if ((code & 0xFF00) != 0 && !ext) return 0;
      const std::uint16_t vk = (ext ? t.vk_of_ext_scan : t.vk_of_scan)[code & 0xFF];
      // The table holds side-specific codes. The _EX form returns them unchanged, while the plain
      // form passes them through generic_vk.
      return map_type == MAPVK_VSC_TO_VK ? generic_vk(vk) : vk;
    }
    case MAPVK_VK_TO_CHAR: {
      if (code > 0xFF) return 0;
      const char16_t c = t.plain[code];
      // plain holds lower-case letters, but this query answers with the upper-case one, which
      // equals the key code: 'A' gives 0x41, not 0x61.
      return (code >= 'A' && code <= 'Z') ? code : c;
    }
    default: return 0;
  }
}

// Returns the key and modifiers in the encoding of scan_of_char, or -1 when no key types the
// character.
std::int16_t SimKeyboardLayout::vk_key_scan(char16_t ch) {
  const Tables& t = tables();
  auto it = t.scan_of_char.find(ch);
  return it == t.scan_of_char.end() ? std::int16_t{-1} : it->second;
}

// Takes the scan code from bits 16 to 23 of lparam and returns the name's length without its
// terminator. A name too long is cut: "Backspace" in a buffer of 5 becomes "Back" and returns 4.
int SimKeyboardLayout::get_key_name_text(std::int32_t lparam, std::span<char16_t> buffer) {
  const auto bits = static_cast<std::uint32_t>(lparam);
  const auto scan = static_cast<std::uint16_t>((bits >> 16) & 0xFF);
  const bool ext = (bits & KEYNAME_EXTENDED_BIT) != 0;
  const bool one_name = (bits & KEYNAME_DONT_CARE_BIT) != 0;
  std::u16string_view name;
  bool have = false;
  {
    // The override is copied out while the lock is held, because n refers to the string inside the
    // map. It also wins over the side-neutral names below.
    Overrides& o = overrides();
    std::lock_guard g(o.mu);
    auto it = o.names.find({scan, ext});
    if (it != o.names.end()) {
      // The key was explicitly left without a name: an empty string is written if there is room,
      // and the length is 0.
      if (!it->second) return buffer.empty() ? 0 : (buffer[0] = 0, 0);
      const std::u16string& n = *it->second;
      if (buffer.empty()) return 0;
      const int len = write_units(n, buffer.first(buffer.size() - 1));
      buffer[static_cast<std::size_t>(len)] = 0;
      return len;
    }
  }
  // With the don't-care bit set, right-hand modifiers get the name of the left ones, which the
  // tables already list without a side.
  if (one_name && !ext && scan == 0x36) {
    name = u"Shift";
    have = true;
  } else if (one_name && ext && scan == 0x1D) {
    name = u"Ctrl";
    have = true;
  } else if (one_name && ext && scan == 0x38) {
    name = u"Alt";
    have = true;
  } else if (const char16_t* n = (ext ? tables().ext_name : tables().name)[scan]) {
    name = n;
    have = true;
  }
  // Must come before the size is reduced by one below, since an empty buffer's size would wrap
  // around.
  if (buffer.empty()) return 0;
  if (!have) {
    buffer[0] = 0;
    return 0;
  }
  const int len = write_units(name, buffer.first(buffer.size() - 1));
  buffer[static_cast<std::size_t>(len)] = 0;
  return len;
}

// Writes at most one character for built-in keys, without a terminator, and returns 1 or 0. The
// last argument is ignored, and no state is kept between calls.
int SimKeyboardLayout::to_unicode(std::uint32_t vk, std::uint32_t scan_code, std::span<const std::uint8_t, 256> s,
                                  std::span<char16_t> buffer, std::uint32_t) {
  if (vk > 0xFF) return 0;
  {
    Overrides& o = overrides();
    std::lock_guard g(o.mu);
    auto it = o.texts.find(static_cast<std::uint16_t>(vk));
    // Checked before the release bit and the modifiers, so an override answers for those cases
    // too. The stored result is returned as it is, not computed from the text, which allows values
    // such as -1.
    if (it != o.texts.end()) {
      write_units(it->second.second, buffer);
      return it->second.first;
    }
  }
  if (scan_code & 0x8000) return 0;  // a release types nothing
  const Tables& t = tables();
  const bool shift = down(s, VK_SHIFT, VK_LSHIFT, VK_RSHIFT);
  const bool ctrl = down(s, VK_CONTROL, VK_LCONTROL, VK_RCONTROL);
  const bool alt = down(s, VK_MENU, VK_LMENU, VK_RMENU);
  // The low bit is the toggle state: Caps Lock counts when it is on, not while the key is held.
  const bool caps = (s[VK_CAPITAL] & 0x01) != 0;
  char16_t c = 0;
  if (ctrl && alt) return 0;  // no AltGr characters on this layout
  // Keys not listed here leave c at 0 and type nothing, so Ctrl+1 returns 0. Shift makes no
  // difference for letters: Ctrl+A and Ctrl+Shift+A both give 0x01.
  if (ctrl) {
    if (vk >= 'A' && vk <= 'Z')
      c = static_cast<char16_t>(vk - 'A' + 1);
    else if (vk == VK_OEM_4)
      c = 0x1B;
    else if (vk == VK_OEM_5)
      c = 0x1C;
    else if (vk == VK_OEM_6)
      c = 0x1D;
    else if (vk == '6' && shift)
      c = 0x1E;
    else if (vk == VK_OEM_MINUS && shift)
      c = 0x1F;
    else if (vk == VK_RETURN)
      c = u'\n';
    else if (vk == VK_BACK)
      c = 0x7F;
    else if (vk == VK_SPACE)
      c = u' ';
    else if (vk == VK_CANCEL)
      c = 0x03;
  } else if (vk >= 'A' && vk <= 'Z') {
    // Shift and Caps Lock cancel each other out for letters, so both together type lower case.
    c = (shift != caps) ? t.shifted[vk] : t.plain[vk];
  } else {
    // Caps Lock has no effect outside the letters: with it on, the '1' key still types '1'.
    c = shift ? t.shifted[vk] : t.plain[vk];
  }
  if (c == 0 || buffer.empty()) return 0;
  buffer[0] = c;
  return 1;
}

// Replaces any earlier override for this position. Passing nullopt makes the key nameless; only
// reset() brings the built-in name back.
void SimKeyboardLayout::set_key_name(std::uint16_t scan, bool extended, std::optional<std::u16string> name) {
  Overrides& o = overrides();
  std::lock_guard g(o.mu);
  o.names[{scan, extended}] = std::move(name);
}

void SimKeyboardLayout::set_key_text(std::uint16_t vk, int result, std::u16string text) {
  Overrides& o = overrides();
  std::lock_guard g(o.mu);
  o.texts[vk] = {result, std::move(text)};
}

// Drops all overrides, and the built-in names and characters apply again.
void SimKeyboardLayout::reset() {
  Overrides& o = overrides();
  std::lock_guard g(o.mu);
  o.names.clear();
  o.texts.clear();
}

// One shared instance, created on first use and never destroyed.
SimKeyboardLayout& keyboard_layout() {
  static SimKeyboardLayout* l = new SimKeyboardLayout();
  return *l;
}

}  // namespace vornic::platform::sim
