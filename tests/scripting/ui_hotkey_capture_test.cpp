// The hotkey-capture element: its binding restored, captured and set, and the test of a
// binding against key, mouse and HID input by which its pressed callback fires.
#include "hooks/key_layout.h"
#include "hooks/live_modifiers.h"
#include "platform/sim/desktop.h"
#include "platform/sim/input.h"
#include "records/binding.h"
#include "scripting/invoke_callback.h"
#include "scripting/ui/hotkey_capture.h"
#include "ui_test_support.h"

namespace vornic::scripting::testing {
namespace {

namespace sim = platform::sim;
using records::HidTriggerData;
using records::KeyEventData;
using records::MouseEventData;
using records::StructuredHotkeyBindingData;

// Follows a hotkey binding from where it is set to where it fires. A script builds the element,
// its binding comes from a default, a saved value, a capture action or SetValue, and the press
// helper calls the collected handlers whose binding matches an input. The later tests skip the
// script and give bindings and events straight to the key, mouse and HID match functions. Held
// modifiers and simulated key states are shared by the whole process, so they are cleared before
// and after a test.
class UiHotkeyCaptureTest : public PanelTest {
 protected:
  void SetUp() override {
    sim::reset();
    hooks::LIVE_MODIFIERS.store(0);
  }
  void TearDown() override {
    hooks::LIVE_MODIFIERS.store(0);
    sim::reset();
  }
  // Gives the JSON text that a capture action sends and that the state file holds once parsed. The
  // combination must be readable, since the result is dereferenced here.
  static std::string binding_text(std::string_view combo) {
    return records::binding_to_value(*hooks::binding_from_combo_text(combo)).dump();
  }
  // Calls every pressed callback whose binding `matches`, as the dispatch branches do.
  template <class Match>
  void press(Match matches) {
    // The loop does not stop at the first match, so two captures on the same key both run.
    for (const auto& [binding, callback] : collect_hotkey_capture_handlers(*registry_))
      if (matches(binding)) invoke_callback(context_->get(), callback.get(), {}, *logs_, harness_.app(), id_);
  }
  void press_key(std::uint16_t vk) {
    hooks::RawKeyEvent down;
    down.virtual_key = vk;
    // Matching compares the scan code as well as the virtual key, so the event needs the layout's
    // own scan code to fit a binding made from text such as F8.
    down.scan_code = hooks::vk_scan_and_extended(vk).scan_code;
    press([&](const auto& b) { return capture_key_matches(b, down); });
  }
};

constexpr std::uint16_t kF8 = 0x77;

TEST_F(UiHotkeyCaptureTest, ADefaultBindFiresOncePressedIsSet) {
  start();
  run("var presses = 0; var hk = UI.AddHotkeyCapture('toggleKey', 'Toggle', 'F8')");
  EXPECT_EQ(run("hk.GetValue()"), "F8");
  EXPECT_EQ(last_tree().at(0).at("value"), "F8");
  press_key(kF8);
  EXPECT_EQ(run("presses"), "0");
  // The second call passes no function and must leave the first callback set; otherwise presses
  // would stay 0.
  run("hk.OnPressed(() => presses++); hk.OnPressed('not callable')");
  press_key(kF8);
  press_key(kF8);  // an auto-repeat counts again
  EXPECT_EQ(run("presses"), "2");
  EXPECT_TRUE(read_state().is_null());  // restoring writes nothing
  EXPECT_TRUE(panel().keeps_alive());
}

TEST_F(UiHotkeyCaptureTest, ACaptureIsSavedAsABindingAndRestoredNextRun) {
  start();
  run("var changes = []; var hk = UI.AddHotkeyCapture('toggleKey', 'Toggle', 'F8');"
      "hk.OnChange(v => changes.push(typeof v + ':' + v))");
  const std::string captured = binding_text("Ctrl+Alt+J");
  // Read from the binding instead of spelled out, so the test follows whatever form the display
  // text takes.
  const std::string display = json::parse(captured).at("display");
  harness_.backend().clear_events();
  action("toggleKey", captured);
  EXPECT_EQ(read_state().at("toggleKey"), json::parse(captured));
  EXPECT_EQ(event_order(), (std::vector<std::string>{"script-state-changed", "script-ui-update"}));
  EXPECT_EQ(run("hk.GetValue()"), display);
  // The callback gets the display text, while the file holds the full binding.
  EXPECT_EQ(run("changes.join()"), "string:" + display);
  EXPECT_EQ(last_tree().at(0).at("value"), display);

  start();
  EXPECT_EQ(run("UI.AddHotkeyCapture('toggleKey', 'Toggle', 'F8').GetValue()"), display);
  // Showing the right text is not enough: the binding that input is compared with has to come back
  // whole and win over the default F8.
  ASSERT_TRUE(panel().capture_bindings.contains("toggleKey"));
  EXPECT_EQ(records::binding_to_value(panel().capture_bindings.at("toggleKey")), json::parse(captured));
}

TEST_F(UiHotkeyCaptureTest, UnreadableCapturesAndValuesChangeNothing) {
  struct Case {
    const char* step;  // a script, or an action value when it starts with '@'
  };
  // The steps cover text that names no key, a missing argument, objects without a readable
  // trigger, text that is not JSON, and JSON null.
  const Case cases[] = {
      {"hk.SetValue('no such key+++')"},
      {"hk.SetValue()"},
      {"hk.SetValue({trigger: 5})"},
      {"@not json"},
      {"@\"no such key+++\""},
      {"@{\"display\":\"x\"}"},
      {"@null"},
  };
  for (const auto& c : cases) {
    start();
    run("var changes = 0; var hk = UI.AddHotkeyCapture('k', 'K', 'F8'); hk.OnChange(() => changes++)");
    // The default F8 is already bound, so a rejected value has something to lose: the old binding
    // must survive it.
    const auto before = panel().capture_bindings;
    harness_.backend().clear_events();
    const std::string step = c.step;
    if (step[0] == '@') {
      action("k", step.substr(1));
    } else {
      EXPECT_EQ(run(step), "undefined") << step;  // and no throw
    }
    EXPECT_EQ(run("hk.GetValue()"), "F8") << step;
    EXPECT_EQ(panel().capture_bindings, before) << step;
    EXPECT_EQ(run("changes"), "0") << step;
    EXPECT_TRUE(events("script-ui-update").empty()) << step;
    EXPECT_TRUE(read_state().is_null()) << step;
  }
}

TEST_F(UiHotkeyCaptureTest, SetValueTakesTextOrABindingWithoutOnChange) {
  start();
  run("var changes = 0; var hk = UI.AddHotkeyCapture('k', 'K'); hk.OnChange(() => changes++)");
  // An unbound element reads as an empty string, not as null or undefined.
  EXPECT_EQ(run("hk.GetValue() === ''"), "true");
  EXPECT_FALSE(panel().capture_bindings.contains("k"));
  run("hk.SetValue('Ctrl+K')");
  // Text is turned into a full binding before it is saved, so the file has the same form as after
  // a capture.
  EXPECT_EQ(read_state().at("k"), json::parse(binding_text("Ctrl+K")));
  EXPECT_EQ(run("hk.GetValue()"), "Ctrl+K");
  // The JSON text stands in the script as an object literal, so SetValue gets an object here, not
  // a string.
  run("hk.SetValue(" + binding_text("F9") + ")");
  EXPECT_EQ(run("hk.GetValue()"), "F9");
  EXPECT_EQ(run("changes"), "0");
}

TEST_F(UiHotkeyCaptureTest, AnUnusableSavedValueShowsTheDefaultWithoutABinding) {
  // A saved 5 cannot be read as a binding. The element shows the default F8 but is not bound to
  // it, so pressing F8 does nothing, and the file keeps the 5 because building the element does
  // not write.
  write_state({{"toggleKey", 5}});
  start();
  run("var presses = 0; var hk = UI.AddHotkeyCapture('toggleKey', 'Toggle', 'F8'); hk.OnPressed(() => "
      "presses++)");
  EXPECT_EQ(run("hk.GetValue()"), "F8");
  press_key(kF8);
  EXPECT_EQ(run("presses"), "0");
  EXPECT_EQ(read_state().at("toggleKey"), 5);
  // A saved combination text is read as well.
  write_state({{"toggleKey", "F9"}});
  start();
  EXPECT_EQ(run("UI.AddHotkeyCapture('toggleKey', 'Toggle', 'F8').GetValue()"), "F9");
}

TEST_F(UiHotkeyCaptureTest, AfterARootClearOldCallbacksStayGone) {
  start();
  // The second element has the same key and default, so the old callback would fire again if Clear
  // left it registered under that key.
  run("var presses = []; var hk = UI.AddHotkeyCapture('k', 'K', 'F8'); hk.OnPressed(() => "
      "presses.push('old'));"
      "UI.Clear(); var again = UI.AddHotkeyCapture('k', 'K', 'F8');");
  press_key(kF8);
  EXPECT_EQ(run("presses.join()"), "");
  run("again.OnPressed(() => presses.push('new'))");
  press_key(kF8);
  EXPECT_EQ(run("presses.join()"), "new");
}

TEST_F(UiHotkeyCaptureTest, TwoCapturesOnOneKeyBothFire) {
  start();
  run("var presses = []; UI.AddHotkeyCapture('a', 'A', 'F8').OnPressed(() => presses.push('a'));"
      "UI.AddHotkeyCapture('b', 'B', 'F8').OnPressed(() => presses.push('b'));"
      "UI.AddHotkeyCapture('c', 'C').OnPressed(() => presses.push('c'));");  // unbound: never listed
  EXPECT_EQ(collect_hotkey_capture_handlers(*registry_).size(), 2u);
  press_key(kF8);
  // Sorted so that the result does not depend on which of the two handlers runs first.
  EXPECT_EQ(run("presses.sort().join()"), "a,b");
  registry_->ui_state.reset();
  EXPECT_TRUE(collect_hotkey_capture_handlers(*registry_).empty());
}

// One key makes a plain hotkey, several make a chord, and an empty list makes a binding that must
// not fire.
StructuredHotkeyBindingData key_binding(std::vector<KeyEventData> keys, std::uint16_t modifiers = 0) {
  StructuredHotkeyBindingData b;
  b.display = "key";
  b.modifier_flags = modifiers;
  b.trigger.data = std::move(keys);
  return b;
}
// The scan code is made up as the virtual key plus 0x100, the same rule key_event uses, so F1
// (0x70) gives 0x170 on both sides and matches.
KeyEventData key(std::uint16_t vk, std::optional<std::string> device = std::nullopt) {
  KeyEventData k;
  k.virtual_key = vk;
  k.scan_code = vk + 0x100u;
  k.device_id = std::move(device);
  return k;
}
// The flag 0x80 marks a release; with flags 0 the event is a press.
hooks::RawKeyEvent key_event(std::uint16_t vk, bool up = false, std::optional<std::string> device = std::nullopt) {
  hooks::RawKeyEvent e;
  e.virtual_key = vk;
  e.scan_code = vk + 0x100u;
  e.flags = up ? 0x80 : 0;
  e.device_id = std::move(device);
  return e;
}

TEST_F(UiHotkeyCaptureTest, KeyMatching) {
  constexpr std::uint16_t A = 0x41, B = 0x42, F1 = 0x70;
  struct Case {
    const char* name;
    StructuredHotkeyBindingData binding;
    hooks::RawKeyEvent event;
    std::uint8_t live;                // held modifiers
    std::vector<std::uint16_t> held;  // other keys down
    bool fires;
  };
  // The modifiers asked for are a minimum: extra ones do not block a match. MOD_CTRL is met by the
  // right Ctrl, while MOD_LCTRL is not. A chord fires on whichever of its two keys goes down last,
  // provided the other is held. A binding that names a device refuses another device and also an
  // event that carries none.
  const Case cases[] = {
      {"its key down", key_binding({key(F1)}), key_event(F1), 0, {}, true},
      {"its key up", key_binding({key(F1)}), key_event(F1, true), 0, {}, false},
      {"another key", key_binding({key(F1)}), key_event(A), 0, {}, false},
      {"other scan code",
       key_binding({key(F1)}),
       [] {
         // The virtual key still fits and the scan code is no longer 0x170, so only the scan code
         // can cause the refusal.
         auto e = key_event(F1);
         e.scan_code = 1;
         return e;
       }(),
       0,
       {},
       false},
      {"no modifiers asked, Ctrl held", key_binding({key(F1)}), key_event(F1), hooks::LIVE_LCTRL, {}, true},
      {"Ctrl asked, Ctrl and Shift held",
       key_binding({key(F1)}, records::MOD_CTRL),
       key_event(F1),
       hooks::LIVE_RCTRL | hooks::LIVE_LSHIFT,
       {},
       true},
      {"Ctrl asked, none held", key_binding({key(F1)}, records::MOD_CTRL), key_event(F1), 0, {}, false},
      {"left Ctrl asked, right held",
       key_binding({key(F1)}, records::MOD_LCTRL),
       key_event(F1),
       hooks::LIVE_RCTRL,
       {},
       false},
      {"chord: B down, A held", key_binding({key(A), key(B)}), key_event(B), 0, {A}, true},
      {"chord: A down, B held", key_binding({key(A), key(B)}), key_event(A), 0, {B}, true},
      {"chord: B down alone", key_binding({key(A), key(B)}), key_event(B), 0, {}, false},
      {"device: same", key_binding({key(F1, "kbd-1")}), key_event(F1, false, "kbd-1"), 0, {}, true},
      {"device: another", key_binding({key(F1, "kbd-1")}), key_event(F1, false, "kbd-2"), 0, {}, false},
      {"device: event has none", key_binding({key(F1, "kbd-1")}), key_event(F1), 0, {}, false},
      {"empty chord", key_binding({}), key_event(F1), 0, {}, false},
  };
  for (const auto& c : cases) {
    hooks::LIVE_MODIFIERS.store(c.live);
    // The event carries one key only; the rest of a chord is read from the key state, which is set
    // here.
    for (auto vk : c.held) sim::input().set_key_state(vk, true);
    EXPECT_EQ(capture_key_matches(c.binding, c.event), c.fires) << c.name;
    // Released again, or the A held for an earlier chord case would complete the one where B goes
    // down alone.
    for (auto vk : c.held) sim::input().set_key_state(vk, false);
  }
}

TEST_F(UiHotkeyCaptureTest, MouseAndHidMatching) {
  auto mouse_binding = [](std::uint32_t flags, std::int32_t data, std::optional<std::string> device = std::nullopt,
                          std::uint16_t modifiers = 0) {
    StructuredHotkeyBindingData b;
    b.display = "mouse";
    b.modifier_flags = modifiers;
    MouseEventData m;
    m.button_flags = flags;
    m.button_data = data;
    m.device_id = std::move(device);
    b.trigger.data = m;
    return b;
  };
  auto mouse_event = [](std::uint32_t flags, std::int32_t data, std::optional<std::string> device = std::nullopt) {
    MouseEventData m;
    m.button_flags = flags;
    m.button_data = data;
    m.device_id = std::move(device);
    return m;
  };
  struct MouseCase {
    const char* name;
    StructuredHotkeyBindingData binding;
    MouseEventData event;
    std::uint8_t live;
    bool fires;
  };
  // Button flags must be equal, not merely overlap: 0x3 contains 0x1 and is still refused. For the
  // wheel flags 0x400 and 0x800 the sign of the data decides, not its size, so 240 fits a binding
  // of 120 and -1 fits -120, while 0 does not fit 120. The button cases show that data is ignored
  // there: 99 fits 0.
  const MouseCase mouse_cases[] = {
      {"left down", mouse_binding(0x1, 0), mouse_event(0x1, 0), 0, true},
      {"left up", mouse_binding(0x1, 0), mouse_event(0x2, 0), 0, false},
      {"two transitions", mouse_binding(0x1, 0), mouse_event(0x3, 0), 0, false},
      {"wheel away, turned away", mouse_binding(0x400, 120), mouse_event(0x400, 240), 0, true},
      {"wheel away, turned towards", mouse_binding(0x400, 120), mouse_event(0x400, -120), 0, false},
      {"wheel away, no delta", mouse_binding(0x400, 120), mouse_event(0x400, 0), 0, false},
      {"wheel towards", mouse_binding(0x400, -120), mouse_event(0x400, -1), 0, true},
      {"horizontal right", mouse_binding(0x800, 120), mouse_event(0x800, 120), 0, true},
      {"horizontal on vertical", mouse_binding(0x800, 120), mouse_event(0x400, 120), 0, false},
      {"button ignores data", mouse_binding(0x4, 0), mouse_event(0x4, 99), 0, true},
      {"device same", mouse_binding(0x1, 0, "m1"), mouse_event(0x1, 0, "m1"), 0, true},
      {"device other", mouse_binding(0x1, 0, "m1"), mouse_event(0x1, 0, "m2"), 0, false},
      {"device none", mouse_binding(0x1, 0, "m1"), mouse_event(0x1, 0), 0, false},
      {"Shift asked and held", mouse_binding(0x1, 0, std::nullopt, records::MOD_SHIFT), mouse_event(0x1, 0),
       hooks::LIVE_RSHIFT | hooks::LIVE_LALT, true},
      {"Shift asked, not held", mouse_binding(0x1, 0, std::nullopt, records::MOD_SHIFT), mouse_event(0x1, 0), 0, false},
  };
  for (const auto& c : mouse_cases) {
    hooks::LIVE_MODIFIERS.store(c.live);
    EXPECT_EQ(capture_mouse_matches(c.binding, c.event), c.fires) << c.name;
    // A mouse binding handed to the key matcher is refused, not misread, so bindings of mixed
    // kinds can go through one loop.
    EXPECT_FALSE(capture_key_matches(c.binding, key_event(0x41))) << c.name;
  }

  auto hid_binding = [](std::vector<std::uint8_t> bytes, std::optional<std::string> device = std::nullopt) {
    StructuredHotkeyBindingData b;
    b.display = "hid";
    HidTriggerData h;
    h.usage_page = 0xFF00;
    h.usage = 1;
    h.raw_data = std::move(bytes);
    h.device_id = std::move(device);
    b.trigger.data = h;
    return b;
  };
  // The page equals the binding's and the usage defaults to the same 1, so a case differs only in
  // what it passes.
  auto report = [](std::vector<std::uint8_t> bytes, std::string device = "dev", std::uint16_t usage = 1) {
    hooks::HidReport r;
    r.usage_page = 0xFF00;
    r.usage = usage;
    r.raw_data = std::move(bytes);
    r.device_id = std::move(device);
    return r;
  };
  struct HidCase {
    const char* name;
    StructuredHotkeyBindingData binding;
    hooks::HidReport report;
    bool fires;
  };
  // The report must equal the stored bytes in full: one trailing 0 is enough to refuse it. A
  // binding without a device accepts a report from dev, while a named device has to be the same.
  const HidCase hid_cases[] = {
      {"same bytes", hid_binding({1, 0xAB}), report({1, 0xAB}), true},
      {"other byte", hid_binding({1, 0xAB}), report({1, 0xAC}), false},
      {"longer report", hid_binding({1, 0xAB}), report({1, 0xAB, 0}), false},
      {"other usage", hid_binding({1}), report({1}, "dev", 2), false},
      {"device same", hid_binding({1}, "dev"), report({1}, "dev"), true},
      {"device other", hid_binding({1}, "dev"), report({1}, "other"), false},
  };
  for (const auto& c : hid_cases) {
    hooks::LIVE_MODIFIERS.store(hooks::LIVE_LCTRL);  // held modifiers do not matter
    EXPECT_EQ(capture_hid_matches(c.binding, c.report), c.fires) << c.name;
    EXPECT_FALSE(capture_mouse_matches(c.binding, mouse_event(0x1, 0))) << c.name;
  }
}

}  // namespace
}  // namespace vornic::scripting::testing
