// The keyboard hook's watch of the scripts' hotstring triggers, on the simulated desktop:
// the key that completes a trigger holds the user's further keys from the program in front
// until the script has answered, and they then come in the order typed.
#include "hooks/hotstring_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hooks/input_blocker.h"
#include "hooks/input_manager.h"
#include "hooks/input_synthesis.h"
#include "hooks/live_modifiers.h"
#include "platform/sim/desktop.h"

namespace vornic::hooks {
namespace {

namespace sim = platform::sim;
namespace pf = platform;

constexpr std::uint16_t kBack = 8, kEnter = 13;

// One key-down's character as the notepad shows it: letters, space, "<" for Backspace,
// "|" for Enter.
char shown(std::uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<char>(vk - 'A' + 'a');
  if (vk == kBack) return '<';
  if (vk == kEnter) return '|';
  return static_cast<char>(vk);
}

std::string downs(const std::vector<sim::ReceivedInput>& keys) {
  std::string out;
  for (const auto& k : keys)
    if (k.kind == sim::EventKind::Key && (k.flags & pf::LLKHF_UP) == 0) out += shown(k.vk);
  return out;
}

class HotstringWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    shutdown_input_blocker();
    LIVE_MODIFIERS = 0;
    ASSERT_TRUE(start_input_hooks().ok());
    ASSERT_TRUE(sim::desktop().wait_until([] {
      const auto id = INPUT_HOOK_THREAD_ID.load();
      return id != 0 && sim::threads().in_message_wait(id);
    }));
    thread_ = INPUT_HOOK_THREAD_ID.load();
    const auto notepad = sim::desktop().processes().add_process({"C:\\Windows\\notepad.exe"});
    notepad_ = sim::desktop().windows().add_window({notepad, 0, "Untitled - Notepad"});
    sim::desktop().windows().set_foreground(notepad_);
  }
  void TearDown() override {
    shutdown_input_blocker();
    EXPECT_TRUE(sim::desktop().threads().wait_for_exit(thread_));
    sim::reset();
  }

  // The user types `keys`: letters, ' ', '<' Backspace, '|' Enter.
  static void user_types(const std::string& keys) {
    for (char c : keys) {
      const std::uint16_t vk = c == '<'                 ? kBack
                               : c == '|'               ? kEnter
                               : (c >= 'a' && c <= 'z') ? static_cast<std::uint16_t>(c - 'a' + 'A')
                                                        : static_cast<std::uint16_t>(c);
      sim::input().tap(vk);
    }
  }
  // The script's replacement: our own input, marked.
  static void script_types(std::uint16_t vk) {
    const KeyInput inputs[2] = {{0, vk, 0}, {0, vk, 0x80}};
    send_key_inputs(inputs);
    sim::input().wait_idle();
  }
  static std::string received() { return downs(sim::input().received()); }
  static std::string held() { return downs(sim::input().held_keys()); }

  pf::ThreadId thread_ = 0;
  pf::WindowHandle notepad_;
};

TEST_F(HotstringWatchTest, KeysAfterACompletedTriggerWaitForTheScriptsAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> triggers;
    std::string typed;         // by the user, before the script answers
    std::string received;      // by the program meanwhile
    std::string after_answer;  // by the program once the script has answered
  } cases[] = {
      {"the rest of the sentence", {"btw"}, "we btw it", "we btw", "we btwz it"},
      {"no trigger completed", {"btw"}, "bt it", "bt it", "bt itz"},
      {"a Backspace takes back a letter", {"btw"}, "bx<tw a", "bx<tw", "bx<twz a"},
      {"Enter ends the word", {"btw"}, "b|tw a", "b|tw a", "b|tw az"},
      {"the later of two triggers", {"xyz", "tw"}, "btw a", "btw", "btwz a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::input().clear_logs();
    auto watch = std::make_unique<HotstringWatch>();
    watch->set_triggers(c.triggers);
    user_types(c.typed);
    EXPECT_EQ(received(), c.received);
    script_types('Z');  // our own keys go through a hold
    watch->replaced();
    sim::input().wait_idle();
    EXPECT_EQ(received(), c.after_answer);
    EXPECT_EQ(held(), "");
  }
}

TEST_F(HotstringWatchTest, AHoldEndsWithTheScriptOrItsTime) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<HotstringWatch>&)> end;
  } cases[] = {
      {"the script ends", [](auto& watch) { watch.reset(); }},
      {"its time runs out", [](auto&) { sim::input().set_tick_count(sim::input().tick_count() + 2000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::input().clear_logs();
    auto watch = std::make_unique<HotstringWatch>();
    watch->set_triggers({"btw"});
    user_types("btw ok");
    EXPECT_EQ(held(), " ok");
    sim::input().set_tick_count(sim::input().tick_count() + 1999);
    EXPECT_EQ(held(), " ok") << "let go before its time";
    c.end(watch);
    sim::input().wait_idle();
    EXPECT_EQ(received(), "btw ok");
    if (watch) watch->replaced();  // late: changes nothing
    user_types("x");
    EXPECT_EQ(received(), "btw okx");
  }
}

TEST_F(HotstringWatchTest, TwoScriptsCompletingOneTriggerBothAnswerBeforeTheKeysGo) {
  HotstringWatch first, second, without;
  first.set_triggers({"btw"});
  second.set_triggers({"tw"});
  user_types("btw a");
  first.replaced();
  sim::input().wait_idle();
  EXPECT_EQ(received(), "btw");
  second.replaced();
  sim::input().wait_idle();
  EXPECT_EQ(received(), "btw a");
}

}  // namespace
}  // namespace vornic::hooks
