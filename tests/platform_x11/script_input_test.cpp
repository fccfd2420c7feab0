// Scripts run by the application on an X11 desktop, against real X clients: what a stopped
// script held down is let go, a lock key a hotkey blocks leaves the lock as it was, a
// hotstring types its replacement right while the user still holds the trigger's last key,
// the keys the user types on while it is typed come after it, and a replacement ends while
// another thread of the application waits for a display to answer.
// The entry runs on the headless shell with the X11 backend, as in desktop_test.cpp.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/keystroke.h"
#include "hooks/input_manager.h"
#include "hooks/raw_input.h"
#include "hooks/window_tracker.h"
#include "lib.h"
#include "platform/linux/proc_processes.h"
#include "platform/processes.h"
#include "platform/sim/clipboard.h"
#include "platform/sim/desktop.h"
#include "platform/sim/threads.h"
#include "platform/x11/install.h"
#include "shell/headless/headless_backend.h"
#include "support/headless_app.h"
#include "x_clients.h"
#include "x_session.h"
// Last: Xlib defines None and Status as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace vornic {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace sim = platform::sim;
using x11test::User;
using x11test::Xev;

constexpr const char* kScript = "5d2c8e41-0b7a-4f36-9e1d-3a6b8c0f2e74";

// The locked modifiers of the core keyboard now.
unsigned locked_modifiers() {
  Display* d = XOpenDisplay(x11test::session().display.c_str());
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  XCloseDisplay(d);
  return state.locked_mods;
}

class ScriptInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SESSION();
    static platform::linux::ProcProcesses* processes = new platform::linux::ProcProcesses();
    platform::set_processes_backend(processes);
    started_ = platform::x11::install(x11test::session().display, {});
    ASSERT_TRUE(started_.running) << started_.why;
    hooks::reset_raw_input_tables_for_tests();
    xev_ = std::make_unique<Xev>();
    ASSERT_TRUE(xev_->activate());

    app_ = std::make_unique<testing::HeadlessApp>();
    backend_ = &app_->backend();
    ASSERT_TRUE(app_->started());
    ASSERT_TRUE(app_->input_threads_waiting());
  }

  void TearDown() override {
    if (app_ && app_->running()) {
      ok("stop_all_scripts", json::object());
      EXPECT_EQ(app_->quit(), 0);
    }
    xev_.reset();
  }

  json ok(const char* command, json payload) {
    auto reply = backend_->invoke(command, std::move(payload)).get();
    EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
    return reply.ok ? reply.value : json();
  }

  // Runs `body`, which ends its set-up with Console.Log("ready"), and waits for that line and
  // for the grabs of whatever it blocked.
  void run(const std::string& body) {
    ok("run_script", {{"scriptId", kScript}, {"scriptBody", body}});
    ASSERT_TRUE(x11test::wait_until([&] {
      const json logs = ok("get_script_logs", {{"scriptId", kScript}});
      return logs.dump().find("ready") != std::string::npos;
    })) << "the script did not start";
    ASSERT_TRUE(started_.input->wait_settled(10s));
  }

  // What the user's own keys type now: a sentinel word, typed and waited for.
  std::string users_word() {
    const std::size_t before = x11test::count_characters(xev_->text());
    User user;
    for (const char* k : {"a", "b", "c"}) user.tap(k);
    user.sync();
    xev_->wait_for_characters(before + 3);
    const std::string all = xev_->text();
    return all.substr(all.size() - std::min<std::size_t>(3, all.size()));
  }

  platform::x11::Started started_;
  std::unique_ptr<Xev> xev_;
  std::unique_ptr<testing::HeadlessApp> app_;
  shell::headless::HeadlessBackend* backend_ = nullptr;
};

TEST_F(ScriptInputTest, AStoppedScriptLetsGoOfTheKeysItHeld) {
  run("Keyboard.Hold('Shift'); Keyboard.Hold('Ctrl+F9'); Console.Log('ready'); while (true) {}");
  ASSERT_TRUE(xev_->wait_for_press("F9"));
  ok("stop_script", {{"scriptId", kScript}});
  ASSERT_TRUE(x11test::wait_until([&] { return ok("get_running_script_count", json::object()) == 0; }));
  // The releases come from another connection than the user's keys: once the server has
  // them, the user's word comes as typed.
  Display* d = XOpenDisplay(x11test::session().display.c_str());
  std::string still_down;
  const bool released = x11test::wait_until([&] {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    still_down.clear();
    for (const char* name : {"Shift_L", "Control_L", "F9"}) {
      const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name));
      if ((keys[code / 8] >> (code % 8)) & 1) still_down += std::string(name) + " ";
    }
    return still_down.empty();
  });
  XCloseDisplay(d);
  EXPECT_TRUE(released) << still_down << "still down after the script's stop";
  EXPECT_EQ(users_word(), "abc") << "a modifier stayed down after the script's stop";
}

TEST_F(ScriptInputTest, ABlockedLockKeyLeavesItsLockAsItWas) {
  struct Case {
    const char* key;
    const char* name;
  } cases[] = {{"Caps_Lock", "CapsLock"}, {"Num_Lock", "NumLock"}, {"Scroll_Lock", "ScrollLock"}};
  std::string body;
  for (const Case& c : cases) body += fmt::format("Hotkey.Register('{}', () => Keyboard.Press('Escape'));", c.name);
  run(body + "Console.Log('ready');");
  const unsigned locks = locked_modifiers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t escapes = [&] {
      std::size_t n = 0;
      for (const auto& p : xev_->presses()) n += p.keysym == "Escape";
      return n;
    }();
    User user;
    user.tap(c.key);
    user.sync();
    ASSERT_TRUE(x11test::wait_until([&] {
      std::size_t n = 0;
      for (const auto& p : xev_->presses()) n += p.keysym == "Escape";
      return n > escapes;
    })) << "the hotkey did not answer";
    // xev prints the Escape's character after its press: the user's word is counted from there.
    ASSERT_TRUE(x11test::wait_until([&] {
      const std::string text = xev_->text();
      return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\x1b')) > escapes;
    })) << xev_->text();
    for (const auto& p : xev_->presses()) EXPECT_NE(p.keysym, c.key) << "the blocked key reached the program";
    EXPECT_EQ(users_word(), "abc");
    EXPECT_EQ(locked_modifiers(), locks) << "the lock changed";
  }
}

// The layout's key of each letter of `text`: a spare code the backend bound (maybe still,
// for a test before) has the symbol on both levels, a letter's key its capital on the second.
std::map<char, unsigned> layout_keys(const std::string& text) {
  Display* d = XOpenDisplay(x11test::session().display.c_str());
  int min = 8, max = 255;
  XDisplayKeycodes(d, &min, &max);
  std::map<char, unsigned> codes;
  for (const char c : text) {
    const KeySym sym = XStringToKeysym(c == ' ' ? "space" : std::string(1, c).c_str());
    for (int code = min; code <= max && !codes.count(c); ++code) {
      const auto key = static_cast<KeyCode>(code);
      if (XkbKeycodeToKeysym(d, key, 0, 0) == sym && XkbKeycodeToKeysym(d, key, 0, 1) != sym)
        codes[c] = static_cast<unsigned>(code);
    }
    if (!codes.count(c)) codes[c] = XKeysymToKeycode(d, sym);
  }
  XCloseDisplay(d);
  return codes;
}

TEST_F(ScriptInputTest, AHotstringTypesRightWhileTheUserHoldsTheTriggersLastKey) {
  run("Hotstring.Register('btw', 'by the way'); Console.Log('ready');");
  const x11test::NoKeyRepeat no_repeat;
  // By its code, as the keyboard has it: the backend binds a spare code to "w" meanwhile.
  const std::map<char, unsigned> codes = layout_keys("btw");
  User user(User::Keys::kServersKeyboard);
  for (const char c : {'b', 't'}) {
    user.key_code(codes.at(c), true);
    user.key_code(codes.at(c), false);
  }
  user.key_code(codes.at('w'), true);
  user.sync();
  // "btw", three erasing BackSpaces and the replacement, each a character of its own.
  ASSERT_TRUE(x11test::wait_until([&] { return x11test::count_characters(xev_->text()) >= 3 + 3 + 10; }, 20s))
      << xev_->text();
  user.key_code(codes.at('w'), false);
  user.sync();
  std::string shown;
  for (const auto& p : xev_->presses()) {
    if (p.keysym == "BackSpace") {
      if (!shown.empty()) shown.pop_back();
    } else {
      shown += p.text;
    }
  }
  EXPECT_EQ(shown, "by the way");
}

// Types `text` as a person does: a press every `gap`, each key held `hold` (held longer than
// the gap, the next key goes down before the last is up). The pace is the input itself:
// whatever the machine's speed, what the program receives must not depend on it. The keys
// are those of the layout, as a keyboard's are: not a spare code the backend has bound to
// a character it types.
void type_as_a_person(const std::string& text, std::chrono::milliseconds gap, std::chrono::milliseconds hold,
                      const std::map<char, unsigned>& codes) {
  struct Step {
    std::chrono::milliseconds at;
    unsigned code;
    bool press;
  };
  std::vector<Step> steps;
  for (std::size_t i = 0; i < text.size(); ++i) {
    steps.push_back({gap * static_cast<int>(i), codes.at(text[i]), true});
    steps.push_back({gap * static_cast<int>(i) + hold, codes.at(text[i]), false});
  }
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  User user(User::Keys::kServersKeyboard);
  const auto start = std::chrono::steady_clock::now();
  for (const Step& s : steps) {
    std::this_thread::sleep_until(start + s.at);
    user.key_code(s.code, s.press);
  }
  user.sync();
}

TEST_F(ScriptInputTest, KeysTypedDuringAHotstringsReplacementComeAfterIt) {
  // The Hotstrings template's triggers.
  run("Hotstring.Register('btw', 'by the way');"
      "Hotstring.Register('addr', '221 Larkspur Lane, Fernbrook, FB 30412');"
      "Hotstring.Register('now', () => { Keyboard.Type(new Date().toLocaleTimeString()); });"
      "Console.Log('ready');");
  const x11test::NoKeyRepeat no_repeat;
  const std::string typed = "we go btw it is late";
  const std::map<char, unsigned> codes = layout_keys(typed);
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;
    std::chrono::milliseconds hold;
  } cases[] = {
      {"ordinary typing, each key still down when the next goes", 100ms, 120ms},
      {"a burst", 40ms, 30ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x11test::TerminalBytes term;
    ASSERT_TRUE(term.activate());
    type_as_a_person(typed, c.gap, c.hold, codes);
    // What the terminal reads: the trigger, its erasure, the replacement, then the rest.
    const std::string expected =
        "we go btw\x7f\x7f\x7f"
        "by the way it is late";
    term.wait_for_bytes(expected.size());
    std::string got = term.bytes();
    std::replace(got.begin(), got.end(), '\b', '\x7f');  // the terminal's erasing byte, either
    EXPECT_EQ(got, expected);
  }
}

// A display that takes a connection and never answers it. A thread opening it waits in
// XOpenDisplay as one does while the server is grabbed, and holds Xlib's lock of the whole
// process all the while; closing the display lets it go (the open fails).
class SilentDisplay {
 public:
  SilentDisplay() {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An abstract name, the first place Xlib looks for a local display: nothing is left
    // behind, and a name in use is passed over.
    for (int n = 4000 + getpid() % 1000; n < 6000 && number_ < 0; ++n) {
      sockaddr_un at{};
      at.sun_family = AF_UNIX;
      const std::string name = fmt::format("/tmp/.X11-unix/X{}", n);
      std::copy(name.begin(), name.end(), at.sun_path + 1);
      const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (bind(listener_, reinterpret_cast<sockaddr*>(&at), size) == 0) number_ = n;
    }
    if (number_ >= 0) listen(listener_, 1);
  }
  ~SilentDisplay() {
    answer();
    if (opener_.joinable()) opener_.join();
    close(listener_);
  }

  // Starts a thread opening it; true once that thread waits for the answer.
  bool open_and_wait() {
    if (number_ < 0) return false;
    opener_ = std::thread([this] {
      if (Display* d = XOpenDisplay(fmt::format(":{}", number_).c_str())) XCloseDisplay(d);
    });
    taken_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    char setup[12];
    return taken_ >= 0 && recv(taken_, setup, sizeof setup, MSG_WAITALL) == static_cast<ssize_t>(sizeof setup);
  }

  // Hangs up: the open fails and its thread goes on.
  void answer() {
    if (taken_ >= 0) close(std::exchange(taken_, -1));
  }

 private:
  int listener_ = -1;
  int number_ = -1;
  int taken_ = -1;
  std::thread opener_;
};

TEST_F(ScriptInputTest, AReplacementEndsWhileAnotherThreadWaitsForADisplay) {
  // The callback types once the test says so, with the user's keys held meanwhile.
  run("Hotstring.Register('btw', () => {"
      "  Console.Log('matched');"
      "  while (System.GetClipboard() !== 'go') {}"
      "  Keyboard.Type('by the way');"
      "});"
      "Console.Log('ready');");
  platform::sim::clipboard().reset();
  const x11test::NoKeyRepeat no_repeat;
  const std::map<char, unsigned> codes = layout_keys("btwx");
  User user;
  user.key_code(codes.at('b'), true);
  user.key_code(codes.at('b'), false);
  user.key_code(codes.at('t'), true);
  user.key_code(codes.at('t'), false);
  user.key_code(codes.at('w'), true);
  user.sync();
  ASSERT_TRUE(x11test::wait_until([&] {
    return ok("get_script_logs", {{"scriptId", kScript}}).dump().find("matched") != std::string::npos;
  })) << "the hotstring did not match";
  // The held "w" has reached the program, past the hold.
  ASSERT_TRUE(xev_->wait_for_characters(3)) << xev_->text();
  // A key the user types now is held back until the replacement is out.
  user.key_code(codes.at('x'), true);
  user.key_code(codes.at('x'), false);
  user.sync();
  SilentDisplay silent;
  ASSERT_TRUE(silent.open_and_wait()) << "no silent display could be set up";
  platform::sim::clipboard().put_text("go");
  // The trigger, its erasure, the replacement and the key typed meanwhile.
  const bool typed = xev_->wait_for_characters(3 + 3 + 10 + 1);
  const std::string seen = xev_->text();
  silent.answer();
  user.key_code(codes.at('w'), false);
  user.sync();
  EXPECT_TRUE(typed) << "the replacement did not come while a display was being opened: " << seen;
  EXPECT_EQ(seen, "btw\b\b\bby the wayx");
  EXPECT_EQ(users_word(), "abc");
}

}  // namespace
}  // namespace vornic
