// Key events through a running script: hotkeys by press, repeat and release, modifiers as
// main keys, the device rule, and the order of the steps.
#include "scripting/dispatch_keyboard.h"

#include <gtest/gtest.h>

#include "key_script_fixture.h"

namespace vornic::scripting::testing {
namespace {

using KeyboardDispatchTest = KeyScriptTest;
using Lines = std::vector<std::string>;

TEST(HotkeyBindingMatches, ExactUnlessWildcardAndModifiersAsMainKeys) {
  using hooks::LIVE_LALT, hooks::LIVE_LCTRL, hooks::LIVE_LSHIFT, hooks::LIVE_RCTRL, hooks::LIVE_RSHIFT;
  struct Case {
    const char* what;
    std::uint16_t key, mask;
    bool wildcard;
    std::uint16_t event;
    std::uint8_t live;
    bool fires;
  };
  const Case cases[] = {
      {"F1 alone", kF1, 0, false, kF1, 0, true},
      {"F1 with Shift held", kF1, 0, false, kF1, LIVE_LSHIFT, false},
      {"F1 wildcard with Shift held", kF1, 0, true, kF1, LIVE_LSHIFT, true},
      {"another key", kF1, 0, false, 'A', 0, false},
      {"Ctrl+A by right Ctrl", 'A', 0x001, false, 'A', LIVE_RCTRL, true},
      {"Ctrl+A without Ctrl", 'A', 0x001, false, 'A', 0, false},
      {"Ctrl+A wildcard needs Ctrl too", 'A', 0x001, true, 'A', LIVE_LSHIFT, false},
      {"LCtrl+A by right Ctrl", 'A', 0x010, false, 'A', LIVE_RCTRL, false},
      {"LCtrl+A with both Ctrls", 'A', 0x010, false, 'A', LIVE_LCTRL | LIVE_RCTRL, false},
      {"LCtrl+A wildcard with both Ctrls", 'A', 0x010, true, 'A', LIVE_LCTRL | LIVE_RCTRL, true},
      {"Ctrl+Alt at Alt's key-down", 18, 0x001, false, kLAlt, LIVE_LCTRL | LIVE_LALT, true},
      {"Ctrl+Alt at Ctrl's key-down", 18, 0x001, false, kLCtrl, LIVE_LCTRL | LIVE_LALT, true},
      {"Ctrl+Alt at any key while both held", 18, 0x001, false, 'X', LIVE_LCTRL | LIVE_LALT, true},
      {"Ctrl+Alt with Alt released", 18, 0x001, false, kLCtrl, LIVE_LCTRL, false},
      {"Ctrl+Alt with Shift held too", 18, 0x001, false, 'X', LIVE_LCTRL | LIVE_LALT | LIVE_LSHIFT, false},
      {"Shift as main key, either side", 16, 0, false, kRShift, LIVE_RSHIFT, true},
      {"Shift as main key, both sides", 16, 0, false, kRShift, LIVE_LSHIFT | LIVE_RSHIFT, true},
      {"LShift as main key, right held", kLShift, 0, false, kRShift, LIVE_RSHIFT, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hotkey_binding_matches(c.key, c.mask, c.wildcard, c.event, c.live), c.fires) << c.what;
}

TEST(SameModifierKey, OneFamilyOrOneKey) {
  struct Case {
    std::uint16_t a, b;
    bool same;
  };
  const Case cases[] = {
      {'A', 'A', true}, {'A', 'B', false},      {16, kRShift, true},   {kLCtrl, kRCtrl, true},
      {91, 92, true},   {kLCtrl, kLAlt, false}, {kLShift, 'A', false}, {18, 165, true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_modifier_key(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(KeyboardDispatchTest, RegisterRepeatsOnDownOncePerPressOnUpOnRelease) {
  eval(
      "Hotkey.Register('F1', () => Console.Log('register'));"
      "Hotkey.OnDown('F1', () => Console.Log('down'));"
      "Hotkey.OnDown('F1', () => Console.Log('second down'));"  // same pair: never fires
      "Hotkey.OnUp('F1', () => Console.Log('up'));"
      "Hotkey.OnUp('F1', () => Console.Log('second up'));");
  // A press held through two auto-repeats, then a second press.
  run({down(kF1), down(kF1), down(kF1), up(kF1), down(kF1), up(kF1), up(kF1)});
  EXPECT_EQ(logged(), (Lines{"register", "down", "register", "register", "up", "register", "down", "up"}));
}

// The press's handler sleeps; the events that arrive meanwhile are dispatched by that sleep
// with the loop's own state, so every press fires and every release pairs with its press.
TEST_F(KeyboardDispatchTest, AHandlerThatSleepsMissesNoPressAndNoRelease) {
  eval(
      "let presses = 0;"
      "Hotkey.OnDown('F1', () => { Console.Log('down'); if (presses++ === 0) System.Sleep(50); });"
      "Hotkey.OnUp('F1', () => Console.Log('up'));");
  run({tap(kF1), tap(kF1), tap(kF1)});
  Lines keys;
  for (const auto& line : logged())
    if (line == "down" || line == "up") keys.push_back(line);
  EXPECT_EQ(keys, (Lines{"down", "up", "down", "up", "down", "up"}));
}

TEST_F(KeyboardDispatchTest, BlockedOrNotTheHotkeyFires) {
  eval(
      "Hotkey.Register('Ctrl+B', () => Console.Log('blocked'));"
      "Hotkey.Register('Ctrl+B', () => Console.Log('observed'), {block: false});");
  EXPECT_EQ(blocks(), (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{'B', 0x001}}));
  run({down(kLCtrl), down('B'), up('B'), down('B'), up('B'), up(kLCtrl), down('B'), up('B')});
  EXPECT_EQ(logged(), (Lines{"blocked", "observed", "blocked", "observed"}));
}

// The hook hands each key over with the modifiers held at it: a chord let go before the
// script got to its press (a quick hand, a busy machine) still fires, and a key the hook saw
// alone does not fire a chord's hotkey that the live state, later, would allow.
TEST_F(KeyboardDispatchTest, AHotkeyMatchesTheModifiersHeldAtItsKeyNotThoseOfLater) {
  using hooks::LIVE_LCTRL, hooks::LIVE_LSHIFT;
  constexpr std::uint8_t kBoth = LIVE_LCTRL | LIVE_LSHIFT;
  const auto seen = [](std::uint16_t vk, bool up, std::uint8_t held) {
    hooks::RawKeyEvent e = key(vk, up);
    e.modifiers = held;
    return Step{e};
  };
  const struct {
    const char* what;
    std::uint8_t live_when_run;
    std::vector<Step> steps;
    Lines logged;
  } cases[] = {
      {"the chord let go before the script ran",
       0,
       {seen(kLCtrl, false, LIVE_LCTRL), seen(kLShift, false, kBoth), seen('H', false, kBoth), seen('H', true, kBoth),
        seen(kLShift, true, LIVE_LCTRL), seen(kLCtrl, true, 0)},
       {"fired"}},
      {"H alone, Ctrl and Shift down by the time the script ran", kBoth, {seen('H', false, 0), seen('H', true, 0)}, {}},
  };
  for (const auto& c : cases) {
    logs_ = std::make_shared<ScriptLogList>();
    restart();
    eval("Hotkey.Register('Ctrl+Shift+H', () => Console.Log('fired'));");
    set_live(c.live_when_run);
    run({c.steps});
    EXPECT_EQ(logged(), c.logged) << c.what;
    set_live(0);
  }
}

TEST_F(KeyboardDispatchTest, OnUpFiresAtTheMainKeyEvenAfterTheModifiersWentUp) {
  eval("Hotkey.OnUp('Ctrl+A', () => Console.Log('up'));");
  run({down(kLCtrl), down('A'), up(kLCtrl), up('A'),  // fires at A's release
       down('A'), up('A')});                          // never pressed with Ctrl: nothing
  EXPECT_EQ(logged(), (Lines{"up"}));
}

TEST_F(KeyboardDispatchTest, AModifierAsMainKeyFiresAtTheSecondKeyInEitherOrder) {
  eval(
      "Hotkey.Register('Ctrl+Alt', () => Console.Log('register'));"
      "Hotkey.OnDown('Ctrl+Alt', () => Console.Log('down'));"
      "Hotkey.OnUp('Ctrl+Alt', () => Console.Log('up'));");
  run({down(kLAlt), down(kLCtrl), up(kLCtrl), up(kLAlt),  // Alt first; Ctrl's release is not Alt's
       down(kLCtrl), down(kLAlt), down('X'), up('X'), up(kLAlt), up(kLCtrl)});
  EXPECT_EQ(logged(), (Lines{"register", "down", "up",                 // Ctrl's key-down completes it
                             "register", "down", "register", "up"}));  // X repeats only Register
}

TEST_F(KeyboardDispatchTest, ABindingWithADeviceFiresOnlyForThatKeyboard) {
  eval(
      "Hotkey.Register('F1', () => Console.Log('register'), {deviceId: 'kbd-a'});"
      "Hotkey.OnDown('F1', () => Console.Log('down'), {deviceId: 'kbd-a'});"
      "Hotkey.OnUp('F1', () => Console.Log('up'), {deviceId: 'kbd-a'});"
      "Hotkey.Register('F2', () => Console.Log('empty id'), {deviceId: ''});");
  run({down(kF1, "kbd-b"), up(kF1, "kbd-b"), down(kF1), up(kF1), down(kF1, "KBD-A"), up(kF1, "KBD-A"),
       down(kF1, "kbd-a"), up(kF1, "kbd-b"),  // released on another keyboard: OnUp waits
       down(kF1, "kbd-a"), up(kF1, "kbd-a"),  // the other keyboard's release ended the press
       down(0x71), down(0x71, ""), up(0x71)});
  EXPECT_EQ(logged(), (Lines{"register", "down", "register", "down", "up", "empty id"}));
}

TEST_F(KeyboardDispatchTest, CallbacksSeeRegistryChangesFromTheNextStepOn) {
  eval(
      "Hotkey.Register('F1', () => { Console.Log('first'); Hotkey.Unregister('F1');"
      "                              Hotkey.OnDown('F1', () => Console.Log('new down')); });"
      "Hotkey.Register('F1', () => { throw new Error('boom'); });"
      "Hotkey.Register('F1', 'not callable');"
      "Hotkey.Register('F1', () => Console.Log('third'));");
  run({down(kF1), up(kF1), down(kF1), up(kF1)});
  EXPECT_EQ(logged(),
            (Lines{"first", "Callback error: Error: boom (line 1, column 207)", "third", "new down", "new down"}));
}

TEST_F(KeyboardDispatchTest, PanelCapturesFireAfterTheHotkeysOnEveryKeyDown) {
  eval(
      "UI.AddHotkeyCapture('toggle', 'Toggle', 'Ctrl+K').OnPressed(() => Console.Log('capture'));"
      "UI.AddHotkeyCapture('unset', 'Unset').OnPressed(() => Console.Log('never'));"
      "Hotkey.OnUp('Ctrl+K', () => Console.Log('up'));"
      "Hotkey.Register('Ctrl+K', () => Console.Log('register'));"
      "Hotstring.Register('k', () => Console.Log('hotstring'));");
  run({down(kLCtrl), down('K'), down('K'), up('K'), up(kLCtrl)});
  // With Ctrl held the K key types a control character, so the hotstring never fires.
  EXPECT_EQ(logged(), (Lines{"register", "capture", "register", "capture", "up"}));
}

TEST_F(KeyboardDispatchTest, RawHandlersComeLastAndShareOneEventObject) {
  eval(
      "Keyboard.OnRawEvent(e => { Console.Log('raw ' + e.type + ' ' + e.virtual_key); e.seen = 1; });"
      "Keyboard.OnRawEvent(e => Console.Log('second sees ' + e.seen));");
  eval(
      "Hotkey.Register('F1', () => Console.Log('register'));"
      "Hotkey.OnUp('F1', () => Console.Log('up'));");
  run({down(kF1), up(kF1)});
  EXPECT_EQ(logged(), (Lines{"register", "raw down 112", "second sees 1", "up", "raw up 112", "second sees 1"}));
}

}  // namespace
}  // namespace vornic::scripting::testing
