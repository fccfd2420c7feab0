// The key table from a layout's symbols: positions give scan codes and extended flags,
// character keys take their virtual key from the layout.
#include "platform/x11/key_table.h"

#include <gtest/gtest.h>

#include "platform/keys.h"

namespace vornic::platform::x11 {
namespace {

// X key code of a kernel key code.
constexpr int x(int kernel) { return kernel + 8; }

struct Layout {
  std::array<std::array<std::uint32_t, 2>, 256> levels{};
  Layout& key(int kernel, std::uint32_t plain, std::uint32_t shifted = 0) {
    levels[x(kernel)] = {plain, shifted};
    return *this;
  }
};

TEST(KeyTable, PositionsAndLayoutGiveTheOriginalCodes) {
  // A German-like layout: Y and Z change places, a letter of its own where [ is, the
  // digit row types digits; one AZERTY-like key whose first level types '&'.
  Layout l;
  l.key(48, 'b', 'B').key(21, 'z', 'Z').key(44, 'y', 'Y').key(26, 0xFC /* u-umlaut */).key(2, '&', '1');
  l.key(39, ';', ':').key(51, ',', '<');
  const KeyTable t = KeyTable::build(l.levels);
  struct Case {
    const char* name;
    int kernel;
    std::uint16_t vk;
    std::uint16_t scan;
    bool extended;
  } cases[] = {
      {"letter", 48, 'B', 0x30, false},
      {"moved letter", 21, 'Z', 0x15, false},
      {"other moved letter", 44, 'Y', 0x2C, false},
      {"letter of another alphabet keeps its position's key", 26, VK_OEM_4, 0x1A, false},
      {"digit row stays digits", 2, '1', 0x02, false},
      {"punctuation", 39, VK_OEM_1, 0x27, false},
      {"comma", 51, VK_OEM_COMMA, 0x33, false},
      {"unassigned character key falls back to its US key", 30, 'A', 0x1E, false},
      {"F5", 63, VK_F1 + 4, 0x3F, false},
      {"F8", 66, VK_F1 + 7, 0x42, false},
      {"F12", 88, VK_F12, 0x58, false},
      {"left arrow", 105, VK_LEFT, 0x4B, true},
      {"keypad 4 shares the arrow's code", 75, VK_NUMPAD0 + 4, 0x4B, false},
      {"right control", 97, VK_RCONTROL, 0x1D, true},
      {"left control", 29, VK_LCONTROL, 0x1D, false},
      {"right alt", 100, VK_RMENU, 0x38, true},
      {"left windows", 125, VK_LWIN, 0x5B, true},
      {"keypad enter", 96, VK_RETURN, 0x1C, true},
      {"num lock", 69, VK_NUMLOCK, 0x45, true},
      {"pause", 119, VK_PAUSE, 0x45, false},
      {"delete", 111, VK_DELETE, 0x53, true},
      {"volume up", 115, VK_VOLUME_UP, 0x30, true},
  };
  for (const Case& c : cases) {
    const KeyInfo& k = t.at(static_cast<std::uint8_t>(x(c.kernel)));
    EXPECT_EQ(k.vk, c.vk) << c.name;
    EXPECT_EQ(k.scan, c.scan) << c.name;
    EXPECT_EQ(k.extended, c.extended) << c.name;
    EXPECT_EQ(t.keycode_of_scan(c.scan, c.extended), x(c.kernel)) << c.name;
  }
  EXPECT_EQ(t.keycode_of_vk('Z'), x(21));
  EXPECT_EQ(t.keycode_of_vk(VK_SHIFT), x(42)) << "the either-side code presses the left key";
  EXPECT_EQ(t.keycode_of_vk(VK_CONTROL), x(29));
  EXPECT_EQ(t.keycode_of_vk(0x07), 0) << "no key";
  EXPECT_EQ(t.at(0).vk, 0) << "key codes below 8 do not exist";
}

TEST(KeyTable, TwoKeysNamingOneVirtualKeyBothStayReachable) {
  // pc105 "us": the key beside left Shift types '<' on its first level, as ',' does shifted;
  // a German layout: '-' where the US '/' is, 'ß' where the US '-' is.
  Layout us;
  us.key(51, ',', '<').key(86, '<', '>').key(12, '-', '_');
  Layout de;
  de.key(51, ',', ';').key(86, '<', '>').key(12, 0xDF, '?').key(53, '-', '_');
  struct Case {
    const char* name;
    const Layout& layout;
    std::uint16_t vk;
    int kernel;
  } cases[] = {
      {"us comma", us, VK_OEM_COMMA, 51},       {"us less-than key", us, VK_OEM_102, 86},
      {"us minus", us, VK_OEM_MINUS, 12},       {"de comma", de, VK_OEM_COMMA, 51},
      {"de less-than key", de, VK_OEM_102, 86}, {"de minus named by its layout", de, VK_OEM_MINUS, 53},
  };
  for (const Case& c : cases) {
    const KeyTable t = KeyTable::build(c.layout.levels);
    EXPECT_EQ(t.keycode_of_vk(c.vk), x(c.kernel)) << c.name;
    EXPECT_EQ(t.at(static_cast<std::uint8_t>(x(c.kernel))).vk, c.vk) << c.name;
  }
}

TEST(KeyTable, SymbolsToCharacters) {
  EXPECT_EQ(char_of_keysym('b'), U'b');
  EXPECT_EQ(char_of_keysym(0xFC), U'\u00FC');
  EXPECT_EQ(char_of_keysym(0x01000000 + 0x20AC), U'\u20AC');
  EXPECT_EQ(char_of_keysym(0xFF51 /* Left */), 0u);
}

}  // namespace
}  // namespace vornic::platform::x11
