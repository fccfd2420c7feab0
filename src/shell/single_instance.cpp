#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/outside_json.h"

namespace vornic::shell {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// A path in a folder, or (no folder) a name in the abstract namespace, which starts with a
// zero byte and is as long as the length given says.
bool fill_address(const std::optional<fs::path>& dir, const std::string& identifier, sockaddr_un& addr,
                  socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string name =
      dir ? (*dir / (identifier + ".sock")).string() : fmt::format("{}{}.{}.sock", '\0', identifier, ::getuid());
  if (name.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (dir ? 1 : 0));
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// Reads until the peer closes its side, `limit` bytes, or `deadline` (the later start only).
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

bool same_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
}

// One connection being read by the primary.
struct Pending {
  int fd = -1;
  std::string text;
  Clock::time_point deadline;
};

}  // namespace

Result<fs::path> runtime_directory() {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (v == nullptr || v[0] == '\0') return err("XDG_RUNTIME_DIR is not set");
  if (v[0] != '/') return err(fmt::format("XDG_RUNTIME_DIR ({}) is not an absolute path", v));
  struct stat st{};
  if (::stat(v, &st) != 0) return err(os_error(fmt::format("XDG_RUNTIME_DIR ({})", v)));
  if (!S_ISDIR(st.st_mode)) return err(fmt::format("XDG_RUNTIME_DIR ({}) is not a folder", v));
  if (st.st_uid != ::getuid()) return err(fmt::format("XDG_RUNTIME_DIR ({}) belongs to another user", v));
  if ((st.st_mode & 077) != 0)
    return err(fmt::format("XDG_RUNTIME_DIR ({}) is open to other users (mode {:o})", v, st.st_mode & 0777));
  return fs::path(v);
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::stop_listening() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    reader_.join();
  }
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

void SingleInstance::release() {
  stop_listening();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

std::string SingleInstance::encode(const Handover& h) {
  return nlohmann::json{{"args", h.args}, {"cwd", h.cwd}}.dump();
}

std::optional<Handover> SingleInstance::decode(std::string_view text) {
  // Arguments are a flat list of texts: nothing nests deeper than two levels.
  auto parsed = parse_outside_json(text, kMaxMessage, 2);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  nlohmann::json& j = *parsed;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) return std::nullopt;
  Handover h;
  for (auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(std::move(a.get_ref<std::string&>()));
  }
  h.cwd = std::move(cwd->get_ref<std::string&>());
  return h;
}

Result<SingleInstance::Outcome> SingleInstance::claim(const std::optional<fs::path>& dir, const std::string& identifier,
                                                      const Handover& mine, std::chrono::milliseconds wait) {
  release();
  holder_found_ = false;
  socket_path_.clear();
  sockaddr_un addr{};
  socklen_t addr_len = 0;
  if (!fill_address(dir, identifier, addr, addr_len))
    return err(fmt::format("the socket name for {} is too long", identifier));
  const auto deadline = Clock::now() + wait;

  auto listen_here = [&]() -> Result<bool> {  // false: the name is taken
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return err(os_error("cannot create a socket"));
    const mode_t old_mask = ::umask(077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), addr_len);
    ::umask(old_mask);
    if (bound != 0 && errno == EADDRINUSE && !dir) {
      ::close(fd);
      return false;
    }
    if (bound != 0 || ::listen(fd, 16) != 0) {
      std::string why = os_error(dir ? "cannot listen on " + socket_path_.string() : "cannot listen");
      ::close(fd);
      return err(why);
    }
    listen_fd_ = fd;
    return true;
  };

  if (dir) {
    const fs::path lock_path = *dir / (identifier + ".lock");
    socket_path_ = *dir / (identifier + ".sock");
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return err(os_error("cannot open " + lock_path.string()));
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      // The slot is ours; a socket file left by an instance that crashed is stale.
      ::unlink(socket_path_.c_str());
      auto listening = listen_here();
      if (!listening) {
        ::close(lock);
        return err(listening.error());
      }
      lock_fd_ = lock;
      return Outcome::Primary;
    }
    ::close(lock);
    if (errno != EWOULDBLOCK) return err(os_error("cannot lock " + lock_path.string()));
    holder_found_ = true;
  }

  // Another instance holds the slot (or, in the abstract namespace, may: the name is the
  // lock, and a holder that just ended frees it for us).
  while (true) {
    if (!dir) {
      auto listening = listen_here();
      if (!listening) return err(listening.error());
      if (*listening) return Outcome::Primary;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(os_error("cannot create a socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) == 0) {
      if (!same_user(fd)) {
        // Only in the abstract namespace, which any user may bind: our arguments are not
        // theirs to read.
        ::close(fd);
        return err("the single-instance socket is held by another user");
      }
      holder_found_ = true;
      bool sent = write_all(fd, encode(mine)) && ::shutdown(fd, SHUT_WR) == 0;
      auto answer = sent ? read_all(fd, 16, deadline) : std::nullopt;
      ::close(fd);
      if (answer && *answer == "ok") return Outcome::HandedOver;
      return err("the running instance did not take the handover");
    }
    ::close(fd);
    if (Clock::now() >= deadline) return err("the running instance does not listen");
    pollfd none{-1, 0, 0};
    ::poll(&none, 0, 20);  // the holder may still be on its way to listening
  }
}

void SingleInstance::listen(std::function<void(Handover)> taken, std::chrono::milliseconds read_limit) {
  if (listen_fd_ < 0 || reader_.joinable()) return;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    std::fprintf(stderr, "Quorvanel: later starts cannot be heard: %s\n", std::strerror(errno));
    return;
  }
  reader_ = std::thread([listen_fd = listen_fd_, wake_fd = wake_fd_, taken = std::move(taken), read_limit] {
    std::list<Pending> pending;
    std::vector<pollfd> fds;
    char buf[4096];
    struct CloseAll {
      std::list<Pending>& pending;
      ~CloseAll() {
        for (auto& p : pending) ::close(p.fd);
      }
    } close_all{pending};
    for (;;) {
      fds.clear();
      fds.push_back({wake_fd, POLLIN, 0});
      fds.push_back({listen_fd, POLLIN, 0});
      auto next_deadline = Clock::time_point::max();
      for (const auto& p : pending) {
        fds.push_back({p.fd, POLLIN, 0});
        next_deadline = std::min(next_deadline, p.deadline);
      }
      const int timeout = pending.empty() ? -1 : remaining_ms(next_deadline);
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;

      std::size_t i = 2;
      for (auto it = pending.begin(); it != pending.end(); ++i) {
        bool drop = false;
        std::optional<Handover> handover;
        if (fds[i].revents != 0) {
          ssize_t n = ::read(it->fd, buf, sizeof buf);
          if (n > 0) {
            it->text.append(buf, static_cast<std::size_t>(n));
            drop = it->text.size() > kMaxMessage;
          } else if (n == 0) {
            handover = decode(it->text);
            if (handover) (void)::send(it->fd, "ok", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
            drop = true;
          } else {
            drop = errno != EINTR && errno != EAGAIN;
          }
        }
        if (!drop && Clock::now() >= it->deadline) drop = true;
        if (drop) {
          ::close(it->fd);
          it = pending.erase(it);
        } else {
          ++it;
        }
        if (handover) taken(std::move(*handover));
      }

      if (fds[1].revents != 0) {
        for (;;) {
          int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (fd < 0) break;
          if (!same_user(fd) || pending.size() >= kMaxPending) {
            ::close(fd);
            continue;
          }
          pending.push_back({fd, {}, Clock::now() + read_limit});
        }
      }
    }
  });
}

bool claim_single_instance_slot(SingleInstance& slot, const std::string& identifier, const Handover& mine,
                                std::function<void(Handover)> taken) {
  std::optional<fs::path> dir;
  if (auto runtime = runtime_directory())
    dir = *runtime;
  else if (std::getenv("XDG_RUNTIME_DIR") != nullptr)
    std::fprintf(stderr, "Quorvanel: %s; the single-instance socket is abstract\n", runtime.error().c_str());
  auto outcome = slot.claim(dir, identifier, mine);
  if (!outcome && slot.holder_found()) {
    // Another instance holds the slot but could not be reached; two would fight over the
    // same input, so this one steps back.
    std::fprintf(stderr, "Quorvanel: another instance is running but did not answer: %s\n", outcome.error().c_str());
    return false;
  }
  if (!outcome) {
    std::fprintf(stderr, "Quorvanel: running without the single-instance check: %s\n", outcome.error().c_str());
    return true;
  }
  if (*outcome == SingleInstance::Outcome::HandedOver) return false;
  slot.listen(std::move(taken));
  return true;
}

}  // namespace vornic::shell
