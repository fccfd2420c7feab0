// Real X clients that the typing tests type into: xev, whose key events say what each key
// typed as the client looked it up, and xterm running a byte logger, which shows what a
// program in a terminal reads. Both run on the suite's display, in a UTF-8 locale.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornic::x11test {

using namespace std::chrono_literals;

// One key press as xev printed it.
struct XevPress {
  int keycode = 0;
  std::string keysym;  // its name, "a", "Shift_L"
  std::string text;    // the UTF-8 text XmbLookupString gave
};

class Xev {
 public:
  Xev();
  ~Xev();
  unsigned long id() const { return id_; }
  // Focused, and past its first key: the presses so far are forgotten.
  bool activate();
  // The text the key presses typed so far, in order.
  std::string text();
  std::vector<XevPress> presses();
  // Until the presses have typed at least `characters` characters (code points).
  bool wait_for_characters(std::size_t characters, std::chrono::milliseconds timeout = 20s);
  // Until a press of a key named `keysym` has come.
  bool wait_for_press(const std::string& keysym, std::chrono::milliseconds timeout = 20s);

 private:
  void read_lines();
  pid_t pid_ = -1;
  int out_ = -1;
  unsigned long id_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<XevPress> presses_;
  bool in_press_ = false;
  int mapping_notices_ = 0;
  std::thread reader_;
};

// xterm running `cat` on a raw terminal into a file: the bytes a program there reads.
class TerminalBytes {
 public:
  TerminalBytes();
  ~TerminalBytes();
  unsigned long id() const { return id_; }
  bool activate();
  std::string bytes() const;
  // Until at least `count` bytes have come.
  bool wait_for_bytes(std::size_t count, std::chrono::milliseconds timeout = 20s) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string dir_;
  unsigned long id_ = 0;
  std::thread reader_;
};

// The server's key repeat off while it lives: a key the test holds down types once, however
// long a busy machine takes.
class NoKeyRepeat {
 public:
  NoKeyRepeat();
  ~NoKeyRepeat();
  NoKeyRepeat(const NoKeyRepeat&) = delete;
  NoKeyRepeat& operator=(const NoKeyRepeat&) = delete;
};

// Until `done` holds, asked every few milliseconds: for state no event announces (a keymap
// the backend has taken, a script's log). False when `timeout` passed first.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s);

// Code points of a UTF-8 text.
std::size_t count_characters(const std::string& utf8);

}  // namespace vornic::x11test
