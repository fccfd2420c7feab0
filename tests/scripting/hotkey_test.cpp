// The Hotkey global: what its methods record, which blocks they take and release, and how
// they fail.
#include <gtest/gtest.h>

#include "key_script_fixture.h"

namespace vornic::scripting::testing {
namespace {

using HotkeyTest = KeyScriptTest;
using Blocks = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

// Runs each options value through both Register and OnDown, which must read it alike. The defaults
// are to block and not to match as a wildcard.
TEST_F(HotkeyTest, OptionsAreReadLenientlyAndADeviceNeverBlocks) {
  struct Case {
    const char* options;
    bool block;
    bool wildcard;
    std::optional<std::string> device;
  };
  // A present block value counts by truthiness: 0 and null turn blocking off, 'no' keeps it on,
  // and undefined means the default. A string deviceId, even an empty one, switches blocking off
  // despite block: true, while the number 5 is ignored. A getter that throws counts as absent, and
  // inherited properties are read too.
  const Case cases[] = {
      {"undefined", true, false, {}},
      {"null", true, false, {}},
      {"42", true, false, {}},
      {"'block'", true, false, {}},
      {"{block: 0}", false, false, {}},
      {"{block: 'no'}", true, false, {}},
      {"{block: undefined}", true, false, {}},
      {"{block: null, wildcard: 1}", false, true, {}},
      {"{deviceId: 'kbd', block: true}", false, false, "kbd"},
      {"{deviceId: ''}", false, false, ""},
      {"{deviceId: 5}", true, false, {}},
      {"{get block() { throw new Error('no'); }, get wildcard() { throw 1; }}", true, false, {}},
      {"{get deviceId() { throw 1; }, block: false}", false, false, {}},
      {"Object.create({wildcard: true})", true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    for (const char* method : {"Register", "OnDown"}) {
      EXPECT_EQ(eval(std::string("Hotkey.") + method + "('Ctrl+F1', () => {}, " + c.options + ")"), "undefined");
    }
    ASSERT_EQ(registry_->hotkeys.size(), 1u);
    ASSERT_EQ(registry_->hotkey_down.size(), 1u);
    for (const auto* entry : {&registry_->hotkeys[0], &registry_->hotkey_down[0]}) {
      EXPECT_EQ(entry->block, c.block);
      EXPECT_EQ(entry->wildcard, c.wildcard);
      EXPECT_EQ(entry->device_id, c.device);
      EXPECT_EQ(entry->combo.vk, kF1);
      EXPECT_EQ(entry->combo.modifiers, 0x001);
    }
    // Two registrations of the same combination still give a single block.
    EXPECT_EQ(blocks(), (c.block ? Blocks{{kF1, 0x001}} : Blocks{}));
    registry_->hotkeys.clear();
    registry_->hotkey_down.clear();
    // Both the entries and the blocks are cleared, so the next case's counts see its own two calls
    // alone.
    hooks::unblock_owner(kOwner);
  }
}

TEST_F(HotkeyTest, OnUpReadsOnlyTheDeviceAndNeverBlocks) {
  // The numbers 1 and 2 are kept as handlers although they cannot be called. The block and
  // wildcard options have no effect here.
  eval("Hotkey.OnUp('F1', 1, {block: true, wildcard: true}); Hotkey.OnUp('F1', 2, {deviceId: 'kbd'});");
  ASSERT_EQ(registry_->hotkey_up.size(), 2u);
  EXPECT_EQ(registry_->hotkey_up[0].device_id, std::nullopt);
  EXPECT_EQ(registry_->hotkey_up[1].device_id, "kbd");
  EXPECT_TRUE(blocks().empty());
}

TEST_F(HotkeyTest, FailuresChangeNothing) {
  struct Case {
    const char* call;
    const char* thrown;
  };
  // A missing combination is converted to text and then looked up as a key named "undefined".
  // Spaces around the parts are trimmed, so the message names "Nope" without them. Conversion
  // errors stay TypeErrors, while a combination that cannot be parsed gives a plain Error.
  const Case cases[] = {
      {"Hotkey.Register()", "Error: Unknown key: undefined"},
      {"Hotkey.OnDown('Hyper+A', () => {})", "Error: Unknown modifier: Hyper"},
      {"Hotkey.OnUp(' Ctrl + Nope ', () => {})", "Error: Unknown key: Nope"},
      {"Hotkey.Register('VK_XY', () => {})", "Error: Invalid VK hex: VK_XY"},
      {"Hotkey.Unregister('')", "Error: Unknown key: "},
      {"Hotkey.Register(Symbol('s'), () => {})", "TypeError: Cannot convert a symbol to a string"},
      {"Hotkey.Unregister(Symbol('s'))", "TypeError: Cannot convert a symbol to a string"},
  };
  // Declared with var so that the next eval can still read it.
  eval("var e; try { Hotkey.Register(Symbol()); } catch (x) { e = x; }");
  EXPECT_EQ(eval("e instanceof TypeError"), "true");  // the conversion's own error, unchanged
  EXPECT_EQ(eval("try { Hotkey.Register(); } catch (x) { x.constructor === Error }"), "true");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(eval(c.call), std::string("threw: ") + c.thrown);
    // The registry is not cleared between cases, so an entry left by an earlier failure would show
    // here too.
    EXPECT_FALSE(registry_->any_handler());
    EXPECT_TRUE(blocks().empty());
  }
}

TEST_F(HotkeyTest, UnregisterMatchesMaskAndKeyAndReleasesTheBlock) {
  eval(
      "Hotkey.Register('Ctrl+Shift+T', () => {}); Hotkey.Register('Ctrl+Shift+T', () => {}, {wildcard: true});"
      "Hotkey.Register('Ctrl+T', () => {}); Hotkey.Register('Ctrl+T', () => {}, {deviceId: 'kbd'});");
  EXPECT_EQ(registry_->hotkeys.size(), 4u);
  EXPECT_EQ(blocks(), (Blocks{{'T', 0x003}, {'T', 0x001}}));  // one block per combination

  // LCtrl has a different mask from Ctrl, and masks are compared exactly, not by which keys would
  // satisfy them.
  eval("Hotkey.Unregister('LCtrl+T')");  // another mask: nothing of Ctrl+T goes
  EXPECT_EQ(registry_->hotkeys.size(), 4u);
  // Order, case and spaces do not matter. Both Ctrl+Shift+T entries go, the wildcard one included,
  // and their shared block goes with them, leaving two of the four.
  eval("Hotkey.Unregister('shift + ctrl + t')");
  ASSERT_EQ(registry_->hotkeys.size(), 2u);
  EXPECT_EQ(registry_->hotkeys[0].combo.modifiers, 0x001);
  EXPECT_EQ(registry_->hotkeys[1].device_id, "kbd");  // order kept
  EXPECT_EQ(blocks(), (Blocks{{'T', 0x001}}));
  EXPECT_EQ(eval("Hotkey.Unregister('F5')"), "undefined");  // nothing registered: no error
}

TEST_F(HotkeyTest, UnregisterLeavesOnDownRegisteredButUnblocked) {
  // Unregister drops the block OnDown took, but not its handler: the key press still logs "down"
  // once, and the release adds nothing.
  eval("Hotkey.OnDown('F1', () => Console.Log('down')); Hotkey.Unregister('F1');");
  EXPECT_TRUE(blocks().empty());
  ASSERT_EQ(registry_->hotkey_down.size(), 1u);
  run({down(kF1), up(kF1)});
  EXPECT_EQ(logged(), (std::vector<std::string>{"down"}));
}

TEST_F(HotkeyTest, TheScriptsEndReleasesItsBlocks) {
  eval("Hotkey.Register('Alt+F4', () => {}); Hotkey.OnDown('F2', () => {});");
  EXPECT_EQ(blocks().size(), 2u);
  // Blocks belong to a script id and run together, so one call frees both without naming their
  // combinations.
  hooks::unblock_owner(script_block_owner(id_, kRun));  // what the script thread does at its end
  EXPECT_TRUE(blocks().empty());
}

}  // namespace
}  // namespace vornic::scripting::testing
