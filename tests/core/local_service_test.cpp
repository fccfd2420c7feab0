/*
 * Checks the guard that keeps the program from talking to a local port held by another user of the
 * machine. An address is parsed into host and port, a loopback host is turned into the addresses
 * it can reach, and listener tables in the kernel's text form are searched for the uids listening
 * there. Most tests feed fixed tables with made-up uids; the last one forks real listeners and
 * goes through check_local_service end to end. Tests that use the fixed tables depend on the
 * machine's byte order and fail outright on a big-endian one.
 */
#include "core/local_service.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vornic::core {
namespace {

// A few lines as the kernel prints them (x86: each word's value in the kernel's byte order).
// 127.0.0.1:8787 listened on by uid 1000; 0.0.0.0:9000 by uid 1001; a connection (state 01)
// on 8787 by uid 1001; 127.0.0.2:8788 by uid 1001.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:2253 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1001 1 0\n"
    "   1: 00000000:2328 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1002 1 0\n"
    "   2: 0100007F:2253 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1001        0 1003 1 0\n"
    "   3: 0200007F:2254 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1004 1 0\n"
    "   4: garbage\n";
// [::]:9001 by uid 1002; [::1]:8789 by uid 1000; [::ffff:127.0.0.1]:8790 by uid 1003.
constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue "
    "tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:2329 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1002        0 2001 1 0\n"
    "   1: 00000000000000000000000001000000:2255 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1000        0 2002 1 0\n"
    "   2: 0000000000000000FFFF00000100007F:2256 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000  1003        0 2003 1 0\n";

bool little_endian() {
  const std::uint16_t one = 1;
  return *reinterpret_cast<const std::uint8_t*>(&one) == 1;
}

TEST(LocalService, AddressesAreReadWithTheirSchemesPort) {
  // An empty want means the address must be refused. Without a port the scheme supplies it, 80 for
  // http and 443 for https; hosts come back in lower case, without brackets or a trailing dot.
  // Port 65536 is one more than 16 bits hold, and would become 0 if it were merely cut down.
  const struct {
    const char* url;
    std::optional<std::pair<std::string, std::uint16_t>> want;
  } cases[] = {
      {"http://127.0.0.1:8787", std::pair<std::string, std::uint16_t>{"127.0.0.1", 8787}},
      {"HTTP://LocalHost:8787/me?x=1", std::pair<std::string, std::uint16_t>{"localhost", 8787}},
      {"http://localhost./", std::pair<std::string, std::uint16_t>{"localhost", 80}},
      {"https://api.quorvanel.example", std::pair<std::string, std::uint16_t>{"api.quorvanel.example", 443}},
      {"http://[::1]:9000/x", std::pair<std::string, std::uint16_t>{"::1", 9000}},
      {"ftp://127.0.0.1", std::nullopt},
      {"http://:80", std::nullopt},
      {"http://127.0.0.1:0", std::nullopt},
      {"http://127.0.0.1:65536", std::nullopt},
      {"http://127.0.0.1:80x", std::nullopt},
      {"http://evil@127.0.0.1:8787", std::nullopt},
      {"http://[::1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_service_url(c.url);
    // Must stop the test on a mismatch, since the block below reads both optionals.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.url;
    if (got) {
      EXPECT_EQ(got->host, c.want->first) << c.url;
      EXPECT_EQ(got->port, c.want->second) << c.url;
    }
  }
}

TEST(LocalService, OnlyLoopbackHostsAreChecked) {
  EXPECT_EQ(loopback_addresses("localhost").size(), 2u);
  EXPECT_EQ(loopback_addresses("127.0.0.1").size(), 1u);
  EXPECT_EQ(loopback_addresses("127.1.2.3").size(), 1u);
  EXPECT_EQ(loopback_addresses("::1").size(), 1u);
  EXPECT_EQ(loopback_addresses("::ffff:127.0.0.1").size(), 1u);
  for (const char* remote : {"api.quorvanel.example", "10.0.0.1", "::2", "128.0.0.1", "127.0.0.1.example"})
    EXPECT_TRUE(loopback_addresses(remote).empty()) << remote;
}

TEST(LocalService, ListenersAreThoseThatCouldTakeTheConnection) {
  if (!little_endian()) GTEST_FAIL() << "the fed tables are written for a little-endian kernel";
  const auto v4 = loopback_addresses("127.0.0.1");
  const auto local = loopback_addresses("localhost");
  using U = std::vector<std::uint32_t>;
  // Ports in the tables are hexadecimal: 2329 is 9001, so an IPv4 target on 9001 matches the
  // all-zero IPv6 row and yields uid 1002. Only rows in state 0A count as listeners, which keeps
  // uid 1001 out of the first case.
  const struct {
    const char* name;
    bool ipv6;
    std::vector<IpAddress> targets;
    std::uint16_t port;
    U owners;
  } cases[] = {
      {"exact address", false, v4, 8787, U{1000}},  // the connection on 8787 is no listener
      {"IPv4 wildcard", false, v4, 9000, U{1001}},
      {"another loopback address", false, v4, 8788, U{}},
      {"that address itself", false, loopback_addresses("127.0.0.2"), 8788, U{1001}},
      {"nobody on the port", false, v4, 8000, U{}},
      {"IPv6 wildcard takes IPv4 too", true, v4, 9001, U{1002}},
      {"::1 is not 127.0.0.1", true, v4, 8789, U{}},
      {"localhost reaches ::1", true, local, 8789, U{1000}},
      {"IPv4-mapped 127.0.0.1", true, v4, 8790, U{1003}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(listener_owners(c.ipv6 ? kTcp6 : kTcp, c.ipv6, c.targets, c.port).uids, c.owners) << c.name;
}

TEST(LocalService, AServiceOfAnotherUserIsRefusedByName) {
  if (!little_endian()) GTEST_FAIL() << "the fed tables are written for a little-endian kernel";
  const ServiceEndpoint ours{"127.0.0.1", 8787};
  EXPECT_TRUE(check_listeners(kTcp, kTcp6, ours, loopback_addresses("127.0.0.1"), 1000));
  // Same tables and endpoint as the call before; only the caller's uid, the last argument,
  // differs. The listener's owner, 1000, is the uid named in the message.
  const auto refused = check_listeners(kTcp, kTcp6, ours, loopback_addresses("127.0.0.1"), 1001);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The service at 127.0.0.1:8787 belongs to another user of this computer (uid 1000); Quorvanel does not "
            "connect to it or send it your sign-in");
  // Ours on 127.0.0.1 but another user's on the IPv6 wildcard: either could answer.
  const ServiceEndpoint both{"localhost", 9001};
  EXPECT_FALSE(check_listeners(kTcp, kTcp6, both, loopback_addresses("localhost"), 1000));
  // Nobody listening: nothing is sent anywhere, so nothing to refuse.
  EXPECT_TRUE(check_listeners(kTcp, kTcp6, {"127.0.0.1", 8000}, loopback_addresses("127.0.0.1"), 1000));
  // Empty texts, without even a header line, count as no listeners.
  EXPECT_TRUE(check_listeners("", "", ours, loopback_addresses("127.0.0.1"), 1000));
}

// A real listener on a free loopback port, run by `uid` (when not ours, in a child that
// drops to it); it stays until the object goes.
class Listener {
 public:
  // Two pipes join parent and child: ready brings the port back once the child listens, and hold_
  // keeps the child alive until the destructor closes its write end. A failure on the way leaves
  // port_ at 0, so callers must check port() before use.
  explicit Listener(std::uint32_t uid) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(hold_) != 0) return;
    pid_ = ::fork();
    // The child has to drop its own copy of the write end of hold_, or its read further down would
    // never meet end-of-file.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold_[1]);
      // Groups go first, then the group id, then the user id: once the uid is given up, the
      // process may no longer change the others.
      if (uid != ::getuid() &&
          (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
        ::_exit(2);
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      // The port stays 0, so bind picks a free one and getsockname tells which.
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof at;
      // Listening comes before the port is reported, so the parent never learns a port that is not
      // yet in the kernel's table as a listener.
      if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), len) != 0 || ::listen(fd, 1) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
        ::_exit(3);
      const std::uint16_t port = ntohs(at.sin_port);
      (void)!::write(ready[1], &port, sizeof port);
      char c;
      (void)!::read(hold_[0], &c, 1);  // until the test closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold_[0]);
    // Returns 0 bytes when the child exits early or the fork failed, because the parent has closed
    // its own write end by then.
    if (::read(ready[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(ready[0]);
  }
  ~Listener() {
    ::close(hold_[1]);
    // The write end must be closed before this wait, otherwise both processes would wait for each
    // other. The check on pid_ matters because waitpid with -1 would wait for some other child.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int hold_[2] = {-1, -1};
  std::uint16_t port_ = 0;
};

TEST(LocalService, TheKernelsTablesTellOursFromAnotherUsers) {
  Listener mine(::getuid());
  ASSERT_NE(mine.port(), 0) << "no listener of our own could be started";
  for (const char* host : {"127.0.0.1", "localhost"}) {
    const auto checked = check_local_service(fmt::format("http://{}:{}/me", host, mine.port()));
    EXPECT_TRUE(checked) << host << ": " << checked.error();
  }
  // A remote host passes without a look at the tables, whereas text that is no address is refused.
  EXPECT_TRUE(check_local_service("https://api.quorvanel.example"));
  EXPECT_FALSE(check_local_service("not an address"));

  // Another account on this machine: only root can be one here.
  if (::geteuid() != 0) return;
  constexpr std::uint32_t kNobody = 65534;
  // Goes out of scope before mine, and has to: its child inherited a copy of the write end that
  // holds mine's child, so that one sees end-of-file only after this one has exited.
  Listener theirs(kNobody);
  ASSERT_NE(theirs.port(), 0) << "no listener could be started as uid 65534";
  const auto refused = check_local_service(fmt::format("http://127.0.0.1:{}", theirs.port()));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(fmt::format("127.0.0.1:{} belongs to another user", theirs.port())), std::string::npos)
      << refused.error();
}

}  // namespace
}  // namespace vornic::core
