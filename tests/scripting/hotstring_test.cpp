// The Hotstring global and the typed text it watches: what registration records, when a
// trigger matches, how it is erased, and the buffer's limits and corrections.
#include <gtest/gtest.h>

#include "hooks/input_synthesis.h"
#include "key_script_fixture.h"
#include "scripting/dispatch_keyboard.h"

namespace vornic::scripting::testing {
namespace {

using HotstringTest = KeyScriptTest;
using Lines = std::vector<std::string>;

// What a hotstring's action is, as text: the replacement, or "callback".
std::string action_of(const ScriptHotstring& h) {
  if (const auto* text = std::get_if<std::string>(&h.action)) return *text;
  return "callback";
}

// What the dispatch sent: the Backspace presses (one input per send, down then up, all
// before anything is typed) and the text typed after them (lower-case letters and spaces
// by their keys, anything else as Unicode input).
struct Sent {
  std::size_t backspaces = 0;
  std::string typed;
};
Sent sent() {
  Sent out;
  bool next_up = false;  // Backspace presses alternate down, up
  const auto scan =
      static_cast<std::uint16_t>(platform::keyboard_layout().map_virtual_key(8, platform::MAPVK_VK_TO_VSC));
  for (const auto& batch : sim::input().send_input_log()) {
    for (const auto& record : batch.inputs) {
      const auto& ki = record.ki;
      EXPECT_EQ(ki.extra_info, hooks::OWN_INPUT_MARKER);
      const bool up = (ki.flags & platform::KEYEVENTF_KEYUP) != 0;
      if (ki.vk == 8) {
        EXPECT_EQ(batch.inputs.size(), 1u);
        EXPECT_EQ(ki.scan, scan);
        EXPECT_EQ(up, next_up);
        next_up = !up;
        EXPECT_TRUE(out.typed.empty()) << "a Backspace after typing";
        if (up) ++out.backspaces;
      } else if (!up && (ki.flags & platform::KEYEVENTF_UNICODE) != 0) {
        out.typed += static_cast<char>(ki.scan);
      } else if (!up && ((ki.vk >= 'A' && ki.vk <= 'Z') || ki.vk == ' ')) {
        out.typed += static_cast<char>(ki.vk == ' ' ? ' ' : ki.vk - 'A' + 'a');
      }
    }
  }
  return out;
}
std::size_t backspace_presses() { return sent().backspaces; }

TEST_F(HotstringTest, RegisterKeepsTriggerBytesAndChoosesTheAction) {
  EXPECT_EQ(eval("Hotstring.Register('btw')"), "undefined");
  eval(
      "Hotstring.Register('n', 42); Hotstring.Register('o', {}); Hotstring.Register(' Up ', () => 1);"
      "Hotstring.Register('', Math.max); Hotstring.Register(7, function () {}.bind(null)); Hotstring.Register('btw');");
  ASSERT_EQ(registry_->hotstrings.size(), 7u);
  const Lines triggers = {"btw", "n", "o", " Up ", "", "7", "btw"};
  const Lines actions = {"undefined", "42", "[object Object]", "callback", "callback", "callback", "undefined"};
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    EXPECT_EQ(registry_->hotstrings[i].trigger, triggers[i]);
    EXPECT_EQ(action_of(registry_->hotstrings[i]), actions[i]);
  }

  eval("Hotstring.Unregister(' up '); Hotstring.Unregister('never');");  // exact bytes only; no error
  EXPECT_EQ(registry_->hotstrings.size(), 7u);
  eval("Hotstring.Unregister('btw')");  // both entries
  ASSERT_EQ(registry_->hotstrings.size(), 5u);
  EXPECT_EQ(registry_->hotstrings[0].trigger, "n");
}

TEST_F(HotstringTest, ThrowingConversionsRegisterNothing) {
  for (const char* call :
       {"Hotstring.Register(Symbol())", "Hotstring.Register('a', Symbol())",
        "Hotstring.Register('a', {toString() { throw new Error('no'); }})", "Hotstring.Unregister(Symbol())"}) {
    EXPECT_EQ(eval(call).rfind("threw: ", 0), 0u) << call;
  }
  EXPECT_TRUE(registry_->hotstrings.empty());
}

TEST_F(HotstringTest, ATriggerIsErasedAndItsCallbackCalled) {
  eval("Hotstring.Register('btw', () => Console.Log('btw'));");
  run({type("by btw")});
  EXPECT_EQ(logged(), (Lines{"btw"}));
  EXPECT_EQ(backspace_presses(), 3u);
  EXPECT_EQ(slept_ms_, 15u);  // 5 ms after each press
}

TEST_F(HotstringTest, ATriggerIsReplacedByItsText) {
  eval("Hotstring.Register('btw', 'by the way');");
  run({type("btw"), type("w")});
  const Sent out = sent();
  EXPECT_EQ(out.backspaces, 3u);
  EXPECT_EQ(out.typed, "by the way");
  EXPECT_EQ(slept_ms_, 15u + 10u * 5u);  // 5 ms after each Backspace and each typed character
}

TEST_F(HotstringTest, AStopCutsTheErasingShort) {
  eval("Hotstring.Register('aa', 'never typed'); Hotstring.Register('ab', () => Console.Log('never'));");
  token_.cancel();  // the stop arrives while the script is busy; the queue still holds keys
  ScriptDispatchState state;
  state.stop = token_;
  for (auto& step : type("aa")) {
    if (auto* e = std::get_if<hooks::RawKeyEvent>(&step)) {
      dispatch_script_event(ctx(), *e, registry_, state, *logs_, harness_.app(), id_);
    }
  }
  const Sent out = sent();
  EXPECT_EQ(out.backspaces, 1u);  // the first, then no pause and nothing typed
  EXPECT_EQ(out.typed, "");
  EXPECT_TRUE(state.typed_text.empty());
}

TEST_F(HotstringTest, TheFirstRegisteredMatchWinsAndTheBufferEmpties) {
  eval(
      "Hotstring.Register('tw', () => Console.Log('tw'));"
      "Hotstring.Register('btw', () => Console.Log('btw'));"
      "Hotstring.Register('aa', () => Console.Log('aa'));");
  run({type("btw"), type("aaa")});  // the third a starts afresh
  EXPECT_EQ(logged(), (Lines{"tw", "aa"}));
  EXPECT_EQ(backspace_presses(), 4u);
}

TEST_F(HotstringTest, WhatTheKeysTypeDecidesTheMatch) {
  // é types two bytes here, so a trigger holding it can never be typed.
  sim::keyboard_layout().set_key_text('E', 1, u"\u00e9");
  struct Case {
    const char* what;
    const char* trigger;
    std::vector<std::vector<Step>> keys;
    bool fires;
  };
  const Case cases[] = {
      {"a correction inside the trigger", "btw", {type("bz"), tap(kBack), type("tw")}, true},
      {"a correction of an empty buffer", "btw", {tap(kBack), type("btw")}, true},
      {"corrections past the start", "btw", {type("x"), tap(kBack), tap(kBack), type("btw")}, true},
      {"case counts", "Btw", {type("btw")}, false},
      {"Enter ends the word", "btw", {type("bt"), tap(kEnter), type("w")}, false},
      {"Tab ends the word", "btw", {type("b"), tap(kTab), type("tw")}, false},
      {"a control character is never part of a trigger", "a\tb", {type("a"), tap(kTab), type("b")}, false},
      {"Escape ends the word", "btw", {type("bt"), tap(kEscape), type("w")}, false},
      {"a modifier's name ends the word", "btw", {type("b"), tap(kLShift), type("tw")}, false},
      {"a key typing two bytes ends the word", "btw", {type("bt"), type("e"), type("w")}, false},
      {"a trigger of two-byte characters", "\u00e9", {type("e")}, false},
      {"a space is a character", "a b", {type("a b")}, true},
      {"key-ups change nothing", "bw", {type("b"), {key(kEnter, true)}, type("w")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    eval(std::string("Hotstring.Register(") + "'" + c.trigger + "'" + ", () => Console.Log('fired'));");
    (*lock_unless_poisoned(*logs_))->clear();
    run(c.keys);
    EXPECT_EQ(logged(), c.fires ? Lines{"fired"} : Lines{});
  }
}

TEST_F(HotstringTest, AnEmptyTriggerFiresAfterEveryCharacterWithoutErasing) {
  eval("Hotstring.Register('', () => Console.Log('empty'));");
  run({type("ab"), tap(kEnter), tap(kBack)});
  EXPECT_EQ(logged(), (Lines{"empty", "empty"}));
  EXPECT_EQ(backspace_presses(), 0u);
}

TEST_F(HotstringTest, PastTwoHundredFiftySixBytesTheLast128Stay) {
  // At the 257th character the buffer is cut to its last 128 bytes: the 129-byte trigger
  // that spans the cut no longer matches, its last 128 bytes do.
  const std::string tail = "b" + std::string(127, 'a');
  eval("Hotstring.Register('c" + tail +
       "', () => Console.Log('129'));"
       "Hotstring.Register('" +
       tail + "', () => Console.Log('128'));");
  run({type(std::string(129, 'c')), type(tail)});
  EXPECT_EQ(logged(), (Lines{"128"}));
  EXPECT_EQ(backspace_presses(), 128u);
}

TEST(TypedText, GrowsToTheLimitThenKeepsItsTail) {
  std::string typed;
  for (int i = 0; i < 256; ++i)
    EXPECT_TRUE(update_typed_text(typed, 'A', std::string(1, static_cast<char>('0' + i % 10))));
  EXPECT_EQ(typed.size(), 256u);
  const std::string tail = typed.substr(129);  // the 127 bytes that survive with the new one
  EXPECT_TRUE(update_typed_text(typed, 'A', "z"));
  EXPECT_EQ(typed, tail + "z");
  EXPECT_TRUE(update_typed_text(typed, 'A', "y"));
  EXPECT_EQ(typed.size(), 129u);  // and grows again from there

  struct Case {
    const char* before;
    std::uint16_t vk;
    const char* text;
    const char* after;
    bool grew;
  };
  const Case cases[] = {
      {"ab", kBack, "\b", "a", false},        {"", kBack, "", "", false},
      {"a\xC3\xA9", kBack, "", "a", false},  // one whole character
      {"ab", kBack, "Backspace", "a", false}, {"ab", kEnter, "\r", "", false},
      {"ab", 'A', "\x7F", "", false},         {"ab", kLShift, "Shift", "", false},
      {"ab", 'E', "\xC3\xA9", "", false},     {"ab", 'A', "", "", false},
      {"ab", kSpace, " ", "ab ", true},       {"ab", 0xBA, ";", "ab;", true},
  };
  for (const auto& c : cases) {
    std::string buffer = c.before;
    EXPECT_EQ(update_typed_text(buffer, c.vk, c.text), c.grew) << c.before << " + " << c.text;
    EXPECT_EQ(buffer, c.after) << c.before << " + " << c.text;
  }
}

TEST_F(HotstringTest, WithoutHotstringsTheBufferIsLeftAlone) {
  // Typed while no hotstring exists, the first two letters do not count towards "abc".
  eval(
      "Hotkey.Register('C', () => { if (!globalThis.once) { once = 1; Hotstring.Register('abc', () => "
      "Console.Log('abc')); } });");
  run({type("abc"), type("abc")});
  EXPECT_EQ(logged(), (Lines{"abc"}));
}

}  // namespace
}  // namespace vornic::scripting::testing
