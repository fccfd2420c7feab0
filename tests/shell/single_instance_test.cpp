#include "shell/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform_linux/temp_dir.h"

namespace vornic::shell {
namespace {

using namespace std::chrono_literals;
using Outcome = SingleInstance::Outcome;

// The handovers a primary took, waited for as they come.
class Taken {
 public:
  std::function<void(Handover)> sink() {
    return [this](Handover h) {
      std::lock_guard lock(mutex_);
      got_.push_back(std::move(h));
      cv_.notify_all();
    };
  }
  std::optional<Handover> next(std::chrono::milliseconds wait = 20s) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, wait, [&] { return !got_.empty(); })) return std::nullopt;
    Handover h = std::move(got_.front());
    got_.pop_front();
    return h;
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return got_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Handover> got_;
};

// A client connected to the primary's socket in `dir` that sends nothing unless told.
class RawClient {
 public:
  explicit RawClient(const std::filesystem::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket.string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Sends `text` and closes the sending side (on another thread: the primary may stop
  // reading before all of it went).
  void send_all(std::string text) {
    writer_ = std::async(std::launch::async, [fd = fd_, text = std::move(text)] {
      std::size_t done = 0;
      while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
    });
  }
  // What the primary answered before it closed the connection (nothing if not closed in 20 s).
  std::optional<std::string> answer() {
    std::string out;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) return std::nullopt;
      char buf[64];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    if (writer_.valid()) writer_.get();
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::future<void> writer_;
};

// A name in the abstract namespace no other run of this test uses.
std::string unique_identifier(const char* what) { return "dev.test.app." + std::to_string(::getpid()) + "." + what; }

// Where a slot lives: a folder, or (none) the abstract namespace.
struct Place {
  const char* name;
  bool folder;
};
constexpr Place kPlaces[] = {{"folder", true}, {"abstract", false}};

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
  for (const Place& place : kPlaces) {
    vornic::testing::TempDir tmp;
    const auto dir = place.folder ? std::optional(tmp.path()) : std::nullopt;
    const std::string id = unique_identifier("handover");
    SingleInstance first;
    auto claimed = first.claim(dir, id, {});
    ASSERT_TRUE(claimed) << place.name << ": " << claimed.error();
    EXPECT_EQ(*claimed, Outcome::Primary) << place.name;
    Taken taken;
    first.listen(taken.sink());

    const Handover mine{{"quorvanel", "--flag", "ünïcode"}, "/some/where"};
    SingleInstance second;
    auto outcome = second.claim(dir, id, mine);
    ASSERT_TRUE(outcome) << place.name << ": " << outcome.error();
    EXPECT_EQ(*outcome, Outcome::HandedOver) << place.name;
    EXPECT_FALSE(second.primary()) << place.name;
    EXPECT_EQ(taken.next(), mine) << place.name;
  }
}

TEST(SingleInstance, TheSlotFreesWhenTheHolderGoes) {
  for (const Place& place : kPlaces) {
    vornic::testing::TempDir tmp;
    const auto dir = place.folder ? std::optional(tmp.path()) : std::nullopt;
    const std::string id = unique_identifier("frees");
    SingleInstance first;
    ASSERT_EQ(*first.claim(dir, id, {}), Outcome::Primary) << place.name;
    first.listen([](Handover) {});
    first.release();
    SingleInstance next;
    EXPECT_EQ(*next.claim(dir, id, {}), Outcome::Primary) << place.name;
  }
  // A socket file left behind (a crash) does not stop the next start.
  vornic::testing::TempDir tmp;
  std::FILE* f = std::fopen((tmp / "dev.test.app.sock").c_str(), "w");
  std::fclose(f);
  SingleInstance again;
  EXPECT_EQ(*again.claim(tmp.path(), "dev.test.app", {}), Outcome::Primary);
}

TEST(SingleInstance, AHolderThatNeverAnswersIsAnErrorNotAHang) {
  for (const Place& place : kPlaces) {
    vornic::testing::TempDir tmp;
    const auto dir = place.folder ? std::optional(tmp.path()) : std::nullopt;
    const std::string id = unique_identifier("silent-holder");
    SingleInstance first;
    ASSERT_EQ(*first.claim(dir, id, {}), Outcome::Primary) << place.name;  // and never listens
    SingleInstance second;
    auto r = second.claim(dir, id, {{"x"}, "/"}, 200ms);
    EXPECT_FALSE(r) << place.name;
    EXPECT_TRUE(second.holder_found()) << place.name;
  }
}

TEST(SingleInstance, AnUnusableFolderIsNotMistakenForAnotherInstance) {
  vornic::testing::TempDir dir;
  SingleInstance s;
  auto missing = s.claim(dir / "missing", "dev.test.app", {});
  EXPECT_FALSE(missing);
  EXPECT_FALSE(s.holder_found());
  auto too_long = s.claim(dir.path(), std::string(200, 'x'), {});
  EXPECT_FALSE(too_long);
  EXPECT_FALSE(s.holder_found());
}

// Connections that say nothing are read beside the others, never one after another: with
// an hour's read limit, a serial reader would keep the real start waiting for ever.
TEST(SingleInstance, SilentConnectionsHoldUpNoOtherStart) {
  vornic::testing::TempDir dir;
  SingleInstance first;
  ASSERT_EQ(*first.claim(dir.path(), "dev.test.app", {}), Outcome::Primary);
  Taken taken;
  first.listen(taken.sink(), std::chrono::hours(1));
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(std::make_unique<RawClient>(dir / "dev.test.app.sock"));
    ASSERT_TRUE(silent.back()->connected());
  }
  const Handover mine{{"quorvanel"}, "/"};
  SingleInstance second;
  auto outcome = second.claim(dir.path(), "dev.test.app", mine, 20s);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, Outcome::HandedOver);
  EXPECT_EQ(taken.next(), mine);
}

TEST(SingleInstance, AConnectionStillOpenAfterTheReadLimitIsDroppedUnanswered) {
  vornic::testing::TempDir dir;
  SingleInstance first;
  ASSERT_EQ(*first.claim(dir.path(), "dev.test.app", {}), Outcome::Primary);
  Taken taken;
  first.listen(taken.sink(), 50ms);
  RawClient slow(dir / "dev.test.app.sock");
  ASSERT_TRUE(slow.connected());
  EXPECT_EQ(slow.answer(), "");  // closed by the primary, with no "ok"
  EXPECT_EQ(taken.count(), 0u);
}

TEST(SingleInstance, GarbageAndOversizedMessagesAreDroppedUnanswered) {
  vornic::testing::TempDir dir;
  SingleInstance first;
  ASSERT_EQ(*first.claim(dir.path(), "dev.test.app", {}), Outcome::Primary);
  Taken taken;
  first.listen(taken.sink());
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"not JSON", "not json"},
      {"an argument that is no text", R"({"args":[1],"cwd":"/"})"},
      {"nested", R"({"args":[["a"]],"cwd":"/"})"},
      {"over the size limit", std::string(SingleInstance::kMaxMessage + 10, ' ')},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    RawClient client(dir / "dev.test.app.sock");
    ASSERT_TRUE(client.connected()) << c.name;
    client.send_all(c.text);
    EXPECT_EQ(client.answer(), "") << c.name;
  }
  // Each was closed before this one was sent: had any been taken, it would come first.
  RawClient good(dir / "dev.test.app.sock");
  good.send_all(R"({"args":[],"cwd":"/"})");
  EXPECT_EQ(good.answer(), "ok");
  EXPECT_EQ(taken.next(), (Handover{{}, "/"}));
  EXPECT_EQ(taken.count(), 0u);
}

// The runtime folder is taken only when no other user can reach into it; else the slot
// goes to the abstract namespace, which nobody can pre-create on disk.
TEST(SingleInstance, TheRuntimeFolderIsTakenOnlyWhenPrivate) {
  vornic::testing::TempDir tmp;
  const std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  const bool had = std::getenv("XDG_RUNTIME_DIR") != nullptr;
  const auto make = [&](const char* name, mode_t mode) {
    const auto p = tmp / name;
    ::mkdir(p.c_str(), 0700);
    ::chmod(p.c_str(), mode);
    return p.string();
  };
  ::chmod(tmp.path().c_str(), 0700);
  std::FILE* f = std::fopen((tmp / "file").c_str(), "w");
  std::fclose(f);
  const std::string other_user = make("other", 0700);
  const bool as_root = ::geteuid() == 0;
  if (as_root) (void)::chown(other_user.c_str(), 65534, 65534);
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"relative", "run/user", false},
      {"missing", (tmp / "missing").string(), false},
      {"a file", (tmp / "file").string(), false},
      {"open to the group", make("group", 0750), false},
      {"open to everyone", make("everyone", 0777), false},
      {"private", make("private", 0700), true},
  };
  for (const Case& c : cases) {
    if (c.value)
      ::setenv("XDG_RUNTIME_DIR", c.value->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    auto dir = runtime_directory();
    EXPECT_EQ(bool(dir), c.taken) << c.name << (dir ? "" : ": " + dir.error());
    if (dir) {
      EXPECT_EQ(dir->string(), *c.value) << c.name;
    }
  }
  if (as_root) {
    ::setenv("XDG_RUNTIME_DIR", other_user.c_str(), 1);
    auto dir = runtime_directory();
    EXPECT_FALSE(dir) << "another user's folder";
    if (!dir) {
      EXPECT_NE(dir.error().find("belongs to another user"), std::string::npos) << dir.error();
    }
  }
  if (had)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace vornic::shell
