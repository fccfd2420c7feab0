// Key-combination text over the simulated desktop's US layout.
#include "records/key_combo.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hooks/key_layout.h"
#include "platform/sim/desktop.h"

namespace vornic::records {
namespace {

using nlohmann::json;

class KeyComboTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::sim::reset(); }
  void TearDown() override { platform::sim::reset(); }
  const KeyLayoutQueries& layout() { return hooks::system_key_layout(); }
};

struct ParseCase {
  std::string text;
  uint16_t modifiers = 0;
  uint16_t vk = 0;
  uint32_t scan = 0;
  bool extended = false;
  std::string error;  // non-empty: the expected failure text
};

TEST_F(KeyComboTest, GrammarAndErrors) {
  const std::vector<ParseCase> cases = {
      {"ctrl+shift+a", 0x003, 0x41, 0x1E, false, ""},
      {"Ctrl + Shift + A", 0x003, 0x41, 0x1E, false, ""},
      {"\xC2\xA0"
       "Ctrl\xE3\x80\x80+\ta ",
       0x001, 0x41, 0x1E, false, ""},  // Unicode white space trimmed
      {"Ctrl+Ctrl+A", 0x001, 0x41, 0x1E, false, ""},
      {"WIN+meta+SUPER+Control+x", 0x009, 0x58, 0x2D, false, ""},
      {"LCtrl+RCtrl+LShift+RShift+LAlt+RAlt+LWin+RWin+Ctrl+Shift+Alt+Win+F1", 0xFFF, 0x70, 0x3B, false, ""},
      {"Ctrl+Break", 0x001, 19, 0x45, false, ""},
      {"CtrlBreak", 0, 3, 0x46, false, ""},
      {"Ctrl", 0, 17, 0x1D, false, ""},
      {"Shift+Ctrl", 0x002, 17, 0x1D, false, ""},
      {"RCtrl", 0, 163, 0x1D, true, ""},
      {"numpadenter", 0, 13, 0x1C, false, ""},
      {"Up", 0, 38, 0x48, true, ""},
      {"NumPadDiv", 0, 111, 0x35, true, ""},
      {"VK_1B", 0, 0x1B, 0x01, false, ""},
      // The text is split at every '+' first, so a sign after "VK_" never reaches the key.
      {"VK_+1b", 0, 0, 0, false, "Unknown modifier: VK_"},
      {"VK_0001B", 0, 0x1B, 0x01, false, ""},
      {"VK_BB", 0, 0xBB, 0x0D, false, ""},
      {"VK_FFFF", 0, 0xFFFF, 0, false, ""},
      {"Ctrl+;", 0x001, 0xBA, 0x27, false, ""},
      {"Alt+~", 0x004, 0xC0, 0x29, false, ""},  // the Shift the layout needs is not implied
      {"Ctrl+", 0, 0, 0, false, "Unknown key: "},
      {"", 0, 0, 0, false, "Unknown key: "},
      {"   ", 0, 0, 0, false, "Unknown key: "},
      {"Ctrl++A", 0, 0, 0, false, "Unknown modifier: "},
      {"+", 0, 0, 0, false, "Unknown modifier: "},
      {"Ctrl++", 0, 0, 0, false, "Unknown modifier: "},
      {" Hyper +A", 0, 0, 0, false, "Unknown modifier: Hyper"},
      {"Bad+Worse+A", 0, 0, 0, false, "Unknown modifier: Bad"},
      {"Ctrl+Nope", 0, 0, 0, false, "Unknown key: Nope"},
      {"VK_", 0, 0, 0, false, "Invalid VK hex: VK_"},
      {"VK_+", 0, 0, 0, false, "Unknown modifier: VK_"},
      {"VK_-1", 0, 0, 0, false, "Invalid VK hex: VK_-1"},
      {"VK_10000", 0, 0, 0, false, "Invalid VK hex: VK_10000"},
      {"VK_1g", 0, 0, 0, false, "Invalid VK hex: VK_1g"},
      {"VK_ 1", 0, 0, 0, false, "Invalid VK hex: VK_ 1"},
      {"vk_1b", 0, 0, 0, false, "Unknown key: vk_1b"},
      {"\xC3\xA9", 0, 0, 0, false, "Unknown key: \xC3\xA9"},
      {"Ctrl+\x01", 0x001, 0x41, 0x1E, false, ""},  // the layout types it with Ctrl+A: key A
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_key_combo(c.text, layout());
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (KeyCombo{c.modifiers, c.vk, c.scan, c.extended}));
  }
}

TEST_F(KeyComboTest, CharacterThatNoKeyTypesIsUnknown) {
  // Through a layout that types nothing, a single character has no key.
  struct NoChars : KeyLayoutQueries {
    uint32_t scan_code_for_vk(uint16_t) const override { return 0; }
    int16_t vk_for_char(char16_t) const override { return -1; }
    std::string key_name(uint32_t, uint16_t, bool) const override { return "?"; }
  } none;
  auto r = parse_key_combo("Ctrl+q", none);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Unknown key: q");
}

TEST_F(KeyComboTest, NameTables) {
  EXPECT_EQ(key_name_table().size(), 139u);
  EXPECT_EQ(modifier_name_table().size(), 17u);
  std::set<std::string_view> seen;
  for (const KeyNameEntry& e : key_name_table()) {
    EXPECT_TRUE(seen.insert(e.name).second) << "duplicate " << e.name;
    for (char c : e.name) EXPECT_FALSE((c >= 'A' && c <= 'Z') || c == '+') << e.name;
  }
  EXPECT_EQ(vk_for_key_name("numpad7"), 0x67);
  EXPECT_EQ(vk_for_key_name("f24"), 0x87);
  EXPECT_EQ(vk_for_key_name("super"), 91);
  EXPECT_EQ(vk_for_key_name("a"), std::nullopt);
  EXPECT_EQ(vk_for_key_name("numpadseparator"), std::nullopt);  // code 108 has no name
  EXPECT_EQ(modifier_bit_for_name("lcontrol"), 0x010);
}

TEST_F(KeyComboTest, ExtendedKeys) {
  const std::set<int> extended = {33, 34, 35, 36, 37, 38, 39, 40, 44, 45, 46, 91, 92, 93, 111, 163, 165};
  for (int vk = 0; vk <= 0xFFFF; ++vk) {
    ASSERT_EQ(is_extended_vk(static_cast<uint16_t>(vk)), extended.count(vk) == 1) << vk;
  }
  EXPECT_EQ(vk_scan_and_extended(13, layout()), (ScanAndExtended{0x1C, false}));
  EXPECT_EQ(vk_scan_and_extended(46, layout()), (ScanAndExtended{0x53, true}));
  EXPECT_EQ(vk_scan_and_extended(0x07, layout()), (ScanAndExtended{0, false}));  // no scan code: 0
}

TEST_F(KeyComboTest, BindingFromComboText) {
  auto b = binding_from_combo_text("Ctrl+LCtrl+Alt+F5", layout());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->version, 1);
  EXPECT_EQ(b->display, "Ctrl+LCtrl+Alt+F5");
  EXPECT_EQ(b->modifier_flags, 0x015);
  ASSERT_EQ(b->modifiers.size(), 2u);
  EXPECT_EQ(b->modifiers[0], (HotkeyModifierData{"LCtrl", 0x1D, 162, 0, 0, std::nullopt}));
  EXPECT_EQ(b->modifiers[1], (HotkeyModifierData{"Alt", 0x38, 18, 0, 0, std::nullopt}));
  EXPECT_EQ(b->trigger.kind(), HotkeyTriggerKind::Keyboard);
  EXPECT_EQ(b->trigger.display, "F5");
  ASSERT_EQ(b->trigger.keys()->size(), 1u);
  EXPECT_EQ(b->trigger.keys()->front(), (KeyEventData{0x3F, 116, 0, 0, std::nullopt}));

  // Right-side and Win entries are extended; the key's flags follow its own extended bit.
  auto r = binding_from_combo_text(" rctrl+RShift+ralt+Win+up", layout());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->display, " rctrl+RShift+ralt+Win+up");  // not trimmed
  EXPECT_EQ(r->modifier_flags, 0x2A8);
  ASSERT_EQ(r->modifiers.size(), 4u);
  EXPECT_EQ(r->modifiers[0], (HotkeyModifierData{"RCtrl", 0x1D, 163, 1, 0, std::nullopt}));
  EXPECT_EQ(r->modifiers[1], (HotkeyModifierData{"RShift", 0x36, 161, 0, 0, std::nullopt}));
  EXPECT_EQ(r->modifiers[2], (HotkeyModifierData{"RAlt", 0x38, 165, 1, 0, std::nullopt}));
  EXPECT_EQ(r->modifiers[3], (HotkeyModifierData{"Win", 0x5B, 91, 1, 0, std::nullopt}));
  EXPECT_EQ(r->trigger.display, "Up");
  EXPECT_EQ(r->trigger.keys()->front(), (KeyEventData{0x48, 38, 1, 0, std::nullopt}));

  // Within a group the left bit wins over the right one.
  auto both = binding_from_combo_text("LShift+RShift+A", layout());
  ASSERT_TRUE(both.has_value());
  ASSERT_EQ(both->modifiers.size(), 1u);
  EXPECT_EQ(both->modifiers[0].display, "LShift");

  EXPECT_FALSE(binding_from_combo_text("Ctrl+", layout()).has_value());
  EXPECT_FALSE(binding_from_combo_text("Nope+A", layout()).has_value());
}

TEST_F(KeyComboTest, ParseHotkeyBinding) {
  EXPECT_EQ(parse_hotkey_binding(json("Ctrl+Shift+A"), layout()), binding_from_combo_text("Ctrl+Shift+A", layout()));
  json structured = json::parse(R"({"display":"X","trigger":{"kind":"keyboard","display":"X",
      "data":[{"scan_code":45,"virtual_key":88,"flags":0}]},"modifier_flags":2})");
  auto b = parse_hotkey_binding(structured, layout());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->modifier_flags, 2);
  EXPECT_EQ(b->trigger.keys()->front().virtual_key, 88);

  const std::vector<json> none = {
      json::object(),
      json(nullptr),
      json(5),
      json::array({"Ctrl+A"}),
      json(true),
      json::parse(R"({"trigger":{"kind":"keyboard","display":"X","data":[]}})"),  // no display
      json::parse(R"({"display":"X"})"),                                          // no trigger
      json("Ctrl++A"),
  };
  for (const json& v : none) EXPECT_FALSE(parse_hotkey_binding(v, layout()).has_value()) << v.dump();
}

struct HeldCase {
  std::string name;
  std::vector<KeyEventData> keys;
  uint16_t mask;
  std::vector<HotkeyModifierData> modifiers;
};

TEST_F(KeyComboTest, ModifiersFromKeys) {
  const std::vector<HeldCase> cases = {
      {"left then right Shift", {{0x2A, 160, 0, 0, {}}, {0x36, 161, 0, 0, {}}}, 0x002, {{"Shift", 0x2A, 16, 0, 0, {}}}},
      {"right Alt alone", {{0x38, 165, 1, 0, "kbd"}}, 0x200, {{"RAlt", 0x38, 165, 1, 0, "kbd"}}},
      {"no modifier keys", {{0x1E, 0x41, 0, 0, {}}, {0x1C, 13, 0, 0, {}}}, 0, {}},
      {"generic Ctrl counts as left, scan 0 from the layout",
       {{0, 17, 0, 5, {}}},
       0x010,
       {{"LCtrl", 0x1D, 17, 0, 0, {}}}},
      {"later key of a slot replaces the earlier",
       {{0x1D, 162, 0, 0, "a"}, {0x1D, 17, 0, 0, "b"}},
       0x010,
       {{"LCtrl", 0x1D, 17, 0, 0, "b"}}},
      {"both Win keys", {{0x5C, 92, 1, 0, {}}, {0x5B, 91, 1, 0, {}}}, 0x008, {{"Win", 0x5B, 91, 1, 0, {}}}},
      {"groups in Ctrl, Shift, Alt, Win order",
       {{0x5C, 92, 1, 0, {}}, {0x38, 164, 0, 0, {}}, {0x36, 161, 0, 0, {}}, {0x1D, 163, 1, 0, {}}},
       0x9A0,
       {{"RCtrl", 0x1D, 163, 1, 0, {}},
        {"RShift", 0x36, 161, 0, 0, {}},
        {"LAlt", 0x38, 164, 0, 0, {}},
        {"RWin", 0x5C, 92, 1, 0, {}}}},
      {"both sides of every group",
       {{0x1D, 162, 0, 0, {}},
        {0x1D, 163, 1, 0, {}},
        {0x2A, 160, 0, 0, {}},
        {0x36, 161, 0, 0, {}},
        {0x38, 164, 0, 0, {}},
        {0x38, 165, 1, 0, {}},
        {0x5B, 91, 1, 0, {}},
        {0x5C, 92, 1, 0, {}}},
       0x00F,
       {{"Ctrl", 0x1D, 17, 0, 0, {}},
        {"Shift", 0x2A, 16, 0, 0, {}},
        {"Alt", 0x38, 18, 0, 0, {}},
        {"Win", 0x5B, 91, 1, 0, {}}}},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    HeldModifiers held = modifiers_from_keys(c.keys, layout());
    EXPECT_EQ(held.mask, c.mask);
    EXPECT_EQ(held.modifiers, c.modifiers);
  }
}

TEST_F(KeyComboTest, FormatRawHex) {
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0A, 0xFF}, "0A FF"},
      {{0x01, 0xab, 0x10}, "01 AB 10"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_raw_hex(bytes), text);
}

}  // namespace
}  // namespace vornic::records
