// The Secret Service store against a real keyring: the suite starts its own session bus and
// GNOME Keyring daemon in a private directory (never the user's), and is skipped, saying
// why, when either cannot be started.
#include "platform/linux/secret_credentials.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/credentials.h"
#include "platform/error.h"
#include "platform/linux/fallback_credentials.h"
#include "platform_linux/temp_dir.h"

// Passed to posix_spawnp, so each child inherits what SetUp has set by then: the private HOME and
// XDG folders for both daemons, and the private bus address for the keyring.
extern char** environ;

namespace vornic::platform::linux {
namespace {

namespace fs = std::filesystem;
namespace ce = credential_error;

// A child process with an optional pipe to its stdin and from its stdout.
struct Child {
  // -1 marks a part that is not there: no process, or no pipe on that side. stop() relies on it to
  // know what to close and signal.
  pid_t pid = -1;
  int in = -1;
  int out = -1;
};

// Returns nothing when a pipe or the process cannot be made. On success the caller owns the pid
// and the pipe ends, and gives them back through stop().
std::optional<Child> spawn(const std::vector<std::string>& argv, bool with_stdin, bool with_stdout) {
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  // Close-on-exec keeps the parent's pipe ends out of the child; the copies that dup2 puts on 0
  // and 1 do not carry the flag. Without it the keyring daemon would hold the write end of its own
  // stdin and never see its end.
  if ((with_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) || (with_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0))
    return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with_stdin) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  if (with_stdout) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // posix_spawnp wants mutable pointers but does not write through them. They point into `argv`,
  // which outlives the call, and the list must end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child child;
  // The error comes back as the return value, not in errno. It is checked only further down, after
  // the child's pipe ends are closed.
  int rc = posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (with_stdin) {
    ::close(in_pipe[0]);
    child.in = in_pipe[1];
  }
  // If the parent kept the write end open, a daemon that dies early would not show up as end of
  // file in read_line, only as a timeout.
  if (with_stdout) {
    ::close(out_pipe[1]);
    child.out = out_pipe[0];
  }
  if (rc != 0) return std::nullopt;
  return child;
}

// Ends the child and reaps it, so no zombie stays behind. The pid test matters: kill with -1 would
// signal every process the user may signal. Resetting to the default state makes a second call do
// nothing.
void stop(Child& c) {
  if (c.in >= 0) ::close(c.in);
  if (c.out >= 0) ::close(c.out);
  if (c.pid > 0) {
    ::kill(c.pid, SIGTERM);
    ::waitpid(c.pid, nullptr, 0);
  }
  c = {};
}

// The first line the child writes, waiting at most `ms`.
std::optional<std::string> read_line(int fd, int ms) {
  std::string line;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The wait starts anew for each byte, so `ms` bounds the silence between bytes. A timeout and
    // a poll error both give nothing.
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    char c;
    // One byte at a time, so nothing after the newline is taken from the pipe. At end of file read
    // returns 0, and an unfinished line is dropped.
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// Waits, event-driven and bounded, until `name` has an owner on the session bus.
bool wait_for_bus_name(const char* name, int ms) {
  // GDBus delivers a watch's callbacks to the context that is the thread's default when the watch
  // is made. A context of its own, pushed first, means that the loop below handles nothing but
  // this wait.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  bool seen = false;
  // GLib takes plain function pointers, so the lambda cannot capture and gets this struct as user
  // data. It may live on the stack because the loop runs only inside this function.
  struct State {
    GMainLoop* loop;
    bool* seen;
  } state{loop, &seen};
  // GLib also reports a name that already has an owner when the watch starts, so a daemon that was
  // quicker than this call is not missed. There is no handler for a vanished name: the loop just
  // goes on waiting.
  guint watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* s = static_cast<State*>(data);
        *s->seen = true;
        g_main_loop_quit(s->loop);
      },
      nullptr, &state, nullptr);
  // Built by hand and attached to the private context; g_timeout_add would put it on the global
  // default context, which this loop does not run.
  GSource* timeout = g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_callback(
      timeout,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop, nullptr);
  g_source_attach(timeout, context);
  g_main_loop_run(loop);
  // When the timeout has fired, G_SOURCE_REMOVE has already destroyed the source and this call has
  // no effect; when the name came first, it cancels the timer. The unref drops the reference held
  // here in both cases.
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_bus_unwatch_name(watch);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return seen;
}

// As a global test environment it starts the daemons once, before the first test, and stops them
// after the last. The tests reach its results through the static members; a non-empty skip_reason
// means that setup gave up and each test of the fixture skips itself.
class SessionKeyring : public ::testing::Environment {
 public:
  static inline std::string skip_reason;
  static inline std::unique_ptr<vornic::testing::TempDir> dir;
  // Kept for the tests that freeze the daemon with SIGSTOP and wake it with SIGCONT.
  static inline pid_t keyring_pid = -1;

  void SetUp() override {
    dir = std::make_unique<vornic::testing::TempDir>();
    fs::create_directories(*dir / "runtime");
    // A runtime directory must be open to its owner alone, whatever the umask made of it.
    fs::permissions(*dir / "runtime", fs::perms::owner_all);
    // Everything the daemons keep goes into the private directory.
    ::setenv("HOME", dir->path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (*dir / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (*dir / "runtime").c_str(), 1);
    const std::string address = "unix:path=" + (*dir / "runtime/bus").string();
    // The bus writes its address to descriptor 1, the pipe made here, once it is listening.
    // Reading that line is therefore also the wait for the bus to be ready.
    auto bus =
        spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address, "--print-address=1"}, false, true);
    if (!bus) return skip("dbus-daemon cannot be started");
    // Stored before the next check, so that TearDown stops the bus even when setup gives up from
    // here on. The keyring below is handled the same way.
    bus_ = *bus;
    auto printed = read_line(bus_.out, 10000);
    if (!printed) return skip("dbus-daemon did not start a session bus");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", printed->c_str(), 1);
    // With --unlock the daemon reads the keyring's password from stdin up to end of file, so the
    // pipe has to be closed after the write. That creates and unlocks the keyring without a
    // prompt.
    auto keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, true, false);
    if (!keyring) return skip("gnome-keyring-daemon cannot be started");
    keyring_ = *keyring;
    keyring_pid = keyring_.pid;
    const std::string password = "test-keyring-password";
    if (::write(keyring_.in, password.data(), password.size()) != static_cast<ssize_t>(password.size()))
      return skip("gnome-keyring-daemon did not take its password");
    ::close(keyring_.in);
    // Forgotten once closed, or stop() would close the same number again, which may belong to
    // another file by then.
    keyring_.in = -1;
    if (!wait_for_bus_name("org.freedesktop.secrets", 15000)) return skip("the keyring daemon did not come up");
  }

  void TearDown() override {
    // The keyring goes before the bus it is connected to, and the directory last, since both
    // daemons keep files in it.
    stop(keyring_);
    stop(bus_);
    dir.reset();
  }

 private:
  void skip(const char* why) { skip_reason = why; }
  Child bus_;
  Child keyring_;
};

// GoogleTest takes ownership of the object and deletes it. The initializer runs before main, so
// the environment is registered before any test runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SessionKeyring);

class SecretServiceCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SessionKeyring::skip_reason.empty())
      GTEST_SKIP() << "no Secret Service for this test: " << SessionKeyring::skip_reason;
  }
  ErrorCode write(std::u16string_view target, const std::vector<std::uint8_t>& blob) {
    CredentialToWrite c;
    c.target_name = target;
    c.blob = blob;
    return store.write_credential(c, 0);
  }
  // Any failure gives nothing, while an empty blob gives an empty vector, so the two stay
  // distinguishable. The bytes are copied out before `owned` hands the credential back to the
  // store.
  std::optional<std::vector<std::uint8_t>> read(std::u16string_view target) {
    Credential* c = nullptr;
    if (store.read_credential(target, CredentialType::Generic, 0, &c) != ce::kSuccess) return std::nullopt;
    CredentialPtr owned(c, CredentialFree{&store});
    EXPECT_EQ(c->target_name, target);
    // The pointer is null exactly when the size is 0; the copy below then yields an empty vector.
    EXPECT_EQ(c->blob == nullptr, c->blob_size == 0);
    return std::vector<std::uint8_t>(c->blob, c->blob + c->blob_size);
  }
  SecretServiceCredentials store{"dev.quorvanel.test.Credential"};
};

// Low byte first: U+1F511 is the pair D83D DD11 and becomes 3D D8 11 DD.
std::vector<std::uint8_t> utf16le(std::u16string_view s) {
  std::vector<std::uint8_t> out;
  for (char16_t c : s) out.insert(out.end(), {std::uint8_t(c & 0xFF), std::uint8_t(c >> 8)});
  return out;
}

TEST_F(SecretServiceCredentialsTest, BlobsRoundTripExactlyAndReplaceEachOther) {
  const std::vector<std::vector<std::uint8_t>> blobs = {
      utf16le(u"token-\U0001F511-end"),  // a surrogate pair
      {0x41, 0x00, 0x42},                // odd size, as another program might write
      {0x00, 0xD8},                      // a lone surrogate
      std::vector<std::uint8_t>(kMaxCredentialBlobSize, 0x7A),
  };
  // Each round writes to the same target, so a read that matches proves the earlier blob was
  // replaced. The last one has exactly the largest size allowed.
  for (const auto& blob : blobs) {
    ASSERT_EQ(write(u"Quorvanel", blob), ce::kSuccess) << store.last_service_error();
    EXPECT_EQ(read(u"Quorvanel"), blob);
  }
  // Another target is another item.
  ASSERT_EQ(write(u"Other", {1, 2}), ce::kSuccess);
  EXPECT_EQ(read(u"Quorvanel"), blobs.back());
  EXPECT_EQ(store.delete_credential(u"Other", CredentialType::Generic, 0), ce::kSuccess);
}

TEST_F(SecretServiceCredentialsTest, EmptyBlobNotFoundAndDelete) {
  ASSERT_EQ(write(u"Quorvanel", {}), ce::kSuccess);
  auto empty = read(u"Quorvanel");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(store.delete_credential(u"Quorvanel", CredentialType::Generic, 0), ce::kSuccess);
  // Starts as a non-null value, so the check for null below proves that a failed read clears the
  // pointer.
  Credential* c = reinterpret_cast<Credential*>(1);
  EXPECT_EQ(store.read_credential(u"Quorvanel", CredentialType::Generic, 0, &c), ce::kNotFound);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(last_error(), ce::kNotFound);
  EXPECT_EQ(store.delete_credential(u"Quorvanel", CredentialType::Generic, 0), ce::kNotFound);
}

TEST_F(SecretServiceCredentialsTest, RefusedArgumentsLeaveTheStoredBlob) {
  ASSERT_EQ(write(u"Quorvanel", {9}), ce::kSuccess);
  // One byte over the limit. The three refusals here must all leave the {9} written above in
  // place.
  EXPECT_EQ(write(u"Quorvanel", std::vector<std::uint8_t>(kMaxCredentialBlobSize + 1, 1)), ce::kInvalidParameter);
  EXPECT_EQ(write(u"", {1}), ce::kInvalidParameter);
  CredentialToWrite c;
  c.target_name = u"Quorvanel";
  EXPECT_EQ(store.write_credential(c, 1), ce::kInvalidFlags);
  EXPECT_EQ(read(u"Quorvanel"), std::vector<std::uint8_t>{9});
}

TEST_F(SecretServiceCredentialsTest, AServiceThatNeverAnswersFailsAtTheTimeLimitSayingSo) {
  // A stopped daemon keeps its name on the bus and answers nothing, like one waiting for
  // an unlock prompt that nobody answers.
  SecretServiceCredentials bounded{"dev.quorvanel.test.Credential", std::chrono::milliseconds(300)};
  ASSERT_EQ(write(u"Quorvanel", {5}), ce::kSuccess);  // the service is up and known
  // SIGSTOP cannot be caught or ignored, so the daemon is frozen whatever it is doing.
  ASSERT_EQ(::kill(SessionKeyring::keyring_pid, SIGSTOP), 0);
  Credential* c = nullptr;
  const ErrorCode looked_up = bounded.read_credential(u"Quorvanel", CredentialType::Generic, 0, &c);
  // Fetched at once, before another call can replace it. The results are only compared after
  // SIGCONT, so a failed check cannot leave the daemon frozen for later tests.
  const ErrorCode failed_with = last_error();
  const std::string detail = bounded.failure_detail();
  // (Only a read: a write or delete the daemon finds queued would still be carried out.)
  ASSERT_EQ(::kill(SessionKeyring::keyring_pid, SIGCONT), 0);
  EXPECT_EQ(looked_up, ce::kTimeout);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(failed_with, ce::kTimeout);
  // The 300 ms limit given above appears in the message as 0.3 s.
  EXPECT_EQ(detail, "the Secret Service did not answer within 0.3 s (a locked keyring waiting for its unlock prompt?)");
  // The service answers again, and the stored blob was not touched.
  EXPECT_EQ(read(u"Quorvanel"), std::vector<std::uint8_t>{5});
}

TEST_F(SecretServiceCredentialsTest, ASilentServiceIsNamedInTheDesktopsWordsNotTheWindowsCall) {
  SecretServiceCredentials bounded{"dev.quorvanel.test.Credential", std::chrono::milliseconds(300)};
  testing::TempDir dir;
  FallbackCredentials store{bounded, dir / "credentials"};
  Credentials& before = credentials();
  // This backend is process-wide, and `store` lives on this test's stack. The previous one is put
  // back before the first assertion that could return early.
  set_credentials(&store);
  ASSERT_EQ(::kill(SessionKeyring::keyring_pid, SIGSTOP), 0);
  const auto read = core::read_auth_token(core::kCredentialTarget);
  ASSERT_EQ(::kill(SessionKeyring::keyring_pid, SIGCONT), 0);
  set_credentials(&before);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().chain(),
            "Reading the sign-in token from the Secret Service failed: the Secret Service did not answer within 0.3 s "
            "(a locked keyring waiting for its unlock prompt?)");
}

TEST_F(SecretServiceCredentialsTest, TheSecretIsInNoFileInPlainText) {
  const std::string token = "plain-token-4b1d";
  std::vector<std::uint8_t> blob(token.begin(), token.end());
  ASSERT_EQ(write(u"Quorvanel", blob), ce::kSuccess);
  // HOME and the data folder point into this directory, so the walk covers the keyring's own
  // files. They are read as binary, and the search also works across NUL bytes.
  for (const auto& entry : fs::recursive_directory_iterator(SessionKeyring::dir->path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str().find(token), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace vornic::platform::linux
