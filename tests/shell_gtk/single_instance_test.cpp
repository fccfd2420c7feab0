#include "shell/gtk/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include <gtest/gtest.h>

#include "platform_linux/temp_dir.h"

namespace vornic::shell::gtk {
namespace {

using Outcome = SingleInstance::Outcome;

// Waits (bounded) until the primary's socket has a connection, then takes it.
std::optional<Handover> take(SingleInstance& primary) {
  pollfd p{primary.listen_fd(), POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return std::nullopt;
  return primary.accept_one();
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst) {
  vornic::testing::TempDir dir;
  SingleInstance first;
  auto claimed = first.claim(dir.path(), "dev.test.app", {});
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(*claimed, Outcome::Primary);
  ASSERT_GE(first.listen_fd(), 0);

  const Handover mine{{"quorvanel", "--flag", "ünïcode"}, "/some/where"};
  auto second = std::async(std::launch::async, [&] {
    SingleInstance s;
    return s.claim(dir.path(), "dev.test.app", mine);
  });
  EXPECT_EQ(take(first), mine);
  auto outcome = second.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, Outcome::HandedOver);
}

TEST(SingleInstance, TheSlotFreesWhenTheHolderGoes) {
  vornic::testing::TempDir dir;
  {
    SingleInstance first;
    ASSERT_EQ(*first.claim(dir.path(), "dev.test.app", {}), Outcome::Primary);
    first.release();
    SingleInstance next;
    EXPECT_EQ(*next.claim(dir.path(), "dev.test.app", {}), Outcome::Primary);
  }
  // A socket file left behind (a crash) does not stop the next start.
  {
    FILE* f = std::fopen((dir.path() / "dev.test.app.sock").c_str(), "w");
    std::fclose(f);
  }
  SingleInstance again;
  EXPECT_EQ(*again.claim(dir.path(), "dev.test.app", {}), Outcome::Primary);
}

TEST(SingleInstance, AHolderThatNeverAnswersIsAnErrorNotAHang) {
  vornic::testing::TempDir dir;
  SingleInstance first;
  ASSERT_EQ(*first.claim(dir.path(), "dev.test.app", {}), Outcome::Primary);
  SingleInstance second;
  auto r = second.claim(dir.path(), "dev.test.app", {{"x"}, "/"}, std::chrono::milliseconds(200));
  EXPECT_FALSE(r);
  EXPECT_TRUE(second.holder_found());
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

TEST(SingleInstance, GarbageAndOversizedMessagesAreDropped) {
  vornic::testing::TempDir dir;
  SingleInstance first;
  ASSERT_EQ(*first.claim(dir.path(), "dev.test.app", {}), Outcome::Primary);
  auto send_raw = [&](const std::string& text) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (dir.path() / "dev.test.app.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto writer = std::async(std::launch::async, [fd, text] {
      std::size_t done = 0;
      while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
    });
    auto got = take(first);
    writer.get();
    ::close(fd);
    return got;
  };
  EXPECT_FALSE(send_raw("not json"));
  EXPECT_FALSE(send_raw(R"({"args":[1],"cwd":"/"})"));
  EXPECT_FALSE(send_raw(std::string(SingleInstance::kMaxMessage + 10, ' ')));
  EXPECT_EQ(send_raw(R"({"args":[],"cwd":"/"})"), (Handover{{}, "/"}));
}

}  // namespace
}  // namespace vornic::shell::gtk
