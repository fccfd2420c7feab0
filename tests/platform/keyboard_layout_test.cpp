/*
 * Checks the keyboard layout behind keyboard_layout() in four areas: translating key codes and
 * scan codes, finding the key for a character, naming keys, and turning a key plus keyboard state
 * into text. Most tests are tables of input and expected answer run against the built-in layout.
 * The others change single keys through sim().layout() and read the result back through the same
 * public calls, and a simulation reset restores the built-in answers.
 */
#include "platform/keyboard_layout.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/test_loop_thread.h"

namespace vornic::platform {
namespace {

using testing::SimTest;

class LayoutTest : public SimTest {
 protected:
  // Packs the scan code from bit 16 upwards together with the two flags, as in a key message. The
  // buffer starts full of question marks so that a missing terminator shows, even for an empty
  // name, where the NUL must be at index 0.
  static std::u16string name_of(std::uint32_t scan, bool extended, bool one_name) {
    std::array<char16_t, 256> buf;
    buf.fill(u'?');
    const auto lparam = static_cast<std::int32_t>((scan << 16) | (extended ? KEYNAME_EXTENDED_BIT : 0) |
                                                  (one_name ? KEYNAME_DONT_CARE_BIT : 0));
    const int n = keyboard_layout().get_key_name_text(lparam, buf);
    EXPECT_EQ(buf[static_cast<std::size_t>(std::max(n, 0))], u'\0');
    return std::u16string(buf.data(), static_cast<std::size_t>(std::max(n, 0)));
  }
  // Zero and negative results both become an empty string, so this helper cannot tell a dead key
  // from a key without text. The dead key test calls to_unicode directly for that reason.
  static std::u16string typed(std::uint16_t vk, std::array<std::uint8_t, 256> state, std::uint32_t scan = 0) {
    std::array<char16_t, 5> out{};
    const int n = keyboard_layout().to_unicode(vk, scan, state, out, 1);
    return n > 0 ? std::u16string(out.data(), static_cast<std::size_t>(n)) : std::u16string();
  }
};

TEST_F(LayoutTest, MapVirtualKeyTranslatesBothWays) {
  struct Case {
    std::uint32_t code, type, want;
  };
  // The EX types keep what the plain ones drop: the 0xE0 prefix in the high byte (0xE048 for Up
  // against 0x48) and the side of a modifier (VK_LSHIFT against VK_SHIFT). Right Shift has its own
  // scan code, 0x36, and needs no prefix.
  const Case cases[] = {
      {'A', MAPVK_VK_TO_VSC, 0x1E},
      {VK_UP, MAPVK_VK_TO_VSC, 0x48},  // without the prefix: the keypad's position
      {VK_UP, MAPVK_VK_TO_VSC_EX, 0xE048},
      {VK_RCONTROL, MAPVK_VK_TO_VSC, 0x1D},
      {VK_RCONTROL, MAPVK_VK_TO_VSC_EX, 0xE01D},
      {VK_RSHIFT, MAPVK_VK_TO_VSC, 0x36},
      {VK_LWIN, MAPVK_VK_TO_VSC_EX, 0xE05B},
      {VK_ESCAPE, MAPVK_VK_TO_VSC, 0x01},
      {VK_F12, MAPVK_VK_TO_VSC, 0x58},
      {7, MAPVK_VK_TO_VSC, 0},  // no key
      {VK_SEPARATOR, MAPVK_VK_TO_VSC, 0},
      {0x2A, MAPVK_VSC_TO_VK, VK_SHIFT},
      {0x2A, MAPVK_VSC_TO_VK_EX, VK_LSHIFT},
      {0x36, MAPVK_VSC_TO_VK_EX, VK_RSHIFT},
      {0xE01D, MAPVK_VSC_TO_VK_EX, VK_RCONTROL},
      {0xE01D, MAPVK_VSC_TO_VK, VK_CONTROL},
      {0xE048, MAPVK_VSC_TO_VK_EX, VK_UP},
      {0x48, MAPVK_VSC_TO_VK_EX, VK_NUMPAD0 + 8},
      {0x1C, MAPVK_VSC_TO_VK, VK_RETURN},
      {'A', MAPVK_VK_TO_CHAR, 'A'},
      {VK_OEM_1, MAPVK_VK_TO_CHAR, ';'},
      {VK_F1, MAPVK_VK_TO_CHAR, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keyboard_layout().map_virtual_key(c.code, c.type), c.want) << std::hex << c.code << " type " << c.type;
  }
}

TEST_F(LayoutTest, CharacterToKeyAndShiftState) {
  struct Case {
    char16_t ch;
    std::int16_t want;
  };
  // The low byte is the key and the high byte the modifiers, 1 for Shift and 2 for Ctrl. So 'A' is
  // 0x100 | 0x41 = 0x141, and the control character 0x01 is Ctrl with A, 0x241. A character that
  // no key types gives -1.
  const Case cases[] = {
      {u'a', 0x041},
      {u'A', 0x141},
      {u'1', 0x031},
      {u'!', 0x131},
      {u';', VK_OEM_1},
      {u':', 0x100 | VK_OEM_1},
      {u'+', 0x100 | VK_OEM_PLUS},
      {u'\\', VK_OEM_5},
      {u' ', VK_SPACE},
      {u'\r', VK_RETURN},
      {u'\n', 0x200 | VK_RETURN},
      {u'\t', VK_TAB},
      {0x01, 0x241},
      {u'\u00E9', -1},
      {u'\u20AC', -1},
  };
  for (const Case& c : cases) EXPECT_EQ(keyboard_layout().vk_key_scan(c.ch), c.want) << static_cast<int>(c.ch);
}

TEST_F(LayoutTest, KeyNamesAsTheLayoutGivesThem) {
  struct Case {
    std::uint32_t scan;
    bool ext, one_name;
    std::u16string want;
  };
  // The extended flag selects a different key for the same scan code, as 0x48 shows. The last flag
  // drops the side from Shift and Ctrl names, but the Windows key keeps its "Left".
  const Case cases[] = {
      {0x1E, false, true, u"A"},
      {0x01, false, true, u"Esc"},
      {0x48, false, true, u"Num 8"},
      {0x48, true, true, u"Up"},
      {0x52, false, true, u"Num 0"},
      {0x52, true, true, u"Insert"},
      {0x36, false, false, u"Right Shift"},
      {0x36, false, true, u"Shift"},
      {0x1D, true, false, u"Right Ctrl"},
      {0x1D, true, true, u"Ctrl"},
      {0x38, true, true, u"Alt"},
      {0x3B, false, true, u"F1"},
      {0x5B, true, true, u"Left Windows"},
      {0x00, false, true, u""},  // no name: the caller's fallback
      {0x5F, true, true, u""},   // the sleep key has no name
      {0x59, false, true, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_of(c.scan, c.ext, c.one_name), c.want) << std::hex << c.scan << " ext " << c.ext;
  }
}

TEST_F(LayoutTest, KeyNameIsCutToTheBufferAndTerminated) {
  std::array<char16_t, 4> small;
  small.fill(u'?');
  // Four units hold three characters and the NUL, and the returned length leaves the NUL out.
  EXPECT_EQ(keyboard_layout().get_key_name_text(static_cast<std::int32_t>(0x3Au << 16), small), 3);  // "Caps Lock"
  EXPECT_EQ(std::u16string(small.data(), 4), std::u16string(u"Cap\0", 4));
  // An empty buffer has no room even for the terminator, so the answer is 0.
  EXPECT_EQ(keyboard_layout().get_key_name_text(0x1E << 16, std::span<char16_t>()), 0);
}

TEST_F(LayoutTest, NamesCanBeOverriddenAndRemovedForAGivenKey) {
  // The name starts with an unpaired surrogate and must come back unit for unit, neither rejected
  // nor replaced.
  sim().layout().set_key_name(0x1E, false, std::u16string(u"\xD800x", 2));
  EXPECT_EQ(name_of(0x1E, false, true), std::u16string(u"\xD800x", 2));
  sim().layout().set_key_name(0x01, false, std::nullopt);
  EXPECT_EQ(name_of(0x01, false, true), u"");
  sim().reset();
  EXPECT_EQ(name_of(0x01, false, true), u"Esc");
}

TEST_F(LayoutTest, TypedTextFollowsShiftCapsAndCtrl) {
  std::array<std::uint8_t, 256> none{};
  // Builds a keyboard state with all keys up except those listed. Bit 0x80 means held down and bit
  // 0x01 means toggled on, which is how Caps Lock is given.
  auto with = [](std::initializer_list<std::pair<std::uint16_t, std::uint8_t>> keys) {
    std::array<std::uint8_t, 256> s{};
    for (auto [vk, v] : keys) s[vk] = v;
    return s;
  };
  EXPECT_EQ(typed('A', none), u"a");
  EXPECT_EQ(typed('A', with({{VK_SHIFT, 0x80}})), u"A");
  EXPECT_EQ(typed('A', with({{VK_LSHIFT, 0x80}})), u"A");
  EXPECT_EQ(typed('A', with({{VK_CAPITAL, 0x01}})), u"A");
  // Shift reverses Caps Lock for letters, while the digit below ignores Caps Lock altogether.
  EXPECT_EQ(typed('A', with({{VK_CAPITAL, 0x01}, {VK_SHIFT, 0x80}})), u"a");
  EXPECT_EQ(typed('1', with({{VK_SHIFT, 0x80}})), u"!");
  EXPECT_EQ(typed('1', with({{VK_CAPITAL, 0x01}})), u"1");
  EXPECT_EQ(typed(VK_OEM_7, with({{VK_SHIFT, 0x80}})), u"\"");
  EXPECT_EQ(typed('A', with({{VK_CONTROL, 0x80}})), u"\x01");
  // Ctrl alone turns the letter into a control character, but Ctrl with Alt types nothing on this
  // layout.
  EXPECT_EQ(typed('A', with({{VK_CONTROL, 0x80}, {VK_MENU, 0x80}})), u"");
  EXPECT_EQ(typed(VK_NUMPAD0 + 7, none), u"7");
  EXPECT_EQ(typed(VK_SPACE, none), u" ");
  EXPECT_EQ(typed(VK_F1, none), u"");
  EXPECT_EQ(typed(VK_LEFT, none), u"");
  EXPECT_EQ(typed('A', none, 0x8000 | 0x1E), u"");  // a release types nothing
}

TEST_F(LayoutTest, KeyTextOverridesReachTwoUnitsAndDeadKeys) {
  std::array<std::uint8_t, 256> none{};
  // This character lies beyond 16 bits, so a single key press yields a surrogate pair and a count
  // of 2.
  sim().layout().set_key_text('Q', 2, u"\U0001F600");
  std::array<char16_t, 5> out{};
  EXPECT_EQ(keyboard_layout().to_unicode('Q', 0x10, none, out, 1), 2);
  EXPECT_EQ(std::u16string(out.data(), 2), u"\U0001F600");
  // A negative count marks a dead key, and to_unicode passes it on as -1 instead of a length.
  sim().layout().set_key_text(VK_OEM_7, -1, u"\u00B4");
  EXPECT_EQ(keyboard_layout().to_unicode(VK_OEM_7, 0x28, none, out, 1), -1);
}

}  // namespace
}  // namespace vornic::platform
