#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/outside_json.h"

namespace vornic::shell::gtk {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

bool fill_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads until the peer closes its side, `limit` bytes, or `deadline`.
std::optional<std::string> read_all(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string out;
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Result<fs::path> runtime_directory() {
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v != nullptr && v[0] == '/') {
    std::error_code ec;
    if (fs::is_directory(v, ec)) return fs::path(v);
  }
  fs::path dir = fs::temp_directory_path() / fmt::format("quorvanel-{}", ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error("cannot create " + dir.string()));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return err(fmt::format("{} is not a private folder of this user", dir.string()));
  return dir;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

std::string SingleInstance::encode(const Handover& h) { return nlohmann::json{{"args", h.args}, {"cwd", h.cwd}}.dump(); }

std::optional<Handover> SingleInstance::decode(std::string_view text) {
  // Arguments are a flat list of texts: nothing nests deeper than two levels.
  auto parsed = parse_outside_json(text, kMaxMessage, 2);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  nlohmann::json& j = *parsed;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) return std::nullopt;
  Handover h;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

Result<SingleInstance::Outcome> SingleInstance::claim(const fs::path& dir, const std::string& identifier,
                                                      const Handover& mine, std::chrono::milliseconds wait) {
  release();
  holder_found_ = false;
  const fs::path lock_path = dir / (identifier + ".lock");
  socket_path_ = dir / (identifier + ".sock");
  sockaddr_un addr{};
  if (!fill_address(socket_path_, addr)) return err(fmt::format("the socket path {} is too long", socket_path_.string()));

  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return err(os_error("cannot open " + lock_path.string()));
  if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    // The slot is ours; a socket file left by an instance that crashed is stale.
    ::unlink(socket_path_.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      ::close(lock);
      return err(os_error("cannot create a socket"));
    }
    const mode_t old_mask = ::umask(077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old_mask);
    if (bound != 0 || ::listen(fd, 8) != 0) {
      std::string why = os_error("cannot listen on " + socket_path_.string());
      ::close(fd);
      ::close(lock);
      return err(why);
    }
    lock_fd_ = lock;
    listen_fd_ = fd;
    return Outcome::Primary;
  }
  ::close(lock);
  if (errno != EWOULDBLOCK) return err(os_error("cannot lock " + lock_path.string()));

  // Another instance holds the slot; it may still be on its way to listening.
  holder_found_ = true;
  const auto deadline = Clock::now() + wait;
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(os_error("cannot create a socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool sent = write_all(fd, encode(mine)) && ::shutdown(fd, SHUT_WR) == 0;
      auto answer = sent ? read_all(fd, 16, deadline) : std::nullopt;
      ::close(fd);
      if (answer && *answer == "ok") return Outcome::HandedOver;
      return err("the running instance did not take the handover");
    }
    ::close(fd);
    if (Clock::now() >= deadline) return err("the running instance does not listen");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<Handover> SingleInstance::accept_one() {
  if (listen_fd_ < 0) return std::nullopt;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<Handover> out;
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid()) {
    auto text = read_all(fd, kMaxMessage, Clock::now() + std::chrono::seconds(1));
    if (text) out = decode(*text);
    if (out) write_all(fd, "ok");
  }
  ::close(fd);
  return out;
}

}  // namespace vornic::shell::gtk
