// Text a script types, as real X clients receive it: xev's key events (what each key typed
// as the client looked it up) and the bytes a program in xterm reads. Every character
// arrives, the right one: those of the layout on their own keys, on the default pc105 "us"
// keymap and on a German one, and those it lacks (accents, symbols, emoji) on spare keys.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/keyboard_layout.h"
#include "platform/x11/install.h"
#include "scripting/api/modules.h"
#include "scripting/js_test_support.h"
#include "x_clients.h"
#include "x_session.h"
// Last: Xlib defines None and Status as macros.
#include <X11/Xlib.h>

namespace vornic {
namespace {

using scripting::js::testing::eval;
using namespace std::chrono_literals;

// Switches the display's keymap as the desktop's keyboard settings do, and waits until the
// backend types with it (the scan code of Z tells "de" from "us").
void use_layout(const std::string& layout) {
  const pid_t pid =
      x11test::spawn({"setxkbmap", "-model", "pc105", "-layout", layout}, x11test::session().display, -1, -1);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(status, 0) << "setxkbmap " << layout << " failed (x11-xkb-utils)";
  const std::uint32_t z_scan = layout == "de" ? 0x15 : 0x2C;
  ASSERT_TRUE(x11test::wait_until([&] {
    return platform::keyboard_layout().map_virtual_key('Z', platform::MAPVK_VK_TO_VSC) == z_scan;
  })) << "the backend did not take the layout "
      << layout;
}

// The key codes that have symbols now.
std::vector<int> keys_with_symbols() {
  Display* d = XOpenDisplay(x11test::session().display.c_str());
  int min = 8, max = 255, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<int> out;
  for (int code = min; code <= max; ++code)
    for (int i = 0; i < per; ++i)
      if (syms[(code - min) * per + i] != NoSymbol) {
        out.push_back(code);
        break;
      }
  XFree(syms);
  XCloseDisplay(d);
  return out;
}

class X11TypingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SESSION();
    started_ = platform::x11::install(x11test::session().display, {});
    ASSERT_TRUE(started_.running) << started_.why;
    registry_ = std::make_shared<scripting::ScriptCallbacks>();
    scripting::api::install_keyboard(ctx_.get(), token_, registry_);
  }
  void TearDown() override {
    registry_.reset();
    if (started_.running) use_layout("us");
  }
  void type(const std::string& text) {
    const std::string result = eval(ctx_.get(), "Keyboard.Type(" + nlohmann::json(text).dump() + "); 'typed'");
    ASSERT_EQ(result, "typed");
  }

  platform::x11::Started started_;
  runtime::CancellationToken token_;
  scripting::js::Context ctx_;
  scripting::ScriptCallbacksPtr registry_;
};

TEST_F(X11TypingTest, EveryPrintableAsciiCharacterTypesItselfOnUsAndGerman) {
  std::string ascii;
  for (char c = 0x20; c <= 0x7E; ++c) ascii += c;
  for (const char* layout : {"us", "de"}) {
    SCOPED_TRACE(layout);
    use_layout(layout);
    x11test::Xev xev;
    ASSERT_TRUE(xev.activate());
    type(ascii);
    xev.wait_for_characters(ascii.size());
    EXPECT_EQ(xev.text(), ascii);
  }
}

TEST_F(X11TypingTest, CharactersTheLayoutLacksArriveAndTheKeymapIsRestoredAfter) {
  use_layout("us");
  const std::vector<int> before = keys_with_symbols();
  const std::string text = "Caf\u00e9 na\u00efve \u2603 \U0001F600 <a> \u00e9t\u00e9";
  {
    x11test::Xev xev;
    ASSERT_TRUE(xev.activate());
    type(text);
    xev.wait_for_characters(x11test::count_characters(text));
    EXPECT_EQ(xev.text(), text);
  }
  {
    x11test::TerminalBytes term;
    ASSERT_TRUE(term.activate());
    type(text);
    term.wait_for_bytes(text.size());
    EXPECT_EQ(term.bytes(), text);
  }
  // Once typing has paused the spare keys are given back.
  EXPECT_TRUE(x11test::wait_until([&] { return keys_with_symbols() == before; }, 20s))
      << "the keymap kept the characters' bindings";
}

TEST_F(X11TypingTest, AKeyTheUserHoldsDownIsStillTyped) {
  use_layout("us");
  x11test::Xev xev;
  ASSERT_TRUE(xev.activate());
  x11test::User user;
  const x11test::NoKeyRepeat no_repeat;
  user.key("w", true);
  ASSERT_TRUE(xev.wait_for_press("w"));
  const int w = xev.presses().back().keycode;
  // As when a hotstring's trigger fires: the backend has heard of the user's key.
  ASSERT_TRUE(x11test::wait_until([&] { return started_.input->key_held(static_cast<std::uint8_t>(w)); }));
  type("wow");
  xev.wait_for_characters(4);
  user.key("w", false);
  user.sync();
  EXPECT_EQ(xev.text(), "wwow") << "the user's w, then the typed word";
}

}  // namespace
}  // namespace vornic
