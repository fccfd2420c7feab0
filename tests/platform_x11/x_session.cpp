/*
 * Starts Xvfb and openbox once for the whole run, runs test windows as child processes and sends
 * them input through XTest. The global test environment stores the display's name in its session
 * only after both programs have answered, so windows and users can be made only once its set-up
 * has succeeded. A test window is driven over two pipes: closing its standard input ends it, and a
 * thread collects the lines it prints, under a mutex, for tests to wait on. Focus requests and
 * each simulated user have X connections of their own.
 */
#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include "support/x_window_manager.h"

namespace vornic::x11test {

namespace {

namespace fs = std::filesystem;

}  // namespace

// The parent gets the child's pid, or -1 when the fork failed. Nothing here reports a program that
// cannot be run: the caller sees only its pipe end or its exit status 127.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int in, int out, int keep) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (in >= 0) dup2(in, 0);
  if (out >= 0) dup2(out, 1);
  const int null = open("/dev/null", O_RDWR);
  if (in < 0) dup2(null, 0);
  if (out < 0) dup2(null, 1);
  dup2(null, 2);
  // An inherited write end of another window's input pipe would keep that window alive after its
  // owner closed it, since end of input comes only when the last copy is closed. `keep` stays open
  // under its own number because the child is told that number in its arguments.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keep) close(fd);
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  // Reached only when execvp failed. _exit skips the exit handlers and stdio buffers copied from
  // the test process, which would otherwise run or be written twice.
  _exit(127);
}

namespace {

std::string find_program(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (fs::exists(p)) return p.string();
  }
  return {};
}

// Reads one line from `fd` within `timeout`; empty on timeout or end.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    // An interrupted or expired poll goes round again, and the deadline check above decides
    // whether to give up.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

// Owns the two server processes. Each early return leaves `display` empty and `why` set, and the
// tear-down still ends whatever had been started.
struct Server : ::testing::Environment {
  Session s;
  pid_t xvfb = -1;
  pid_t wm = -1;

  void SetUp() override {
    const std::string xvfb_path = find_program("Xvfb");
    if (xvfb_path.empty()) {
      s.why = "Xvfb is not installed (scripts/install-deps.sh installs it)";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    xvfb = spawn({xvfb_path, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                 "", -1, -1, fds[1]);
    // With the parent's copy closed, an Xvfb that dies early gives end of file at once instead of
    // using up the 30 seconds.
    close(fds[1]);
    const std::string number = read_line(fds[0], 30s);
    close(fds[0]);
    if (number.empty()) {
      s.why = "Xvfb did not start (it ended or gave no display number within 30 s)";
      return;
    }
    const std::string display = ":" + number;
    const std::string openbox = find_program("openbox");
    if (openbox.empty()) {
      s.why = "openbox is not installed (scripts/install-deps.sh installs it)";
      return;
    }
    wm = spawn({openbox, "--sm-disable"}, display, -1, -1);
    if (!wait_for_window_manager(display)) {
      s.why = "openbox did not start on " + display + " and take a first window within 140 s";
      return;
    }
    // Set last: a display name here means that the window manager is working too.
    s.display = display;
  }

  void TearDown() override {
    // The window manager goes first, being a client of the display. The checks matter because kill
    // with pid -1 would signal every process the user may signal.
    if (wm > 0) kill(wm, SIGTERM), waitpid(wm, nullptr, 0);
    if (xvfb > 0) kill(xvfb, SIGTERM), waitpid(xvfb, nullptr, 0);
  }
};

// Registered before the tests run; the display starts in the environment's set-up.
Server* const g_server = static_cast<Server*>(::testing::AddGlobalTestEnvironment(new Server()));

}  // namespace

const Session& session() { return g_server->s; }

TestWindow::TestWindow(const std::string& title, const std::string& program_name) {
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path();
  fs::path program = dir / "x11_test_window";
  if (!fs::exists(program)) throw std::runtime_error("build the target x11_test_window first");
  if (program_name != "x11_test_window") {
    // The process id in the path keeps suites running side by side from overwriting each other's
    // copies.
    const fs::path copy = fs::temp_directory_path() / ("qv_x11_" + std::to_string(getpid())) / program_name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    program = copy;
  }
  program_ = program.string();
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = spawn({program_, title}, session().display, in[0], out[1]);
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
  // A first window on a fresh, busy machine can wait long for the window manager to map it.
  const std::string ready = read_line(out_, 90s);
  if (ready.rfind("ready ", 0) != 0) {
    // Ended here, so that the next test can start its own copy of the program.
    int status = 0;
    // The destructor does not run when a constructor throws, so the child and both pipe ends are
    // released by hand. WNOHANG tells a child that has already exited from one still running,
    // which is killed first.
    const bool ended = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
    close(in_);
    close(out_);
    throw std::runtime_error(ended ? "the test window ended at once (status " + std::to_string(status) + ")"
                                   : "the test window was not mapped within 90 s (" + ready + ")");
  }
  // The id follows the six characters of "ready " in hexadecimal: "ready 1a00003" gives 0x1a00003.
  id_ = std::stoul(ready.substr(6), nullptr, 16);
  reader_ = std::thread([this] { read_lines(); });
}

TestWindow::~TestWindow() {
  close(in_);  // the window ends with its input
  waitpid(pid_, nullptr, 0);
  // The child's exit closes the last write end of its output, so the reader meets end of file and
  // the join returns. `out_` is closed only afterwards, as the thread reads from it until then.
  if (reader_.joinable()) reader_.join();
  close(out_);
}

void TestWindow::read_lines() {
  for (;;) {
    std::string line;
    char c = 0;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    // At end of file `c` still holds the last byte read, or 0, so an unfinished line is dropped
    // and the thread ends.
    if (c != '\n') return;
    std::lock_guard lk(mu_);
    lines_.push_back(line);
    cv_.notify_all();
    c = 0;
  }
}

// Lines already received count, so this can return at once. To wait for a new one, pass
// lines().size() taken before the action: with 3 lines stored and `from` 3, only a fourth or later
// line can match. Lines are only appended, so such an index stays valid.
bool TestWindow::wait_for(const std::string& line, std::chrono::milliseconds timeout, std::size_t from) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] {
    return from < lines_.size() &&
           std::find(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end(), line) != lines_.end();
  });
}

std::vector<std::string> TestWindow::lines() {
  std::lock_guard lk(mu_);
  return lines_;
}

bool TestWindow::activate() { return activate_window(id_); }

// Events only wake the wait; the answer comes from asking the server again each time. Selecting
// them before the first question means that no change can slip in between the question and the
// wait.
bool activate_window(unsigned long window) {
  Display* d = XOpenDisplay(session().display.c_str());
  if (!d) return false;
  const Window w = window;
  // Our own selection on the window: its map and focus events come to this connection too.
  XSelectInput(d, w, StructureNotifyMask | FocusChangeMask);
  XSync(d, False);
  const auto has = [&](auto&& done) {
    Window focus = None;
    int revert = 0;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return false;
    XGetInputFocus(d, &focus, &revert);
    return done(a.map_state == IsViewable, focus == w);
  };
  // A loaded machine only makes each of these steps slower: the bound is for a window
  // manager that never answers, not for one that is busy.
  const auto end = std::chrono::steady_clock::now() + 120s;
  const auto wait_until = [&](auto&& done) {
    while (!has(done)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      // The queries in `has` may already have moved events from the socket into Xlib's queue,
      // where poll cannot see them, so the queue is checked first.
      if (XPending(d) == 0) poll(&p, 1, static_cast<int>(left.count()));
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
      }
    }
    return true;
  };
  bool ok = wait_until([](bool mapped, bool) { return mapped; });
  // A window that has the focus already (a new one often gets it) sees no further focus event.
  if (ok && !has([](bool, bool focused) { return focused; })) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: honoured whatever the time
    e.xclient.data.l[1] = CurrentTime;
    // A window manager listens for such requests on the root window through these two masks, not
    // on the window itself.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(d);
    ok = wait_until([](bool, bool focused) { return focused; });
  }
  XCloseDisplay(d);
  return ok;
}

User::User(Keys keys) {
  Display* d = XOpenDisplay(session().display.c_str());
  if (!d) throw std::runtime_error("the user cannot reach the display");
  display_ = d;
  if (keys == Keys::kXTestDevice) return;
  // A keyboard of the server's (Xvfb's "Xvfb keyboard"), not the XTest device of a master.
  int n = 0;
  // Takes the first extension keyboard that opens and is not an XTest device; one that fails to
  // open leaves `keyboard_` null and the search goes on.
  XDeviceInfo* devices = XListInputDevices(d, &n);
  for (int i = 0; i < n && !keyboard_; ++i) {
    const std::string name = devices[i].name ? devices[i].name : "";
    if (devices[i].use == IsXExtensionKeyboard && name.find("XTEST") == std::string::npos)
      keyboard_ = XOpenDevice(d, devices[i].id);
  }
  if (devices) XFreeDeviceList(devices);
  if (!keyboard_) {
    XCloseDisplay(d);
    throw std::runtime_error("the display has no keyboard of its own for the user to type on");
  }
}

User::~User() {
  Display* d = static_cast<Display*>(display_);
  if (keyboard_) XCloseDevice(d, static_cast<XDevice*>(keyboard_));
  XCloseDisplay(d);
}

// Only queues the event: callers flush, which lets keys() send several transitions together.
void User::fake_key(unsigned code, bool press) {
  Display* d = static_cast<Display*>(display_);
  if (keyboard_)
    XTestFakeDeviceKeyEvent(d, static_cast<XDevice*>(keyboard_), code, press, nullptr, 0, CurrentTime);
  else
    XTestFakeKeyEvent(d, code, press, CurrentTime);
}

// Presses the key that carries the symbol and adds no modifier: "A" without a held Shift types
// whatever that key gives at the time.
void User::key(const char* keysym, bool press) {
  Display* d = static_cast<Display*>(display_);
  fake_key(XKeysymToKeycode(d, XStringToKeysym(keysym)), press);
  XFlush(d);
}

void User::key_code(unsigned code, bool press) {
  fake_key(code, press);
  XFlush(static_cast<Display*>(display_));
}

void User::keys(const std::vector<std::pair<const char*, bool>>& transitions) {
  Display* d = static_cast<Display*>(display_);
  for (const auto& [keysym, press] : transitions) fake_key(XKeysymToKeycode(d, XStringToKeysym(keysym)), press);
  XFlush(d);
}

void User::button(unsigned button, bool press) {
  Display* d = static_cast<Display*>(display_);
  XTestFakeButtonEvent(d, button, press, CurrentTime);
  XFlush(d);
}

void User::move_to(int x, int y) {
  Display* d = static_cast<Display*>(display_);
  // Screen -1 means the one the pointer is on; the coordinates are absolute on its root window.
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XFlush(d);
}

std::pair<int, int> User::centre_of(unsigned long window) {
  Display* d = static_cast<Display*>(display_);
  XWindowAttributes a{};
  XGetWindowAttributes(d, window, &a);
  int x = 0, y = 0;
  Window child = 0;
  // Turns the middle of the window into root coordinates, as move_to takes them: a 300x201 window
  // at (40, 60) gives (190, 160).
  XTranslateCoordinates(d, window, DefaultRootWindow(d), a.width / 2, a.height / 2, &x, &y, &child);
  return {x, y};
}

void User::click(unsigned button) {
  Display* d = static_cast<Display*>(display_);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XFlush(d);
}

void User::sync() { XSync(static_cast<Display*>(display_), False); }

}  // namespace vornic::x11test
