// The macro commands over a keystroke handler whose plays run on virtual time.
#include "commands/macros.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "hooks/live_modifiers.h"
#include "platform/sim/desktop.h"
#include "runtime/runtime.h"
#include "shell/headless/harness.h"

namespace vornic::commands {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;
namespace ks = core::keystroke;
using records::InputEvent;
using records::KeyEventData;
using records::Macro;
using records::MacroMap;
using records::Mapping;
using records::Uuid;

Uuid id_of(int n) {
  Uuid id;
  id.bytes[0] = 0xB0;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  return id;
}

class MacroCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    hooks::LIVE_MODIFIERS.store(0);
    harness_.start();
  }
  void TearDown() override {
    ks::stop_all_running_macros(*handler_->running_macros());
    clock_->advance(24h);
    EXPECT_TRUE(ks::wait_for_plays_to_end());
    sim::desktop().wait_idle();
    sim::reset();
  }

  // A toggle mapping on F1+n for macro n, whose one key step waits 10 ms.
  void add_macro(int n) {
    KeyEventData k;
    k.virtual_key = 0x41;
    Macro m;
    m.id = id_of(n);
    m.content = std::vector<InputEvent>{InputEvent::keyboard(k, 10)};
    macros_[m.id] = m;
    Mapping map;
    KeyEventData trigger;
    trigger.virtual_key = static_cast<std::uint16_t>(0x70 + n);
    trigger.scan_code = static_cast<std::uint32_t>(0x3B + n);
    map.key.trigger.data = std::vector<KeyEventData>{trigger};
    map.resource_id = m.id;
    map.resource_type = "Macro";
    map.mode = "toggle";
    profile_->mappings.push_back(map);
  }
  void start(int n) {
    const hooks::RawKeyEvent e{static_cast<std::uint16_t>(0x70 + n), static_cast<std::uint32_t>(0x3B + n), 0, 0,
                               std::nullopt};
    handler_->handle_key_event(e, &*profile_, std::make_shared<const MacroMap>(macros_), harness_.app());
  }
  std::size_t offs() {
    std::size_t n = 0;
    for (const auto& e : harness_.backend().events_named("macro-state-changed"))
      if (!nlohmann::json::parse(e.payload).at("running").get<bool>()) ++n;
    return n;
  }
  std::size_t state_events() { return harness_.backend().events_named("macro-state-changed").size(); }

  std::shared_ptr<runtime::VirtualClock> clock_ = std::make_shared<runtime::VirtualClock>();
  runtime::ScopedClock scoped_{clock_};
  shell::headless::Harness harness_{shell::Builder{}};
  KeystrokeHandlerPtr handler_ = ks::KeystrokeHandler::create();
  std::optional<records::Profile> profile_ = records::Profile{};
  MacroMap macros_;
};

TEST_F(MacroCommandsTest, StopMacroRefusesTextThatIsNoUuid) {
  auto r = stop_macro("not-a-uuid", handler_, harness_.app());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Invalid macro ID: invalid length: expected 32, 36, 38 or 45 characters, found 10");
  // A valid id that does not play is no error and emits nothing.
  EXPECT_TRUE(stop_macro(id_of(7).to_string(), handler_, harness_.app()));
  EXPECT_EQ(state_events(), 0u);
}

TEST_F(MacroCommandsTest, StopMacroStopsThePlay) {
  add_macro(1);
  add_macro(2);
  start(1);
  start(2);
  ASSERT_TRUE(clock_->wait_for_sleepers(2));
  EXPECT_TRUE(stop_macro(id_of(1).to_string(), handler_, harness_.app()));
  EXPECT_EQ(offs(), 1u);  // the command's own
  auto ids = get_running_macro_ids(handler_);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<std::string>{id_of(2).to_string()});
}

TEST_F(MacroCommandsTest, RunningIdsAreListedInLowerCaseHyphenatedForm) {
  auto none = get_running_macro_ids(handler_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  Uuid upper = *Uuid::parse("ABCDEF01-2345-6789-ABCD-EF0123456789");
  runtime::CancellationToken t;
  ks::register_play(*handler_->running_macros(), upper, "once", t, harness_.app());
  auto ids = get_running_macro_ids(handler_);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<std::string>{"abcdef01-2345-6789-abcd-ef0123456789"});
}

TEST_F(MacroCommandsTest, StopAllLetsEachPlayReportItsOwnEnd) {
  for (int n = 1; n <= 3; ++n) add_macro(n);
  for (int n = 1; n <= 3; ++n) start(n);
  ASSERT_TRUE(clock_->wait_for_sleepers(3));
  EXPECT_TRUE(stop_all_macros(handler_));
  EXPECT_EQ(offs(), 0u);
  auto ids = get_running_macro_ids(handler_);
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());
  clock_->advance(10ms);
  ASSERT_TRUE(ks::wait_for_plays_to_end());
  EXPECT_EQ(offs(), 3u);
  EXPECT_TRUE(sim::desktop().input().send_input_log().empty());
}

TEST_F(MacroCommandsTest, UpdateMacrosLeavesARunningPlayAlone) {
  state::AppState state;
  add_macro(1);
  EXPECT_TRUE(update_macros(macros_, state));
  start(1);
  ASSERT_TRUE(clock_->wait_for_sleepers(1));

  MacroMap replacement;
  Macro other;
  other.id = id_of(5);
  replacement[other.id] = other;
  EXPECT_TRUE(update_macros(replacement, state));
  EXPECT_EQ(**read_or_recover(state.macros, state::kMacrosLock), replacement);

  clock_->advance(10ms);  // the play goes on with its own copy
  // Its next step's input, not the sleeper count: the play sleeping before the step looks
  // the same as the play sleeping after it.
  ASSERT_TRUE(sim::desktop().input().wait_for_send_input_batches(1));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_EQ(sim::desktop().input().send_input_log().size(), 1u);
  auto ids = get_running_macro_ids(handler_);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<std::string>{id_of(1).to_string()});
  EXPECT_EQ(offs(), 0u);
}

// A push of changed records: applied only to the set it follows, and never seen by a reader
// that holds the set it changes.
class MacroChangesTest : public ::testing::Test {
 protected:
  static Macro named(int n, const char* name) {
    Macro m;
    m.id = id_of(n);
    m.name = name;
    return m;
  }
  static MacroMap set_of(std::initializer_list<Macro> macros) {
    MacroMap map;
    for (const auto& m : macros) map[m.id] = m;
    return map;
  }
  records::MacroMapSnapshot held() { return *read_or_recover(state_.macros, state::kMacrosLock); }

  state::AppState state_;
};

TEST_F(MacroChangesTest, ReplacesAddsAndRemovesOnlyWhatItNames) {
  auto first = update_macros(set_of({named(1, "one"), named(2, "two"), named(3, "three")}), state_);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  const Macro* kept = &held()->at(id_of(3));
  auto next = patch_macros(1, set_of({named(2, "two, edited"), named(4, "four")}), {id_of(1), id_of(9)}, state_);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(*next, 2u);
  EXPECT_EQ(*held(), set_of({named(2, "two, edited"), named(3, "three"), named(4, "four")}));
  // The record that did not change is the one the core held, not a copy of it.
  EXPECT_EQ(&held()->at(id_of(3)), kept);
  // The next change follows this one; a whole push follows any.
  EXPECT_TRUE(patch_macros(2, {}, {id_of(4)}, state_));
  EXPECT_EQ(update_macros({}, state_).value(), 4u);
}

TEST_F(MacroChangesTest, AChangeThatFollowsAnotherSetIsRefusedAndChangesNothing) {
  // Changes that follow the start, an older push than the one held, and one never made.
  ASSERT_TRUE(update_macros(set_of({named(1, "one")}), state_));
  ASSERT_TRUE(update_macros(set_of({named(1, "one"), named(2, "two")}), state_));
  for (std::uint64_t base : {0u, 1u, 3u}) {
    auto r = patch_macros(base, set_of({named(5, "five")}), {id_of(1)}, state_);
    ASSERT_FALSE(r) << base;
    EXPECT_TRUE(r.error().message().starts_with(kStaleMacroSet)) << r.error().message();
    EXPECT_EQ(*held(), set_of({named(1, "one"), named(2, "two")})) << base;
    EXPECT_EQ(state_.macros_set.load(), 2u);
  }
}

TEST_F(MacroChangesTest, AReaderKeepsTheSetItTookWhileAChangeLands) {
  ASSERT_TRUE(update_macros(set_of({named(1, "one"), named(2, "two")}), state_));
  // A play or a dispatcher holding the set, as they do while they read it.
  const records::MacroMapSnapshot reading = held();
  ASSERT_TRUE(patch_macros(1, set_of({named(1, "one, edited")}), {id_of(2)}, state_));
  EXPECT_EQ(*reading, set_of({named(1, "one"), named(2, "two")}));
  EXPECT_EQ(*held(), set_of({named(1, "one, edited")}));
  // Once it let go, the next change is made in place again, on the set it saw.
  const Macro* one = &held()->at(id_of(1));
  ASSERT_TRUE(patch_macros(2, set_of({named(3, "three")}), {}, state_));
  EXPECT_EQ(&held()->at(id_of(1)), one);
  EXPECT_EQ(*held(), set_of({named(1, "one, edited"), named(3, "three")}));
}

}  // namespace
}  // namespace vornic::commands
