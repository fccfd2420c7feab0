#include "x_clients.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "x_session.h"

namespace vornic::x11test {

namespace {

namespace fs = std::filesystem;

// Reads one line from `fd` within `timeout`; empty on timeout or end.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

// The client's top-level window (the one with WM_STATE) that holds `window`.
unsigned long top_level_of(unsigned long window) {
  Display* d = XOpenDisplay(session().display.c_str());
  if (!d) return window;
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  Window w = window;
  for (int depth = 0; depth < 16; ++depth) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, wm_state, 0, 2, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        type != None) {
      if (data) XFree(data);
      break;
    }
    if (data) XFree(data);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root || parent == 0) {
      w = window;
      break;
    }
    w = parent;
  }
  XCloseDisplay(d);
  return w;
}

int hex(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

NoKeyRepeat::NoKeyRepeat() {
  if (Display* d = XOpenDisplay(session().display.c_str())) {
    XAutoRepeatOff(d);
    XCloseDisplay(d);  // closing flushes and waits for the server
  }
}

NoKeyRepeat::~NoKeyRepeat() {
  if (Display* d = XOpenDisplay(session().display.c_str())) {
    XAutoRepeatOn(d);
    XCloseDisplay(d);
  }
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::size_t count_characters(const std::string& utf8) {
  std::size_t n = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

Xev::Xev() {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = spawn({"env", "LC_ALL=C.UTF-8", "xev", "-name", "qv-typing-xev", "-event", "keyboard", "-event", "focus",
                "-event", "structure"},
               session().display, -1, out[1]);
  close(out[1]);
  out_ = out[0];
  // "Outer window is 0x..., inner window is 0x..."
  const std::string first = read_line(out_, 90s);
  const auto at = first.find("0x");
  if (first.rfind("Outer window is", 0) != 0 || at == std::string::npos) {
    kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    close(out_);
    throw std::runtime_error("xev did not start (is it installed? x11-utils): " + first);
  }
  id_ = std::stoul(first.substr(at), nullptr, 16);
  reader_ = std::thread([this] { read_lines(); });
}

Xev::~Xev() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  if (reader_.joinable()) reader_.join();
  close(out_);
}

// Xlib looks a client's keymap up at its first key, and asks for the keymap's news only after
// that reply: a key bound between the two (the typing's spare keys) is never known to it, and
// types nothing. A program that has taken keys before is the usual case; xev becomes one here,
// with a key of its own and then the news of a change, whose line shows it asked for them.
bool Xev::activate() {
  if (!activate_window(id_)) return false;
  User user;
  user.key("Shift_L", true);
  if (!wait_for_press("Shift_L")) return false;
  user.key("Shift_L", false);
  Display* d = XOpenDisplay(session().display.c_str());
  if (!d) return false;
  const KeyCode code = XKeysymToKeycode(d, XK_Shift_L);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, code, 1, &per);
  bool told = false;
  for (int attempt = 0; syms && !told && attempt < 200; ++attempt) {
    std::unique_lock lk(mu_);
    const int seen = mapping_notices_;
    lk.unlock();
    XChangeKeyboardMapping(d, code, per, syms, 1);  // the same symbols: a change in name only
    XSync(d, False);
    lk.lock();
    told = cv_.wait_for(lk, 100ms, [&] { return mapping_notices_ > seen && !in_press_; });
  }
  if (syms) XFree(syms);
  XCloseDisplay(d);
  std::lock_guard lk(mu_);
  presses_.clear();
  return told;
}

void Xev::read_lines() {
  for (;;) {
    std::string line;
    char c = 0;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    if (c != '\n') return;
    std::lock_guard lk(mu_);
    if (line.rfind("MappingNotify event", 0) == 0) {
      ++mapping_notices_;
      in_press_ = false;
    } else if (line.rfind("KeyPress event", 0) == 0) {
      presses_.emplace_back();
      in_press_ = true;
    } else if (line.rfind("KeyRelease event", 0) == 0 || line.empty()) {
      in_press_ = false;
    } else if (in_press_) {
      XevPress& p = presses_.back();
      // "    state 0x0, keycode 38 (keysym 0x61, a), same_screen YES,"
      if (const auto k = line.find("keycode "); k != std::string::npos) {
        p.keycode = std::atoi(line.c_str() + k + 8);
        const auto comma = line.find(", ", line.find("(keysym", k));
        const auto close = line.find(')', comma);
        if (comma != std::string::npos && close != std::string::npos)
          p.keysym = line.substr(comma + 2, close - comma - 2);
      }
      // "    XmbLookupString gives 2 bytes: (c3 a9) "é""
      if (const auto m = line.find("XmbLookupString gives "); m != std::string::npos) {
        const auto open = line.find('(', m);
        const auto close = line.find(')', open);
        std::string bytes;
        for (auto i = open + 1; open != std::string::npos && i + 1 < close; i += 3)
          bytes += static_cast<char>(hex(line[i]) * 16 + hex(line[i + 1]));
        p.text = bytes;
        cv_.notify_all();
      }
      // The press's last line: xev starts the next event with the blank line.
      if (line.find("XFilterEvent returns") != std::string::npos) in_press_ = false;
    }
    if (!in_press_) cv_.notify_all();
  }
}

std::vector<XevPress> Xev::presses() {
  std::lock_guard lk(mu_);
  return presses_;
}

std::string Xev::text() {
  std::string out;
  for (const XevPress& p : presses()) out += p.text;
  return out;
}

bool Xev::wait_for_characters(std::size_t characters, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] {
    std::string all;
    for (const XevPress& p : presses_) all += p.text;
    return count_characters(all) >= characters;
  });
}

bool Xev::wait_for_press(const std::string& keysym, std::chrono::milliseconds timeout) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] {
    for (const XevPress& p : presses_)
      if (p.keysym == keysym && !(in_press_ && &p == &presses_.back())) return true;
    return false;
  });
}

struct TerminalBytes::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::string bytes;
  std::atomic<bool> stop{false};
};

TerminalBytes::TerminalBytes() : state_(std::make_shared<State>()) {
  dir_ = (fs::temp_directory_path() / ("qv_term_" + std::to_string(getpid()) + "_" + std::to_string(rand()))).string();
  fs::create_directories(dir_);
  const std::string fifo = dir_ + "/out";
  if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  // Read and write: it never reads as ended, before the terminal's program opens it or after.
  fd_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("open fifo");
  // The window id first, then whatever the terminal's program reads, byte for byte.
  const std::string script = "exec >'" + fifo + "'; echo \"$WINDOWID\"; stty raw -echo; exec cat";
  pid_ = spawn({"env", "LC_ALL=C.UTF-8", "xterm", "-name", "qv-typing-term", "-u8", "-e", "sh", "-c", script},
               session().display, -1, -1);
  const std::string line = read_line(fd_, 90s);
  if (line.empty()) {
    kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    close(fd_);
    throw std::runtime_error("xterm did not start within 90 s (is it installed?)");
  }
  id_ = top_level_of(std::stoul(line));
  reader_ = std::thread([fd = fd_, state = state_] {
    char buf[256];
    while (!state->stop.load()) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;  // a bound only for noticing the end of the test
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard lk(state->mu);
      state->bytes.append(buf, static_cast<std::size_t>(n));
      state->cv.notify_all();
    }
  });
}

TerminalBytes::~TerminalBytes() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  state_->stop.store(true);
  if (reader_.joinable()) reader_.join();
  close(fd_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool TerminalBytes::activate() { return activate_window(id_); }

std::string TerminalBytes::bytes() const {
  std::lock_guard lk(state_->mu);
  return state_->bytes;
}

bool TerminalBytes::wait_for_bytes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(state_->mu);
  return state_->cv.wait_for(lk, timeout, [&] { return state_->bytes.size() >= count; });
}

}  // namespace vornic::x11test
