// A virtual X display with a window manager for the X11 backend's tests: Xvfb on a display
// number it picks itself (so suites can run side by side) and openbox, started once for the
// suite; test windows (the x11_test_window program) and a "user" whose keys and clicks are
// sent through XTest on a connection of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vornic::x11test {

using namespace std::chrono_literals;

// The display of the suite; empty with `why` when Xvfb or openbox is missing or did not start.
struct Session {
  std::string display;
  std::string why;
};
const Session& session();

// Skips the test, saying why, when there is no virtual display: the suite then fails
// (tests/support/fixture/skips_fail.cpp) unless skips were allowed with QV_ALLOW_SKIP=1.
#define REQUIRE_X_SESSION()                                                                    \
  do {                                                                                         \
    if (::vornic::x11test::session().display.empty())                                          \
      GTEST_SKIP() << "X11 tests need Xvfb and openbox: " << ::vornic::x11test::session().why; \
  } while (0)

// Runs `argv` on `display` (the caller's when empty) with `in` and `out` as its standard
// input and output (/dev/null for -1), every other descriptor but `keep` closed.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int in, int out, int keep = -1);

// Asks the window manager to make the top-level `window` active (once it is mapped, unless
// it has the focus already), and waits until it has the focus.
bool activate_window(unsigned long window);

// One test window run as its own program (`program_name`: the name of the copy run, so
// two windows can belong to two different executables).
class TestWindow {
 public:
  TestWindow(const std::string& title, const std::string& program_name = "x11_test_window");
  ~TestWindow();
  unsigned long id() const { return id_; }
  pid_t pid() const { return pid_; }
  const std::string& program() const { return program_; }
  // Asks the window manager to make it the active window (once it is mapped, unless it has
  // the focus already), and waits until it has the focus.
  bool activate();
  // Until a line equal to `line` arrives (lines seen are kept).
  // Until `line` has come at or after the `from`th line.
  bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 10s, std::size_t from = 0);
  std::vector<std::string> lines();

 private:
  void read_lines();
  std::string program_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  unsigned long id_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

// The user at the keyboard: XTest events from a connection that is not the backend's. Its
// keys come from the XTest device, the one the backend types on too, unless it types on the
// display server's own keyboard, as a person does: a key the backend holds down on its device
// is not then one the user's press finds down already (which the server drops).
class User {
 public:
  enum class Keys { kXTestDevice, kServersKeyboard };
  explicit User(Keys keys = Keys::kXTestDevice);
  ~User();
  void key(const char* keysym, bool press);
  // A key by its code, as a keyboard sends it (whatever other codes have its symbol).
  void key_code(unsigned code, bool press);
  void tap(const char* keysym) {
    key(keysym, true);
    key(keysym, false);
  }
  // Key transitions in one write: the server takes them back to back, most often within
  // one tick of its millisecond clock.
  void keys(const std::vector<std::pair<const char*, bool>>& transitions);
  void click(unsigned button);
  void button(unsigned button, bool press);
  void move_to(int x, int y);
  // The centre of the window on the root window.
  std::pair<int, int> centre_of(unsigned long window);
  // Until the server has handled everything sent so far.
  void sync();

 private:
  void fake_key(unsigned code, bool press);
  void* display_ = nullptr;
  void* keyboard_ = nullptr;  // the XDevice of the server's keyboard, when it types there
};

}  // namespace vornic::x11test
