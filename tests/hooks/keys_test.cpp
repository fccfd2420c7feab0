// Key names, the key-event and HID-device JSON, and binding matching, over the
// simulated desktop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hooks/binding_match.h"
#include "hooks/hid_device_info.h"
#include "hooks/key_event_json.h"
#include "hooks/key_layout.h"
#include "hooks/live_modifiers.h"
#include "hooks/mod.h"
#include "platform/sim/desktop.h"
#include "support/fixture/release_keys.h"

namespace vornic::hooks {
namespace {

namespace sim = platform::sim;
using records::HidTriggerData;
using records::KeyEventData;
using records::MouseEventData;
using records::StructuredHotkeyBindingData;

// Checks key naming, JSON output, modifier and trigger matching, and the parsing helpers that use
// the system layout. Expected results sit mostly in tables that a loop runs through the function
// under test. Two pieces of global state feed the code: the simulated desktop supplies the layout
// and key states, and LIVE_MODIFIERS holds the modifiers that matching treats as down. The fixture
// resets both around each test, and tests set them directly before matching.
class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    LIVE_MODIFIERS.store(0);
  }
  void TearDown() override {
    LIVE_MODIFIERS.store(0);
    sim::reset();
  }
};

// ---- key names ----

TEST_F(KeysTest, FallbackKeyName) {
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {0x1B, "VK_0x1B"}, {5, "VK_0x05"}, {0, "VK_0x00"}, {0x100, "VK_0x100"}, {0xFFFF, "VK_0xFFFF"}};
  // The number is padded to at least two uppercase hex digits and wider values are not cut: 5
  // gives 0x05, while 0x100 keeps three digits.
  for (const auto& [vk, text] : cases) EXPECT_EQ(fallback_key_name(vk), text);
}

TEST_F(KeysTest, KeyNameText) {
  struct Case {
    std::uint32_t scan;
    std::uint16_t vk;
    bool extended;
    std::string name;
  };
  // Scan code 0x48 is shared by keypad 8 and the Up arrow, so the flag decides. In the last row
  // 0x148 has bit 8 set, which selects Up although the flag argument is false.
  const std::vector<Case> cases = {
      {0x48, 38, false, "Num 8"},  // the extended flag picks between keys sharing a scan code
      {0x48, 38, true, "Up"},      {0x1D, 163, true, "Ctrl"},  // left and right get one name
      {0x36, 161, false, "Shift"}, {0x1E, 0x41, false, "A"},
      {0x00, 7, false, "VK_0x07"},  // no name: the fallback names the virtual key
      {0x148, 38, false, "Up"},     // bit 8 of the scan code is the extended bit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_name_text(c.scan, c.vk, c.extended), c.name);
  }
  // With the layout's name removed, Escape falls back to the text built from its virtual key.
  sim::desktop().layout().set_key_name(0x01, false, std::nullopt);
  EXPECT_EQ(key_name_text(0x01, 0x1B, false), "VK_0x1B");
  sim::desktop().layout().set_key_name(0x01, false, std::u16string(u"Es\xD800"));  // unpaired surrogate
  // The lone surrogate has no UTF-8 form and is replaced by U+FFFD, whose bytes are EF BF BD; the
  // text before it is kept.
  EXPECT_EQ(key_name_text(0x01, 0x1B, false), "Es\xEF\xBF\xBD");
}

TEST_F(KeysTest, KeyNameForVk) {
  // Virtual key 38 is the Up arrow, but its scan code 0x48 without the extended flag names the
  // keypad key.
  EXPECT_EQ(key_name_for_vk(38), "Num 8");  // never extended: the keypad key's name
  EXPECT_EQ(key_name_for_vk(45), "Num 0");
  EXPECT_EQ(key_name_for_vk(162), key_name_for_vk(163));
  EXPECT_EQ(key_name_for_vk(162), "Ctrl");
  EXPECT_EQ(key_name_for_vk(0x100), "VK_0x100");
  EXPECT_EQ(key_name_for_vk(0x07), "VK_0x07");
}

TEST_F(KeysTest, KeyCharText) {
  auto& layout = sim::desktop().layout();
  // Takes the virtual key first and the scan code second, the reverse of key_name_text. Both are
  // plain integers, so swapped arguments would still compile.
  EXPECT_EQ(key_char_text(0x41, 0x1E, false), "a");
  EXPECT_EQ(key_char_text(0x70, 0x3B, false), "F1");  // types nothing: its name
  // Both the generic and the left Shift state are set, as they would be with a real left Shift
  // held.
  sim::desktop().input().set_key_state(platform::VK_SHIFT, true);
  sim::desktop().input().set_key_state(platform::VK_LSHIFT, true);
  EXPECT_EQ(key_char_text(0x41, 0x1E, false), "A");
  // A failed key-state read counts as nothing held.
  sim::desktop().input().fail_keyboard_state(true);
  // Shift is still set here, yet the result is lower case: the failed read is not an error for the
  // caller.
  EXPECT_EQ(key_char_text(0x41, 0x1E, false), "a");
  sim::desktop().input().fail_keyboard_state(false);

  // The second argument is the layout's result count: 2 means two UTF-16 units, which must be
  // joined into one four-byte UTF-8 character, and -1 marks a dead key.
  layout.set_key_text(0x42, 2, u"\U0001F600");  // two UTF-16 units
  EXPECT_EQ(key_char_text(0x42, 0x30, false), "\xF0\x9F\x98\x80");
  layout.set_key_text(0x43, -1, u"`");  // a dead key: its name
  EXPECT_EQ(key_char_text(0x43, 0x2E, false), "C");
  release_keys({0x10, 0xA0});
}

// ---- JSON ----

TEST_F(KeysTest, RawKeyEventJson) {
  // Without a device the device_id member is left out entirely, not written as null. Numbers are
  // decimal, so flags 0x80 reads 128.
  EXPECT_EQ(to_text(RawKeyEvent{27, 1, 0x80, 0, std::nullopt}),
            R"({"virtual_key":27,"scan_code":1,"flags":128,"delay":0})");
  // The path holds both backslashes and quotes, the two characters that need escaping here.
  EXPECT_EQ(to_text(RawKeyEvent{65, 30, 0, 0, std::string("\\\\?\\HID#\"kbd\"")}),
            R"({"virtual_key":65,"scan_code":30,"flags":0,"delay":0,"device_id":"\\\\?\\HID#\"kbd\""})");
  std::string out = "x";
  write_text(out, RawKeyEvent{1, 2, 3, 4, std::nullopt});
  EXPECT_EQ(out, R"(x{"virtual_key":1,"scan_code":2,"flags":3,"delay":4})");  // appends
}

TEST_F(KeysTest, HidDeviceInfoJson) {
  const std::vector<HidDeviceInfo> none;
  EXPECT_EQ(to_text(std::span<const HidDeviceInfo>(none)), "[]");
  const std::vector<HidDeviceInfo> two = {{"p1", "Pad \"X\"", 0xFF00, 1, 0x1234, 0xABCD}, {"p2", "", 0xFF01, 2, 0, 0}};
  // The identifiers are written in hex above but come out in decimal: 0xFF00 is 65280, 0x1234 is
  // 4660 and 0xABCD is 43981.
  EXPECT_EQ(
      to_text(two[0]),
      R"({"path":"p1","product_name":"Pad \"X\"","usage_page":65280,"usage":1,"vendor_id":4660,"product_id":43981})");
  EXPECT_EQ(to_text(std::span<const HidDeviceInfo>(two)), "[" + to_text(two[0]) + "," + to_text(two[1]) + "]");
}

// ---- modifiers_match ----

struct MatchCase {
  const char* name;
  // One bit for each physical modifier key that is down. This is a different layout from the
  // required mask, which also has generic bits.
  std::uint8_t live;
  std::uint16_t required;
  // Mask of the modifier group the trigger key itself belongs to, or 0 for an ordinary key. Extra
  // keys held in that group do not spoil an exact match.
  std::uint16_t trigger_group;
  bool exact_result;
  bool loose_result;
};

TEST_F(KeysTest, ModifiersMatchTruthTable) {
  constexpr std::uint8_t LC = LIVE_LCTRL, RC = LIVE_RCTRL, LS = LIVE_LSHIFT, RA = LIVE_RALT, LW = LIVE_LWIN;
  // Each group (Ctrl, Shift, Alt, Win) is judged separately. A generic bit accepts either side; a
  // left or right bit demands that side. Exact matching also rejects the opposite side and groups
  // not asked for, unless they are the trigger's own. For example, 0x010 with both Ctrl keys down
  // fails exactly, but passes with trigger group 0x031. Where several bits of a group are set,
  // left decides: 0x011 with only right Ctrl down fails in both modes.
  const std::vector<MatchCase> cases = {
      {"nothing required, nothing held", 0, 0, 0, true, true},
      {"nothing required, Ctrl held", LC, 0, 0, false, true},
      {"nothing required, Win held", LW, 0, 0, false, true},
      {"nothing required, own group held", LC, 0, 0x031, true, true},
      {"nothing required, other group held", LS, 0, 0x031, false, true},
      {"Ctrl with left", LC, 0x001, 0, true, true},
      {"Ctrl with right", RC, 0x001, 0, true, true},
      {"Ctrl with both", LC | RC, 0x001, 0, true, true},
      {"Ctrl with none", 0, 0x001, 0, false, false},
      {"LCtrl with left", LC, 0x010, 0, true, true},
      {"LCtrl with both", LC | RC, 0x010, 0, false, true},
      {"LCtrl with both, trigger is Ctrl", LC | RC, 0x010, 0x031, true, true},
      {"LCtrl with right only", RC, 0x010, 0, false, false},
      {"RCtrl with right", RC, 0x020, 0, true, true},
      {"RCtrl with both", LC | RC, 0x020, 0, false, true},
      {"LCtrl+RCtrl acts as LCtrl, left", LC, 0x030, 0, true, true},
      {"LCtrl+RCtrl acts as LCtrl, both", LC | RC, 0x030, 0, false, true},
      {"LCtrl+RCtrl acts as LCtrl, both, Ctrl trigger", LC | RC, 0x030, 0x031, true, true},
      {"left bit wins over generic", RC, 0x011, 0, false, false},
      {"Shift with Ctrl also down", LS | LC, 0x002, 0, false, true},
      {"Ctrl+Shift with both", LS | LC, 0x003, 0, true, true},
      {"RAlt with RAlt", RA, 0x200, 0, true, true},
      {"high bits ignored", 0, 0xF000, 0, true, true},
      {"LCtrl trigger, own key down", LC, 0, 0x031, true, true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modifiers_match_state(c.live, c.required, true, c.trigger_group), c.exact_result);
    EXPECT_EQ(modifiers_match_state(c.live, c.required, false, c.trigger_group), c.loose_result);
    LIVE_MODIFIERS.store(c.live);  // the live form reads the same state
    EXPECT_EQ(modifiers_match(c.required, true, c.trigger_group), c.exact_result);
    EXPECT_EQ(modifiers_match(c.required, false, c.trigger_group), c.loose_result);
  }
}

TEST_F(KeysTest, ModifierGroupMask) {
  // A group mask joins the generic, left and right bits: for Shift 0x002 + 0x040 + 0x080 = 0x0C2.
  // The generic key and both sided keys give the same mask, and other keys give 0.
  const std::vector<std::pair<std::uint16_t, std::uint16_t>> cases = {
      {17, 0x031},  {162, 0x031}, {163, 0x031}, {16, 0x0C2}, {160, 0x0C2}, {161, 0x0C2}, {18, 0x304},
      {164, 0x304}, {165, 0x304}, {91, 0xC08},  {92, 0xC08}, {93, 0},      {0x41, 0}};
  for (const auto& [vk, mask] : cases) EXPECT_EQ(modifier_group_mask(vk), mask) << vk;
  EXPECT_EQ(live_modifier_bit(162), LIVE_LCTRL);
  EXPECT_EQ(live_modifier_bit(92), LIVE_RWIN);
  // Live state is kept by side, so the generic Ctrl code 17 has no bit of its own.
  EXPECT_EQ(live_modifier_bit(17), 0);
}

// ---- trigger matching ----

StructuredHotkeyBindingData key_binding(std::vector<KeyEventData> keys, std::uint16_t mask = 0) {
  StructuredHotkeyBindingData b;
  b.display = "test";
  b.modifier_flags = mask;
  b.trigger.display = "test";
  // The type assigned here decides the trigger's kind. A list of keys makes a keyboard trigger,
  // even when the list is empty.
  b.trigger.data = std::move(keys);
  return b;
}

TEST_F(KeysTest, SingleKeyTrigger) {
  // The binding's key data starts with the scan code, while the raw event it is compared with
  // starts with the virtual key. Both codes have to agree.
  const auto a = key_binding({{0x1E, 0x41, 0, 0, {}}});
  EXPECT_TRUE(key_trigger_matches(a, {0x41, 0x1E, 0, 0, {}}));
  EXPECT_TRUE(key_trigger_matches(a, {0x41, 0x1E, 0x80, 0, {}}));  // a release equals it too
  // A binding that names no device accepts the key from whichever device sent it.
  EXPECT_TRUE(key_trigger_matches(a, {0x41, 0x1E, 0, 0, "any-keyboard"}));
  EXPECT_FALSE(key_trigger_matches(a, {0x41, 0x1F, 0, 0, {}}));  // scan code differs
  EXPECT_FALSE(key_trigger_matches(a, {0x42, 0x1E, 0, 0, {}}));

  const auto on_device = key_binding({{0x1E, 0x41, 0, 0, "kbd-1"}});
  EXPECT_FALSE(key_trigger_matches(on_device, {0x41, 0x1E, 0, 0, {}}));  // from the hook: no device
  // Device names are compared with case.
  EXPECT_FALSE(key_trigger_matches(on_device, {0x41, 0x1E, 0, 0, "KBD-1"}));
  EXPECT_TRUE(key_trigger_matches(on_device, {0x41, 0x1E, 0, 0, "kbd-1"}));

  EXPECT_FALSE(key_trigger_matches(key_binding({}), {0x41, 0x1E, 0, 0, {}}));  // empty chord

  // Exact versus non-exact modifiers.
  const auto ctrl_a = key_binding({{0x1E, 0x41, 0, 0, {}}}, 0x001);
  // Shift is held beyond the required Ctrl. key_trigger_matches is exact and refuses it, while
  // binding_key_trigger_matches tolerates extra modifiers.
  LIVE_MODIFIERS.store(LIVE_LCTRL | LIVE_LSHIFT);
  EXPECT_FALSE(key_trigger_matches(ctrl_a, {0x41, 0x1E, 0, 0, {}}));
  EXPECT_TRUE(binding_key_trigger_matches(ctrl_a, {0x41, 0x1E, 0, 0, {}}));
  LIVE_MODIFIERS.store(LIVE_RCTRL);
  EXPECT_TRUE(key_trigger_matches(ctrl_a, {0x41, 0x1E, 0, 0, {}}));
  LIVE_MODIFIERS.store(0);
  // The tolerant form still insists on the required modifier being down.
  EXPECT_FALSE(binding_key_trigger_matches(ctrl_a, {0x41, 0x1E, 0, 0, {}}));
}

TEST_F(KeysTest, ChordNeedsTheOtherKeysHeld) {
  auto& input = sim::desktop().input();
  // A chord matches when the event is one of its keys and the other keys are already down. The
  // event's own key need not be down in the key state, which is why b_down alone can complete the
  // chord.
  const auto a_b = key_binding({{0x1E, 0x41, 0, 0, {}}, {0x30, 0x42, 0, 0, {}}});
  const RawKeyEvent b_down{0x42, 0x30, 0, 0, {}};
  EXPECT_FALSE(key_trigger_matches(a_b, b_down));
  input.key_down(0x41);  // through the pipeline: the asynchronous key state follows
  EXPECT_TRUE(key_trigger_matches(a_b, b_down));
  EXPECT_TRUE(binding_key_trigger_matches(a_b, b_down));
  EXPECT_FALSE(key_trigger_matches(a_b, {0x43, 0x2E, 0, 0, {}}));  // not part of the chord
  input.key_up(0x41);
  EXPECT_FALSE(key_trigger_matches(a_b, b_down));

  // The same key listed twice needs no other key down.
  const auto twice = key_binding({{0x30, 0x42, 0, 0, {}}, {0x30, 0x42, 0, 0, {}}});
  // The other keys are told apart by their codes, so a duplicate of the event's key is not waited
  // for.
  EXPECT_TRUE(key_trigger_matches(twice, b_down));
}

TEST_F(KeysTest, HidTrigger) {
  StructuredHotkeyBindingData b;
  b.display = "pad";
  HidTriggerData hid{0xFF00, 1, {0x01, 0x02}, "01 02", "Pad", std::nullopt};
  // This stores a copy, so later changes to hid take effect only after it is assigned again, as
  // done below for the device.
  b.trigger.data = hid;
  const HidReport report{"dev-1", 0xFF00, 1, std::nullopt, {0x01, 0x02}};
  EXPECT_TRUE(hid_trigger_matches(b, report));

  HidReport longer = report;
  longer.raw_data.push_back(0);
  // The whole report is compared, length included, so even one trailing zero byte prevents a
  // match.
  EXPECT_FALSE(hid_trigger_matches(b, longer));
  HidReport other_usage = report;
  other_usage.usage = 2;
  EXPECT_FALSE(hid_trigger_matches(b, other_usage));
  HidReport other_page = report;
  other_page.usage_page = 0xFF01;
  EXPECT_FALSE(hid_trigger_matches(b, other_page));

  hid.device_id = "dev-2";
  b.trigger.data = hid;
  EXPECT_FALSE(hid_trigger_matches(b, report));
  hid.device_id = "dev-1";
  b.trigger.data = hid;
  EXPECT_TRUE(hid_trigger_matches(b, report));

  // HID triggers honour modifiers as well: 0x002 asks for Shift on either side, and the report
  // itself carries no modifier state.
  b.modifier_flags = 0x002;
  EXPECT_FALSE(hid_trigger_matches(b, report));
  LIVE_MODIFIERS.store(LIVE_LSHIFT);
  EXPECT_TRUE(hid_trigger_matches(b, report));

  EXPECT_FALSE(hid_trigger_matches(key_binding({{0x1E, 0x41, 0, 0, {}}}), report));  // another kind
}

TEST_F(KeysTest, MouseBlockMessages) {
  using V = std::vector<std::uint32_t>;
  // A button flag yields both the down and the up message, whichever of the two the binding names.
  // Buttons 4 and 5 share one message pair, and each wheel has a single message. The flags must
  // equal exactly one known value: 0x003, left down and up together, yields nothing.
  const std::vector<std::pair<std::uint32_t, V>> cases = {
      {0x001, {0x201, 0x202}},
      {0x002, {0x201, 0x202}},
      {0x004, {0x204, 0x205}},
      {0x008, {0x204, 0x205}},
      {0x010, {0x207, 0x208}},
      {0x020, {0x207, 0x208}},
      {0x040, {0x20B, 0x20C}},
      {0x080, {0x20B, 0x20C}},
      {0x100, {0x20B, 0x20C}},
      {0x200, {0x20B, 0x20C}},
      {0x400, {0x20A}},
      {0x800, {0x20E}},
      {0x000, {}},
      {0x003, {}},
      {0x1000, {}},
  };
  for (const auto& [flags, messages] : cases) {
    StructuredHotkeyBindingData b;
    b.trigger.data = MouseEventData{flags, 0, 0, 0, 0, std::nullopt};
    EXPECT_EQ(mouse_block_messages(b), messages) << flags;
  }
  // A keyboard trigger has no mouse messages to block.
  EXPECT_TRUE(mouse_block_messages(key_binding({{0x1E, 0x41, 0, 0, {}}})).empty());
}

// ---- the system-layout forms ----

TEST_F(KeysTest, SystemLayoutForms) {
  auto combo = parse_key_combo("Ctrl+Shift+A");
  ASSERT_TRUE(combo.ok());
  // The text names no side, so the mask holds the generic bits: Ctrl 0x001 + Shift 0x002 = 0x003.
  EXPECT_EQ(*combo, (records::KeyCombo{0x003, 0x41, 0x1E, false}));
  // Here virtual key 38 does resolve to the extended arrow key, unlike in key_name_for_vk.
  EXPECT_EQ(vk_scan_and_extended(38), (records::ScanAndExtended{0x48, true}));
  auto binding = binding_from_combo_text("Alt+Up");
  ASSERT_TRUE(binding.has_value());
  // The trigger's text covers the key alone, without the Alt modifier.
  EXPECT_EQ(binding->trigger.display, "Up");

  // Left and right Shift merge into one generic entry with virtual key 16. The scan code 0x2A and
  // device "k" come from the first of the two, and the second adds nothing.
  const std::vector<RawKeyEvent> held = {{160, 0x2A, 0, 0, "k"}, {161, 0x36, 0, 0, {}}};
  auto mods = modifiers_from_keys(std::span<const RawKeyEvent>(held));
  EXPECT_EQ(mods.mask, 0x002);
  ASSERT_EQ(mods.modifiers.size(), 1u);
  EXPECT_EQ(mods.modifiers[0], (records::HotkeyModifierData{"Shift", 0x2A, 16, 0, 0, "k"}));
}

}  // namespace
}  // namespace vornic::hooks
