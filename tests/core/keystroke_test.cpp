// The keystroke handler on virtual time: mapping modes, held keys, the order of the
// macro-state-changed events, and that every play stays reachable by the stops.
#include "core/keystroke.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hooks/input_blocker.h"
#include "hooks/live_modifiers.h"
#include "platform/sim/desktop.h"
#include "runtime/runtime.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "support/fixture/release_keys.h"

namespace vornic::core::keystroke {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;
using records::InputEvent;
using records::KeyEventData;
using records::Macro;
using records::MacroMap;
using records::Mapping;
using records::MouseEventData;
using records::Profile;
using records::Uuid;

Uuid id_of(int n) {
  Uuid id;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  id.bytes[0] = 0xA0;
  return id;
}

Macro macro_of(int n, std::vector<InputEvent> steps) {
  Macro m;
  m.id = id_of(n);
  m.content = std::move(steps);
  return m;
}

KeyEventData key(std::uint16_t vk, std::uint32_t scan, std::uint32_t flags = 0) {
  KeyEventData k;
  k.virtual_key = vk;
  k.scan_code = scan;
  k.flags = flags;
  return k;
}

Mapping key_mapping(std::uint16_t vk, std::uint32_t scan, int macro, std::string mode) {
  Mapping m;
  m.key.trigger.data = std::vector<KeyEventData>{key(vk, scan)};
  m.resource_id = id_of(macro);
  m.resource_type = "Macro";
  m.mode = std::move(mode);
  return m;
}

Mapping mouse_mapping(MouseEventData trigger, int macro, std::string mode) {
  Mapping m;
  m.key.trigger.data = std::move(trigger);
  m.resource_id = id_of(macro);
  m.resource_type = "Macro";
  m.mode = std::move(mode);
  return m;
}

hooks::RawKeyEvent press(std::uint16_t vk, std::uint32_t scan) { return {vk, scan, 0, 0, std::nullopt}; }
hooks::RawKeyEvent release(std::uint16_t vk, std::uint32_t scan) { return {vk, scan, 0x80, 0, std::nullopt}; }

// A key step that waits `delay` ms first.
InputEvent tap_step(std::uint64_t delay) { return InputEvent::keyboard(key(0x41, 0x1E), delay); }

struct State {
  std::string id;
  bool running;
  bool operator==(const State&) const = default;
};
std::ostream& operator<<(std::ostream& os, const State& s) { return os << s.id << (s.running ? " on" : " off"); }

class KeystrokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    hooks::LIVE_MODIFIERS.store(0);
    harness_.start();
  }
  void TearDown() override {
    stop_all_running_macros(*handler_->running_macros());
    // Plays still in a wait end once it is over.
    clock_->advance(24h);
    EXPECT_TRUE(wait_for_plays_to_end());
    sim::desktop().wait_idle();
    hooks::LIVE_MODIFIERS.store(0);
    sim::reset();
  }

  shell::App& app() { return harness_.app(); }

  std::vector<State> states() {
    std::vector<State> out;
    for (const auto& e : harness_.backend().events_named("macro-state-changed")) {
      auto j = nlohmann::json::parse(e.payload);
      out.push_back({j.at("id").get<std::string>(), j.at("running").get<bool>()});
    }
    return out;
  }
  static State on(int n) { return {id_of(n).to_string(), true}; }
  static State off(int n) { return {id_of(n).to_string(), false}; }

  std::size_t batches() { return sim::desktop().input().send_input_log().size(); }
  std::vector<Uuid> running() { return running_macro_ids(*handler_->running_macros()); }

  bool key_event(const hooks::RawKeyEvent& e) { return handler_->handle_key_event(e, active(), snapshot(), app()); }
  const Profile* active() const { return profile_ ? &*profile_ : nullptr; }
  records::MacroMapSnapshot snapshot() const { return std::make_shared<const MacroMap>(macros_); }

  std::shared_ptr<runtime::VirtualClock> clock_ = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped_{clock_};
  shell::headless::Harness harness_{shell::Builder{}};
  std::shared_ptr<KeystrokeHandler> handler_ = KeystrokeHandler::create();
  std::optional<Profile> profile_ = Profile{};
  MacroMap macros_;
};

TEST(KeystrokeModes, CompareWholeTextsAsciiCaseInsensitively) {
  struct Case {
    const char* mode;
    bool hold;
    bool toggle;
  };
  const Case cases[] = {
      {"hold", true, false},     {"HOLD", true, false},   {"hOlD", true, false},   {"toggle", false, true},
      {"Toggle", false, true},   {"hold ", false, false}, {" hold", false, false}, {"hol", false, false},
      {"toggles", false, false}, {"", false, false},      {"once", false, false},  {"h\xC3\xB6ld", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_hold_mode(c.mode), c.hold) << c.mode;
    EXPECT_EQ(is_toggle_mode(c.mode), c.toggle) << c.mode;
    EXPECT_EQ(is_repeating_mode(c.mode), c.hold || c.toggle) << c.mode;
  }
}

TEST_F(KeystrokeTest, WithoutProfileNothingStarts) {
  profile_.reset();
  macros_[id_of(1)] = macro_of(1, {tap_step(0)});
  EXPECT_FALSE(key_event(press(0x41, 0x1E)));
  EXPECT_FALSE(handler_->handle_mouse_event({0x001, 0, 0, 0, 0, std::nullopt}, active(), snapshot(), app()));
  EXPECT_FALSE(handler_->handle_hid_event(hooks::HidReport{}, active(), snapshot(), app()));
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_TRUE(states().empty());
  EXPECT_TRUE(handler_->held_keys().empty());
}

TEST_F(KeystrokeTest, OnceModePlaysOnEveryPressAutoRepeatIncluded) {
  macros_[id_of(1)] = macro_of(1, {tap_step(0)});
  auto m = key_mapping(0x70, 0x3B, 1, "once");
  m.block_input = true;
  profile_->mappings = {m};
  EXPECT_TRUE(key_event(press(0x70, 0x3B)));
  EXPECT_TRUE(key_event(press(0x70, 0x3B)));  // auto-repeat
  EXPECT_TRUE(key_event(release(0x70, 0x3B)));
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_EQ(batches(), 4u);  // each play presses A, and releases it as it ends
  auto s = states();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(std::count(s.begin(), s.end(), on(1)), 2);
  EXPECT_EQ(std::count(s.begin(), s.end(), off(1)), 2);
  EXPECT_EQ(s.front(), on(1));
  EXPECT_TRUE(running().empty());
  EXPECT_TRUE(handler_->held_keys().empty());
}

TEST_F(KeystrokeTest, HoldRepeatsUntilReleaseAndIgnoresAutoRepeat) {
  macros_[id_of(1)] = macro_of(1, {tap_step(10)});
  profile_->mappings = {key_mapping(0x70, 0x3B, 1, "Hold")};
  EXPECT_FALSE(key_event(press(0x70, 0x3B)));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(10ms);  // one pass
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_EQ(batches(), 1u);
  key_event(press(0x70, 0x3B));  // auto-repeat: nothing
  key_event(press(0x70, 0x3B));
  EXPECT_EQ(states(), (std::vector<State>{on(1)}));
  EXPECT_EQ(running(), std::vector<Uuid>{id_of(1)});

  key_event(release(0x70, 0x3B));
  EXPECT_EQ(states(), (std::vector<State>{on(1), off(1)}));
  clock_->advance(10ms);  // the wait in progress ends; its step is not sent
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_EQ(states(), (std::vector<State>{on(1), off(1), off(1)}));
  EXPECT_EQ(batches(), 2u);  // the one pass, then the release of what it pressed
  EXPECT_TRUE(running().empty());
}

// A tap shorter than the play's start: the release is handled before the play's task has
// run, and still stops it.
TEST_F(KeystrokeTest, QuickTapOfHoldKeyStopsThePlayItStarted) {
  for (int round = 0; round < 20; ++round) {
    harness_.backend().clear_events();
    macros_[id_of(1)] = macro_of(1, {tap_step(0)});
    profile_->mappings = {key_mapping(0x70, 0x3B, 1, "hold")};
    key_event(press(0x70, 0x3B));
    key_event(release(0x70, 0x3B));
    ASSERT_TRUE(wait_for_plays_to_end());  // a play that was missed would repeat for ever
    EXPECT_EQ(states(), (std::vector<State>{on(1), off(1), off(1)})) << round;
    EXPECT_TRUE(running().empty());
  }
}

TEST_F(KeystrokeTest, ToggleStopsOnTheNextPressNotOnRelease) {
  macros_[id_of(1)] = macro_of(1, {tap_step(10)});
  profile_->mappings = {key_mapping(0x70, 0x3B, 1, "TOGGLE")};
  key_event(press(0x70, 0x3B));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  key_event(press(0x70, 0x3B));  // auto-repeat
  key_event(release(0x70, 0x3B));
  EXPECT_EQ(states(), (std::vector<State>{on(1)}));
  key_event(press(0x70, 0x3B));
  EXPECT_EQ(states(), (std::vector<State>{on(1), off(1)}));
  clock_->advance(10ms);
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_EQ(states(), (std::vector<State>{on(1), off(1), off(1)}));
  EXPECT_EQ(batches(), 0u);
  EXPECT_TRUE(running().empty());
}

TEST_F(KeystrokeTest, FirstMatchingMappingActsAlone) {
  macros_[id_of(1)] = macro_of(1, {});
  macros_[id_of(2)] = macro_of(2, {});
  profile_->mappings = {key_mapping(0x71, 0x3C, 3, "once"), key_mapping(0x70, 0x3B, 1, "once"),
                        key_mapping(0x70, 0x3B, 2, "once")};
  key_event(press(0x70, 0x3B));
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_EQ(states(), (std::vector<State>{on(1), off(1)}));
}

TEST_F(KeystrokeTest, ResourceTypeAndMissingMacro) {
  log::CaptureSink sink;
  macros_[id_of(1)] = macro_of(1, {});
  auto lower = key_mapping(0x70, 0x3B, 1, "once");
  lower.resource_type = "macro";
  profile_->mappings = {lower, key_mapping(0x71, 0x3C, 9, "once")};
  key_event(press(0x70, 0x3B));
  key_event(press(0x71, 0x3C));
  key_event(press(0x71, 0x3C));
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_TRUE(states().empty());
  auto warnings = sink.matching("not found for mapping");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message, fmt::format("Macro {} not found for mapping", id_of(9).to_string()));
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].target, "vornic::core::keystroke");
  EXPECT_EQ(sink.records().size(), 2u);  // the lower-case type logs nothing
}

TEST_F(KeystrokeTest, HeldKeysAreKeptPerDevice) {
  macros_[id_of(1)] = macro_of(1, {});
  profile_->mappings = {key_mapping(0x70, 0x3B, 1, "once")};
  auto a = press(0x70, 0x3B);
  a.device_id = "kbd-a";
  auto b = a;
  b.device_id = "kbd-b";
  key_event(a);
  key_event(b);
  EXPECT_EQ(handler_->held_keys().size(), 2u);
  a.flags = 0x80;
  key_event(a);
  auto held = handler_->held_keys();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0], (HeldKey{0x3B, 0x70, "kbd-b"}));
}

// The modifiers change between press and release, so the release matches no mapping: it
// still ends the hold play and frees the key, so the next press is not taken for a repeat.
TEST_F(KeystrokeTest, ReleaseThatNoLongerMatchesStillStopsItsHoldPlay) {
  macros_[id_of(1)] = macro_of(1, {tap_step(10)});
  profile_->mappings = {key_mapping(0x70, 0x3B, 1, "hold")};
  key_event(press(0x70, 0x3B));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  hooks::LIVE_MODIFIERS.store(hooks::LIVE_LCTRL);
  EXPECT_FALSE(key_event(release(0x70, 0x3B)));
  EXPECT_TRUE(handler_->held_keys().empty());
  EXPECT_EQ(states(), (std::vector<State>{on(1), off(1)}));
  clock_->advance(10ms);
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_EQ(states(), (std::vector<State>{on(1), off(1), off(1)}));
  EXPECT_TRUE(running().empty());

  hooks::LIVE_MODIFIERS.store(0);
  key_event(press(0x70, 0x3B));  // a new press, not an auto-repeat
  EXPECT_EQ(states().back(), on(1));
  key_event(release(0x70, 0x3B));
  EXPECT_EQ(states().back(), off(1));
}

// A blocking hold key: its press is swallowed by the hook and reported without a device;
// after a profile switch lifts the block its release comes through raw input with the
// keyboard's device (or the other way round). The release still ends the hold, and the
// key is free again, so its next press starts the macro instead of passing for a repeat.
TEST_F(KeystrokeTest, ReleaseByAnotherPathEndsTheHoldItsPressStarted) {
  struct Case {
    std::optional<std::string> press_device, release_device;
  };
  const Case cases[] = {{std::nullopt, "kbd-1"}, {"kbd-1", std::nullopt}};
  macros_[id_of(1)] = macro_of(1, {tap_step(10)});
  const Profile game = [] {
    Profile p;
    p.mappings = {key_mapping(0x70, 0x3B, 1, "hold")};
    return p;
  }();
  for (const Case& c : cases) {
    harness_.backend().clear_events();
    profile_ = game;
    auto down = press(0x70, 0x3B);
    down.device_id = c.press_device;
    auto up = release(0x70, 0x3B);
    up.device_id = c.release_device;
    key_event(down);
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    profile_ = Profile{};  // the switch: the new profile maps nothing
    key_event(up);
    clock_->advance(10ms);
    ASSERT_TRUE(wait_for_plays_to_end()) << "the hold kept repeating";
    EXPECT_EQ(states(), (std::vector<State>{on(1), off(1), off(1)}));
    EXPECT_TRUE(handler_->held_keys().empty());

    profile_ = game;
    key_event(down);  // a new press, not an auto-repeat
    EXPECT_EQ(states().back(), on(1));
    key_event(up);
    EXPECT_EQ(states().back(), off(1));
    clock_->advance(10ms);
    ASSERT_TRUE(wait_for_plays_to_end());
  }
}

// A play stopped between a press and its release, whatever stopped it, releases what it
// pressed: the program in front is left with no key or button down.
TEST_F(KeystrokeTest, APlayThatEndsReleasesWhatItPressed) {
  struct Case {
    const char* how;
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"hold key released", [&] { key_event(release(0x70, 0x3B)); }},
      {"stop_macro", [&] { stop_macro_task(id_of(1), *handler_->running_macros(), app()); }},
      {"stop_all_macros", [&] { stop_all_running_macros(*handler_->running_macros()); }},
  };
  macros_[id_of(1)] = macro_of(
      1, {InputEvent::keyboard(key(0x10, 0x2A), 0), InputEvent::keyboard(key(0x41, 0x1E), 0),
          InputEvent::mouse({0x001, 0, 0, 0, 0, std::nullopt}, 0), InputEvent::keyboard(key(0x41, 0x1E, 0x80), 10),
          InputEvent::mouse({0x002, 0, 0, 0, 0, std::nullopt}, 0), InputEvent::keyboard(key(0x10, 0x2A, 0x80), 0)});
  profile_->mappings = {key_mapping(0x70, 0x3B, 1, "hold")};
  auto& input = sim::desktop().input();
  for (const Case& c : cases) {
    key_event(press(0x70, 0x3B));
    ASSERT_TRUE(clock_->wait_for_sleepers(1)) << c.how;
    ASSERT_TRUE(sim::desktop().wait_idle());
    EXPECT_NE(input.get_async_key_state(0x41) & 0x8000, 0) << c.how;  // mid-way: A, Shift, left down
    c.stop();
    clock_->advance(10ms);
    ASSERT_TRUE(wait_for_plays_to_end()) << c.how;
    ASSERT_TRUE(sim::desktop().wait_idle());
    for (int vk : {0x10, 0x41, 0x01}) EXPECT_EQ(input.get_async_key_state(vk) & 0x8000, 0) << c.how << " " << vk;
    key_event(release(0x70, 0x3B));  // no-op after the first case
  }
}

// A macro started by Ctrl+Shift+F7 while the user still holds Ctrl and Shift: its keys must
// not be combined with them (Shift+H, I types "Hi", not Ctrl+Shift+H and Ctrl+I), and the
// user's modifiers still held at the end are down again for the program in front.
TEST_F(KeystrokeTest, APlayReleasesTheUsersModifiersFirstAndRestoresThoseStillHeld) {
  struct Case {
    const char* what;
    std::uint8_t held_at_start;
    std::uint8_t held_at_end;  // what the user holds when the play ends
    std::vector<std::uint16_t> restored;
  };
  const Case cases[] = {
      {"both held throughout",
       hooks::LIVE_LCTRL | hooks::LIVE_LSHIFT,
       hooks::LIVE_LCTRL | hooks::LIVE_LSHIFT,
       {162, 160}},
      {"Shift let go during the play", hooks::LIVE_LCTRL | hooks::LIVE_LSHIFT, hooks::LIVE_LCTRL, {162}},
      {"nothing held", 0, 0, {}},
  };
  macros_[id_of(1)] =
      macro_of(1, {InputEvent::keyboard(key(0xA0, 0x2A), 0), InputEvent::keyboard(key(0x48, 0x23), 0),
                   InputEvent::keyboard(key(0x48, 0x23, 0x80), 0), InputEvent::keyboard(key(0xA0, 0x2A, 0x80), 0),
                   InputEvent::keyboard(key(0x49, 0x17), 10), InputEvent::keyboard(key(0x49, 0x17, 0x80), 0)});
  auto& input = sim::desktop().input();
  for (const Case& c : cases) {
    Mapping m = key_mapping(0x76, 0x41, 1, "once");
    if (c.held_at_start & hooks::LIVE_LCTRL) m.key.modifier_flags |= records::MOD_LCTRL;
    if (c.held_at_start & hooks::LIVE_LSHIFT) m.key.modifier_flags |= records::MOD_LSHIFT;
    profile_->mappings = {m};
    const std::size_t before = input.send_input_log().size();
    hooks::LIVE_MODIFIERS.store(c.held_at_start);
    for (const hooks::ModifierKeyRow& row : hooks::MODIFIER_KEYS)
      if (c.held_at_start & row.live_bit) input.set_key_state(row.vk, true);  // the desktop sees them down
    key_event(press(0x76, 0x41));
    ASSERT_TRUE(clock_->wait_for_sleepers(1)) << c.what;
    hooks::LIVE_MODIFIERS.store(c.held_at_end);
    clock_->advance(10ms);
    ASSERT_TRUE(wait_for_plays_to_end()) << c.what;
    ASSERT_TRUE(sim::desktop().wait_idle());
    // The keys as the program in front met them: each letter with the modifiers down then.
    std::set<std::uint16_t> down = {};
    for (const hooks::ModifierKeyRow& row : hooks::MODIFIER_KEYS)
      if (c.held_at_start & row.live_bit) down.insert(row.vk);
    std::vector<std::string> typed;
    std::vector<std::uint16_t> pressed_after_the_last_letter;
    const auto log = input.send_input_log();
    for (std::size_t b = before; b < log.size(); ++b) {
      for (const auto& r : log[b].inputs) {
        const bool up = (r.ki.flags & platform::KEYEVENTF_KEYUP) != 0;
        if (r.ki.vk == 0x48 || r.ki.vk == 0x49) {
          pressed_after_the_last_letter.clear();
          if (up) continue;
          std::string t = r.ki.vk == 0x48 ? "H" : "I";
          for (auto vk : down) t = std::to_string(vk) + "+" + t;
          typed.push_back(t);
          continue;
        }
        if (up) {
          down.erase(r.ki.vk);
        } else {
          down.insert(r.ki.vk);
          pressed_after_the_last_letter.push_back(r.ki.vk);
        }
      }
    }
    EXPECT_EQ(typed, (std::vector<std::string>{"160+H", "I"})) << c.what;
    EXPECT_EQ(pressed_after_the_last_letter, c.restored) << c.what;
    hooks::LIVE_MODIFIERS.store(0);
    release_keys({0x10, 0x11, 0xA0, 0xA2});  // the user lets go
  }
}

TEST_F(KeystrokeTest, WheelMappingsMatchByTheSignOfTheDelta) {
  macros_[id_of(1)] = macro_of(1, {});
  macros_[id_of(2)] = macro_of(2, {});
  auto up = mouse_mapping({0x400, 120, 0, 0, 0, std::nullopt}, 1, "once");
  up.block_input = true;
  auto on_device = mouse_mapping({0x001, 0, 0, 0, 0, std::string("mouse-1")}, 2, "once");
  profile_->mappings = {up, on_device};
  struct Case {
    MouseEventData event;
    bool fires;
  };
  const Case cases[] = {
      {{0x400, 240, 0, 0, 0, std::nullopt}, true},
      {{0x400, 1, 0, 0, 0, std::string("any")}, true},
      {{0x400, -120, 0, 0, 0, std::nullopt}, false},
      {{0x400, 0, 0, 0, 0, std::nullopt}, false},
      {{0x800, 120, 0, 0, 0, std::nullopt}, false},
      {{0x001, 0, 0, 0, 0, std::nullopt}, false},  // the device-bound trigger needs a device
  };
  for (const auto& c : cases) {
    harness_.backend().clear_events();
    EXPECT_EQ(handler_->handle_mouse_event(c.event, active(), snapshot(), app()), c.fires) << c.event.button_data;
    ASSERT_TRUE(wait_for_plays_to_end());
    EXPECT_EQ(states().size(), c.fires ? 2u : 0u) << c.event.button_data;
  }
  harness_.backend().clear_events();
  handler_->handle_mouse_event({0x001, 0, 0, 0, 0, std::string("mouse-1")}, active(), snapshot(), app());
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_EQ(states(), (std::vector<State>{on(2), off(2)}));
}

TEST_F(KeystrokeTest, HoldMouseMappingStartsOnOneTriggerAndStopsOnTheNext) {
  macros_[id_of(1)] = macro_of(1, {tap_step(10)});
  profile_->mappings = {mouse_mapping({0x010, 0, 0, 0, 0, std::nullopt}, 1, "hold")};
  const MouseEventData right_down{0x010, 0, 0, 0, 0, std::nullopt};
  handler_->handle_mouse_event(right_down, active(), snapshot(), app());
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  handler_->handle_mouse_event(right_down, active(), snapshot(), app());
  clock_->advance(10ms);
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_EQ(states(), (std::vector<State>{on(1), off(1), off(1)}));
}

TEST_F(KeystrokeTest, HidMappingPlaysItsMacro) {
  macros_[id_of(1)] = macro_of(1, {tap_step(0)});
  records::HidTriggerData trigger;
  trigger.usage_page = 0xFF00;
  trigger.usage = 1;
  trigger.raw_data = {0x01, 0x02};
  trigger.raw_hex = "01 02";
  Mapping m;
  m.key.trigger.data = trigger;
  m.resource_id = id_of(1);
  m.resource_type = "Macro";
  m.mode = "once";
  m.block_input = true;
  profile_->mappings = {m};
  hooks::HidReport report{"hid-1", 0xFF00, 1, std::nullopt, {0x01, 0x02}};
  EXPECT_TRUE(handler_->handle_hid_event(report, active(), snapshot(), app()));
  report.raw_data = {0x01, 0x03};
  EXPECT_FALSE(handler_->handle_hid_event(report, active(), snapshot(), app()));
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_EQ(states(), (std::vector<State>{on(1), off(1)}));
  EXPECT_EQ(batches(), 2u);  // A pressed, then released as the play ends
}

// Two plays of one id: a macro played once, pressed again while it still plays. Both stay
// registered and one stop reaches both.
TEST_F(KeystrokeTest, OverlappingPlaysOfOneMacroAreAllStopped) {
  macros_[id_of(1)] = macro_of(1, {tap_step(10)});
  profile_->mappings = {key_mapping(0x70, 0x3B, 1, "once")};
  key_event(press(0x70, 0x3B));
  key_event(press(0x70, 0x3B));
  ASSERT_TRUE(clock_->wait_for_sleepers(2));
  EXPECT_EQ(running(), std::vector<Uuid>{id_of(1)});
  stop_macro_task(id_of(1), *handler_->running_macros(), app());
  clock_->advance(10ms);
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_EQ(states(), (std::vector<State>{on(1), on(1), off(1), off(1), off(1)}));
  EXPECT_EQ(batches(), 0u);  // neither sent its step after the stop
}

// A repeating play was stopped but has not ended yet when the macro starts again: the old
// play's end must not take the new play's registration with it.
TEST_F(KeystrokeTest, EndingPlayRemovesOnlyItsOwnRegistration) {
  auto& running_map = *handler_->running_macros();
  const Macro m = macro_of(1, {});
  runtime::CancellationToken old_play;
  ASSERT_EQ(register_play(running_map, m.id, "toggle", old_play, app()), Registration::Registered);
  stop_macro_task(m.id, running_map, app());
  runtime::CancellationToken new_play;
  ASSERT_EQ(register_play(running_map, m.id, "toggle", new_play, app()), Registration::Registered);
  play_registered(handler_->running_macros(), m, old_play, true, app());  // the old play ends now
  EXPECT_EQ(running(), std::vector<Uuid>{m.id});
  // The second trigger still finds the new play.
  runtime::CancellationToken third;
  EXPECT_EQ(register_play(running_map, m.id, "toggle", third, app()), Registration::StoppedRunning);
  EXPECT_TRUE(new_play.is_cancelled());
  EXPECT_TRUE(running().empty());
}

TEST_F(KeystrokeTest, StopAllReachesEveryPlayOfEveryId) {
  auto& running_map = *handler_->running_macros();
  std::vector<runtime::CancellationToken> tokens(3);
  register_play(running_map, id_of(1), "once", tokens[0], app());
  register_play(running_map, id_of(1), "once", tokens[1], app());
  register_play(running_map, id_of(2), "hold", tokens[2], app());
  harness_.backend().clear_events();
  stop_all_running_macros(running_map);
  for (const auto& t : tokens) EXPECT_TRUE(t.is_cancelled());
  EXPECT_TRUE(running().empty());
  EXPECT_TRUE(states().empty());  // each play reports its own end
}

// Repeating plays whose passes never wait must not keep every worker: other tasks (a stop
// command among them) still run.
TEST_F(KeystrokeTest, RepeatingPlaysWithoutWaitsLeaveRoomForOtherTasks) {
  const std::size_t plays = runtime::pool_size() + 1;
  std::vector<InputEvent> hid_only{InputEvent::hid(0)};
  for (std::size_t i = 0; i < plays; ++i) {
    const int n = static_cast<int>(i) + 1;
    macros_[id_of(n)] = macro_of(n, i % 2 == 0 ? std::vector<InputEvent>{} : hid_only);
    profile_->mappings.push_back(key_mapping(static_cast<std::uint16_t>(0x41 + i), 0x10 + i, n, "toggle"));
  }
  log::CaptureSink quiet(log::Level::Error);  // the HID steps warn on every pass
  for (std::size_t i = 0; i < plays; ++i)
    key_event(press(static_cast<std::uint16_t>(0x41 + i), static_cast<std::uint32_t>(0x10 + i)));
  EXPECT_EQ(running().size(), plays);

  auto other = runtime::spawn([] { return 7; });
  ASSERT_TRUE(other.wait_for(20s));
  auto handler = handler_;
  auto application = app();
  auto stop =
      runtime::spawn([handler, application] { stop_macro_task(id_of(1), *handler->running_macros(), application); });
  ASSERT_TRUE(stop.wait_for(20s));
  auto stop_rest = runtime::spawn([handler] { stop_all_running_macros(*handler->running_macros()); });
  ASSERT_TRUE(stop_rest.wait_for(20s));
  ASSERT_TRUE(wait_for_plays_to_end());
  EXPECT_TRUE(running().empty());
  auto s = states();
  EXPECT_EQ(std::count(s.begin(), s.end(), off(1)), 2);  // the stop's and the play's own
  EXPECT_EQ(static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](const State& x) { return !x.running; })),
            plays + 1);
}

}  // namespace
}  // namespace vornic::core::keystroke
