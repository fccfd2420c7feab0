// The entry as a whole: start-up on the headless shell, the failure handler, and the exit
// code of a start whose context cannot be created.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "lib.h"
#include "runtime/task.h"
#include "scripting/engine.h"
#include "shell/headless/harness.h"
#include "shell/log.h"
#include "state.h"

// POSIX has programs declare this themselves; it is the list ChildEnvironment copies from.
extern char** environ;

namespace vornic {
namespace {

using namespace std::chrono_literals;
using shell::headless::Harness;

// ---------------------------------------------------------------- child processes

struct ChildResult {
  // Stays -1 for a child that did not exit by itself, for example one ended by a signal, so it
  // never equals a real exit code (0 to 255).
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The environment of a child: this one's, with a private runtime folder of its own, so its
// single-instance slot is neither another test's nor that of a Quorvanel the user runs.
class ChildEnvironment {
 public:
  // Copies this process's environment without its XDG_RUNTIME_DIR, adds one that names a fresh
  // folder, and then builds the null-terminated pointer array posix_spawn takes.
  ChildEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-entry-runtime-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable buffer, and dir_ can be set only
    // after it has returned.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // The inherited entry is left out rather than followed by a second one: with two entries of
    // the same name, a lookup usually finds the first.
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0) texts_.emplace_back(*e);
    texts_.push_back("XDG_RUNTIME_DIR=" + dir_.string());
    // Pointers are taken only once texts_ is complete. Another push_back could move the strings,
    // and a short string keeps its characters inside the object, so earlier pointers would dangle.
    for (auto& t : texts_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
  }
  // The error_code form keeps a failed removal from throwing out of the destructor. The folder
  // goes with this object, so the object must outlive the children that use it.
  ~ChildEnvironment() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Valid only while this object lives, since the pointers lead into texts_.
  char** get() { return pointers_.data(); }

 private:
  std::filesystem::path dir_;
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the helper program next to this test with `mode`, its input empty.
ChildResult run_child(const std::string& mode, char** env);
// Gives the child a runtime folder of its own. The folder lasts long enough because the call below
// returns only after the child has ended.
ChildResult run_child(const std::string& mode) {
  ChildEnvironment env;
  return run_child(mode, env.get());
}
// Output and errors go to files rather than pipes, so the child can write any amount while this
// side does nothing but wait. Both files are read and removed once it has ended.
ChildResult run_child(const std::string& mode, char** env) {
  // Found through the running binary, so the tests do not depend on the working directory.
  const auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const auto program = dir / "qv_entry_child";
  if (!std::filesystem::exists(program)) throw std::runtime_error("build the target qv_entry_child first");
  // The process id keeps test programs running at once apart, and the mode keeps the runs of one
  // program apart: "--help" in process 1234 writes qv_entry_1234--help.out and .err.
  const auto tmp = std::filesystem::temp_directory_path() / ("qv_entry_" + std::to_string(::getpid()) + mode);
  const auto out_path = tmp.string() + ".out", err_path = tmp.string() + ".err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading /dev/null gives end of input at once, which is what makes a child in "normal" mode
  // quit without being told.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program_text = program.string();
  char* argv[] = {program_text.data(), const_cast<char*>(mode.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno. After a failure there is no
  // child, so this must come before waitpid.
  if (spawned != 0) throw std::runtime_error("cannot start the helper program");
  int status = 0;
  waitpid(pid, &status, 0);

  ChildResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_all(out_path);
  result.err = read_all(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

TEST(EntryProcessTest, ContextFailureExitsWith101AndOneLineOnStandardError) {
  ChildResult r = run_child("failing-context");
  EXPECT_EQ(r.exit_code, 101);
  // Needed for the next check to mean anything: on an empty text find gives npos and size() - 1
  // wraps round to the same value, so the two would compare equal.
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // exactly one line
  EXPECT_NE(r.err.find("context"), std::string::npos) << r.err;
  // Nothing but that line: the failure itself leaves no other trace before logging exists.
  EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("running on"), std::string::npos) << r.out;
}

// Nobody types "quit" here: the empty input from run_child ends the loop, and that still has to
// count as a success with nothing on standard error.
TEST(EntryProcessTest, OrdinaryStartAnnouncesTheHeadlessShellAndQuitsAtEndOfInput) {
  ChildResult r = run_child("normal");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("running on the headless shell and the simulated platform"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(EntryProcessTest, HelpAndVersionAnswerAndExitWithoutStarting) {
  struct Case {
    const char* flag;
    // A std::string, not a const char*, because the version case is put together at run time.
    std::string out_begins;
  };
  const Case cases[] = {
      {"--help", "Usage: quorvanel [--headless] [--automation]\n"},
      {"-h", "Usage: quorvanel"},
      {"--version", std::string("Quorvanel ") + context::kVersion + "\n"},
  };
  for (const auto& c : cases) {
    ChildResult r = run_child(c.flag);
    EXPECT_EQ(r.exit_code, 0) << c.flag;
    // rfind with position 0 can match only at the very start, so this is a prefix test: "-h"
    // passes on its first words, whatever usage text follows.
    EXPECT_EQ(r.out.rfind(c.out_begins, 0), 0u) << c.flag << ": " << r.out;
    EXPECT_EQ(r.out.find("running on"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << c.flag;
  }
}

// A child whose input stays open, so it runs until told otherwise; its output is read as it
// comes.
class RunningChild {
 public:
  explicit RunningChild(char** env) {
    const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "qv_entry_child";
    int in[2], out[2];
    // Close-on-exec keeps these ends out of started programs. A child holding the writing end of
    // its own input would never see that input end when input_ is closed here. The dup2 actions
    // below make copies 0 and 1, which do stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string program_text = program.string();
    char mode[] = "normal";
    char* argv[] = {program_text.data(), mode, nullptr};
    const int spawned = posix_spawn(&pid_, program_text.c_str(), &actions, nullptr, argv, env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // This side keeps only its own two ends. With the child's writing end still open here, reading
    // output_ would never report the end of the output.
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start the helper program");
  }
  // wait() sets pid_ to 0, so a child the test has already waited for is not waited for again;
  // otherwise it is made to quit here.
  ~RunningChild() {
    if (pid_ > 0) (void)wait();
    ::close(output_);
  }

  // Reads until `needle` has been written (false: the output ended, or 120 s passed).
  bool read_until(std::string_view needle) {
    // Searches all the text kept so far, so a needle that arrives split over two reads is found,
    // as is one read by an earlier call.
    while (text_.find(needle) == std::string::npos) {
      pollfd p{output_, POLLIN, 0};
      // The limit holds for each wait for output: any new piece starts it afresh. Zero means time
      // ran out, a negative value that poll failed.
      if (::poll(&p, 1, 120000) <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(output_, buf, sizeof buf);
      if (n <= 0) return false;
      text_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Only for use before wait(): afterwards pid_ is 0, and kill with 0 signals the whole process
  // group, this test included.
  void signal(int number) { ::kill(pid_, number); }
  // Closes its input (which quits it) and waits for it to end: its wait status.
  int wait() {
    // The input is closed before waiting, since its end is what tells the child to quit; in the
    // other order both sides would wait for each other.
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  std::string text_;
};

constexpr std::string_view kSetUp = "type show, close or quit";  // said by setup

TEST(EntryProcessTest, TermAndInterruptEndThroughTheNormalShutdown) {
  for (int signal : {SIGTERM, SIGINT}) {
    ChildEnvironment env;
    RunningChild child(env.get());
    // Set up before the signal comes.
    EXPECT_TRUE(child.read_until(kSetUp)) << child.text();
    // The input is still open here, so only the signal can be the reason for the shutdown.
    child.signal(signal);
    const std::string line = std::string(signal == SIGTERM ? "SIGTERM" : "SIGINT") + " received: shutting down";
    // Read before wait() closes the input: without this line a zero exit code might come from the
    // end of input alone.
    EXPECT_TRUE(child.read_until(line)) << child.text();
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself: " << child.text();
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// A start without a window is no second instance beside the first: it hands over and ends.
TEST(EntryProcessTest, ASecondWindowlessStartHandsOverToTheRunningOne) {
  // Both children get this one environment and so the same runtime folder, which makes them
  // compete for one slot. run_child without an environment would give the second a folder of its
  // own.
  ChildEnvironment env;
  RunningChild first(env.get());
  // The first must hold the slot before the second starts, or either of them might win it.
  ASSERT_TRUE(first.read_until(kSetUp)) << first.text();
  ChildResult second = run_child("normal", env.get());
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_NE(second.out.find("another instance is running; it took this start over"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find(kSetUp), std::string::npos) << second.out;
  EXPECT_EQ(second.err, "");
  // Still running after the handover, the first ends here because its input closes.
  const int status = first.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << first.text();
}

// ---------------------------------------------------------------- failure handler

TEST(FailureHandlerTest, TaskFailureAfterLoggingIsOnePanicRecord) {
  install_failure_handler();
  // Set up before the task starts, so that the record of its failure has somewhere to go.
  log::CaptureSink sink;
  auto task = runtime::spawn([] { throw std::runtime_error("index out of range"); });
  // join answers false for a failed task instead of throwing its exception on.
  EXPECT_FALSE(task.join());
  auto records = sink.matching("PANIC");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].target, "vornic");
  // matching() finds its text anywhere in a message, so the beginning is checked separately.
  EXPECT_EQ(records[0].message.rfind("PANIC: ", 0), 0u) << records[0].message;
  EXPECT_NE(records[0].message.find("index out of range"), std::string::npos);
}

TEST(FailureHandlerTest, TaskFailureBeforeLoggingLeavesNoTrace) {
  install_failure_handler();
  // A sink left over from elsewhere would turn this into the case of the test above.
  ASSERT_FALSE(log::enabled());
  ::testing::internal::CaptureStderr();
  auto task = runtime::spawn([] { throw std::runtime_error("early"); });
  EXPECT_FALSE(task.join());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------- start-up on the headless shell

class StartedApp : public ::testing::Test {
 protected:
  // Uses the builder and the context of the program itself, so the tests see its real plugins,
  // setup and windows.
  StartedApp() : harness_(make_builder(), context::generate_context()) {
    install_failure_handler();
    harness_.start();
    // Returns once the loop has got through start-up, so a test body finds setup done. EXPECT is
    // used because the ASSERT macros return, which a constructor does not allow.
    EXPECT_TRUE(harness_.backend().sync());
  }

  shell::Reply call(const std::string& name, shell::Payload payload = shell::Json::object()) {
    auto answer = harness_.backend().invoke(name, std::move(payload));
    if (answer.wait_for(10s) != std::future_status::ready) ADD_FAILURE() << name << " was not answered";
    return answer.get();
  }

  Harness harness_;
};

TEST_F(StartedApp, PluginsStatesWindowAndTrayAfterSetup) {
  auto& app = harness_.app();
  // The six of the entry in their order, then the logger that setup adds.
  EXPECT_EQ(app.plugin_names(), (std::vector<std::string>{"single-instance", "dialog", "opener", "updater", "process",
                                                          "notification", "log"}));
  EXPECT_NE(app.try_state<state::AppState>(), nullptr);
  EXPECT_NE(app.try_state<std::shared_ptr<scripting::ScriptEngine>>(), nullptr);

  auto window = harness_.backend().window("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_FALSE(window->config.decorations);
  // The context declares this window hidden (see ContextTest), so being visible shows that setup
  // got as far as showing it.
  EXPECT_TRUE(window->status.visible);

  auto tray = harness_.backend().tray();
  ASSERT_TRUE(tray.has_value());
  ASSERT_EQ(tray->menu.size(), 2u);
  EXPECT_EQ(tray->menu[0].id, "show");
  EXPECT_EQ(tray->menu[0].text, "Show Window");
  EXPECT_EQ(tray->menu[1].id, "quit");
  EXPECT_EQ(tray->menu[1].text, "Quit Quorvanel");
  ASSERT_TRUE(tray->icon.has_value());
  EXPECT_FALSE(tray->icon->empty());
}

TEST_F(StartedApp, KeepsRunningAfterATaskFails) {
  log::CaptureSink sink;
  auto task = runtime::spawn([] { throw std::runtime_error("macro step failed"); });
  EXPECT_FALSE(task.join());
  EXPECT_EQ(sink.matching("PANIC: ").size(), 1u);
  // A command that is still answered shows the application works on, beyond the loop merely being
  // alive.
  EXPECT_TRUE(call("get_running_script_count").ok);
  EXPECT_TRUE(harness_.backend().running());
}

TEST_F(StartedApp, CloseToTrayHidesAndShowBringsBack) {
  auto closed = harness_.backend().request_close("main");
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  // False means the close was refused: the window still exists and is only hidden.
  EXPECT_FALSE(closed.get());
  EXPECT_FALSE(harness_.backend().window("main")->status.visible);

  // An id the menu does not have must change nothing, neither ending the application nor stopping
  // the next press from working.
  harness_.backend().press_tray_item("unknown");
  harness_.backend().press_tray_item("show");
  ASSERT_TRUE(harness_.backend().sync());
  auto status = harness_.backend().window("main")->status;
  EXPECT_TRUE(status.visible);
  EXPECT_TRUE(status.focused);
  EXPECT_TRUE(harness_.backend().running());
}

TEST_F(StartedApp, CloseWithCloseToTrayOffEndsTheApplication) {
  // Changed after setup has run, so this also shows that the switch is read when the window is
  // asked to close.
  harness_.app().state<state::AppState>().close_to_tray.store(false);
  auto closed = harness_.backend().request_close("main");
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(closed.get());
  EXPECT_EQ(harness_.backend().wait_for_exit(), 0);
}

TEST_F(StartedApp, TrayQuitExitsWithZeroEvenWithCloseToTrayOn) {
  // Guards the point of the test: with the switch off, an exit would say nothing about quit
  // overriding it.
  ASSERT_TRUE(harness_.app().state<state::AppState>().close_to_tray.load());
  harness_.backend().press_tray_item("quit");
  EXPECT_EQ(harness_.backend().wait_for_exit(), 0);
  EXPECT_EQ(harness_.join(), 0);
}

TEST(SetupTest, MissingMainWindowEndsTheApplication) {
  shell::Context context = context::generate_context();
  context.windows.clear();
  Harness harness(make_builder(), std::move(context));
  harness.start();
  try {
    // join throws the failure of the application's loop on to the caller, so the next line is
    // reached only when setup wrongly succeeded.
    harness.join();
    ADD_FAILURE() << "setup did not fail";
  } catch (const shell::Panic& failure) {
    // Compared whole: the text from setup, "Main window not found", comes last, behind the
    // prefixes added on its way out.
    EXPECT_STREQ(failure.what(), "Failed to setup app: error encountered during setup hook: Main window not found");
  }
}

// ---------------------------------------------------------------- the context

TEST(ContextTest, OneHiddenUndecoratedMainWindowIconAndIdentifier) {
  shell::Context c = context::generate_context();
  EXPECT_EQ(c.identifier, "dev.quorvanel.desktop");
  EXPECT_EQ(c.product_name, "Quorvanel");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_FALSE(c.windows[0].visible);
  EXPECT_FALSE(c.windows[0].decorations);
  ASSERT_TRUE(c.default_window_icon.has_value());
  const auto& icon = *c.default_window_icon;
  // Four bytes for each pixel: a 32 by 32 icon needs 4096. The width is widened first so that the
  // product is computed as std::size_t.
  EXPECT_EQ(icon.rgba.size(), std::size_t(icon.width) * icon.height * 4);
  // An icon of width 0 with no bytes would pass the size check above.
  EXPECT_GT(icon.width, 0u);
  EXPECT_EQ(c.updater.endpoints, std::vector<std::string>{"https://updates.quorvanel.app/latest/latest.json"});
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
}

}  // namespace
}  // namespace vornic
