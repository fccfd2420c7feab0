#include "platform/linux/realtime_kit.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

namespace vornic::platform::linux {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
// The most a real-time thread of ours may run without blocking, whatever the service allows:
// an input thread runs for microseconds per event.
constexpr std::int64_t kMostRunUsec = 200000;

std::string take_error(GError* e) {
  std::string text = e != nullptr && e->message != nullptr ? e->message : "no answer";
  if (e != nullptr) g_error_free(e);
  return text;
}

struct Connection {
  GDBusConnection* bus = nullptr;
  ~Connection() {
    if (bus == nullptr) return;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
};

// A connection of our own, not the shared one: that one ends the process when the bus goes.
GDBusConnection* connect(const std::string& address, std::string& why) {
  GError* e = nullptr;
  std::string to = address;
  if (to.empty()) {
    gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
    if (system == nullptr) {
      why = "no system bus: " + take_error(e);
      return nullptr;
    }
    to = system;
    g_free(system);
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      to.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (bus == nullptr) why = "the system bus does not answer: " + take_error(e);
  return bus;
}

// A property of the service as a number, whatever integer type it comes in.
std::optional<std::int64_t> property(GDBusConnection* bus, const char* name, int timeout_ms, std::string& why) {
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kService, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &e);
  if (reply == nullptr) {
    why = fmt::format("RealtimeKit does not answer ({})", take_error(e));
    return std::nullopt;
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::optional<std::int64_t> out;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(boxed);
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(boxed);
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT64)) out = g_variant_get_int64(boxed);
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT64))
    out = static_cast<std::int64_t>(std::min<guint64>(g_variant_get_uint64(boxed), INT64_MAX));
  g_variant_unref(boxed);
  g_variant_unref(reply);
  if (!out) why = fmt::format("RealtimeKit's {} is not a number", name);
  return out;
}

bool call(GDBusConnection* bus, const char* method, GVariant* args, int timeout_ms, std::string& why) {
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kService, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &e);
  if (reply == nullptr) {
    why = fmt::format("{} refused: {}", method, take_error(e));
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// The threads made real-time, for the SIGXCPU handler: a thread that ran past the soft limit
// of RLIMIT_RTTIME (a fault of ours, never an input burst) goes back to the normal policy
// instead of the process being killed at the hard limit.
std::array<std::atomic<pid_t>, 16> g_realtime_threads{};

void back_to_normal(int) {
  const sched_param normal{};
  for (auto& t : g_realtime_threads) {
    const pid_t tid = t.load(std::memory_order_relaxed);
    if (tid > 0) (void)sched_setscheduler(tid, SCHED_OTHER, &normal);
  }
}

void remember_realtime(pid_t thread) {
  for (auto& t : g_realtime_threads) {
    pid_t empty = 0;
    if (t.compare_exchange_strong(empty, thread)) return;
  }
}

void forget_realtime(pid_t thread) {
  for (auto& t : g_realtime_threads) {
    pid_t was = thread;
    if (t.compare_exchange_strong(was, 0)) return;
  }
}

// The limit the service requires before it grants: within its maximum, and below ours. The
// soft limit is half of it, so that a runaway thread meets the handler above first.
bool limit_run_time(std::int64_t service_max, std::string& why) {
  rlimit current{};
  if (getrlimit(RLIMIT_RTTIME, &current) != 0) {
    why = "RLIMIT_RTTIME cannot be read";
    return false;
  }
  const auto most = static_cast<rlim_t>(std::clamp<std::int64_t>(std::min(service_max, kMostRunUsec), 2, INT64_MAX));
  rlimit wanted{};
  wanted.rlim_max = current.rlim_max == RLIM_INFINITY ? most : std::min(current.rlim_max, most);
  wanted.rlim_cur = std::min(current.rlim_cur, wanted.rlim_max / 2);
  if (setrlimit(RLIMIT_RTTIME, &wanted) != 0) {
    why = "RLIMIT_RTTIME cannot be set";
    return false;
  }
  struct sigaction old{};
  if (sigaction(SIGXCPU, nullptr, &old) == 0 && old.sa_handler == SIG_DFL && !(old.sa_flags & SA_SIGINFO)) {
    struct sigaction handler{};
    handler.sa_handler = back_to_normal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    (void)sigaction(SIGXCPU, &handler, nullptr);
  }
  return true;
}

}  // namespace

RealtimeKitAnswer ask_realtime_kit(pid_t thread, const RealtimeKitOptions& options) {
  RealtimeKitAnswer out;
  Connection c;
  c.bus = connect(options.address, out.why);
  if (c.bus == nullptr) return out;
  const int wait = options.timeout_ms;
  const auto most_priority = property(c.bus, "MaxRealtimePriority", wait, out.why);
  if (!most_priority) return out;
  const auto most_usec = property(c.bus, "RTTimeUSecMax", wait, out.why);
  if (!most_usec) return out;
  std::string realtime_why;
  if (*most_priority >= 1 && *most_usec > 0 && limit_run_time(*most_usec, realtime_why)) {
    const auto priority = static_cast<std::uint32_t>(std::clamp<std::int64_t>(options.priority, 1, *most_priority));
    if (call(c.bus, "MakeThreadRealtime", g_variant_new("(tu)", static_cast<guint64>(thread), priority), wait,
             realtime_why)) {
      remember_realtime(thread);
      out.kind = RealtimeKitAnswer::Kind::kRealtime;
      out.level = static_cast<int>(priority);
      out.why.clear();
      return out;
    }
  } else if (realtime_why.empty()) {
    realtime_why = "RealtimeKit grants no real-time priority";
  }
  // A nice level instead: not real-time, but ahead of the desktop's ordinary work.
  std::string nice_why;
  const auto least_nice = property(c.bus, "MinNiceLevel", wait, nice_why);
  const int nice = least_nice ? static_cast<int>(std::clamp<std::int64_t>(*least_nice, options.nice, 0)) : options.nice;
  if (nice < 0 && call(c.bus, "MakeThreadHighPriority", g_variant_new("(ti)", static_cast<guint64>(thread), nice), wait,
                       nice_why)) {
    out.kind = RealtimeKitAnswer::Kind::kHighPriority;
    out.level = nice;
    out.why.clear();
    return out;
  }
  out.why = realtime_why + (nice_why.empty() ? std::string() : "; " + nice_why);
  return out;
}

RealtimeKitAnswer make_thread_realtime(pid_t thread, const RealtimeKitOptions& options) {
  std::string direct_why;
  if (options.direct) {
    // The same run-time limit as RealtimeKit asks for; a refusal (EPERM) costs one call.
    std::string why;
    if (limit_run_time(kMostRunUsec, why)) {
      sched_param param{};
      param.sched_priority = static_cast<int>(options.priority);
      if (sched_setscheduler(thread, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) {
        remember_realtime(thread);
        RealtimeKitAnswer out;
        out.kind = RealtimeKitAnswer::Kind::kRealtime;
        out.level = param.sched_priority;
        out.direct = true;
        return out;
      }
      direct_why = fmt::format("this process may not set it itself ({})", std::strerror(errno));
    } else {
      direct_why = why;
    }
  }
  RealtimeKitAnswer out = ask_realtime_kit(thread, options);
  if (out.kind == RealtimeKitAnswer::Kind::kRefused && !direct_why.empty()) out.why = direct_why + "; " + out.why;
  return out;
}

void make_thread_normal(pid_t thread, int nice) {
  forget_realtime(thread);
  const sched_param normal{};
  (void)sched_setscheduler(thread, SCHED_OTHER, &normal);
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(thread), nice);
}

PriorityRequest realtime_kit_request(RealtimeKitLog debug, RealtimeKitLog info, RealtimeKitOptions options) {
  // Shared with the asking threads, which may outlive the caller's frame.
  struct Shared {
    RealtimeKitLog debug, info;
    RealtimeKitOptions options;
    std::atomic<bool> refusal_said{false};
    // One asking at a time: an answer that comes late is then never taken after a newer one.
    std::mutex asking;
    // For each thread that asked and has not lowered since: which of its raises is wanted,
    // and the nice level it had before.
    struct Wanted {
      std::uint64_t raise = 0;
      int nice = 0;
    };
    std::mutex mu;
    std::unordered_map<pid_t, Wanted> wanted;
    std::uint64_t raises = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->debug = std::move(debug);
  shared->info = std::move(info);
  shared->options = std::move(options);
  PriorityRequest request;
  request.raise = [shared](std::string_view thread_name) {
    const auto thread = static_cast<pid_t>(::syscall(SYS_gettid));
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno != 0) nice = 0;
    std::uint64_t raise = 0;
    {
      std::lock_guard lk(shared->mu);
      raise = ++shared->raises;
      shared->wanted[thread] = {raise, nice};
    }
    std::thread([shared, thread, raise, nice, name = std::string(thread_name)] {
      std::lock_guard asking(shared->asking);
      const auto still_wanted = [&] {
        const auto it = shared->wanted.find(thread);
        return it != shared->wanted.end() && it->second.raise == raise;
      };
      {
        std::lock_guard lk(shared->mu);
        if (!still_wanted()) return;
      }
      const RealtimeKitAnswer answer = make_thread_realtime(thread, shared->options);
      {
        // Lowered while the answer was on its way: the thread runs other work now.
        std::lock_guard lk(shared->mu);
        if (!still_wanted()) {
          if (answer.kind != RealtimeKitAnswer::Kind::kRefused) make_thread_normal(thread, nice);
          return;
        }
      }
      switch (answer.kind) {
        case RealtimeKitAnswer::Kind::kRealtime:
          if (shared->info)
            shared->info(fmt::format("{} runs real-time (priority {}) {}", name, answer.level,
                                     answer.direct ? "as the system allows this process" : "through RealtimeKit"));
          break;
        case RealtimeKitAnswer::Kind::kHighPriority:
          if (shared->info)
            shared->info(fmt::format("{} runs at nice level {} through RealtimeKit", name, answer.level));
          break;
        case RealtimeKitAnswer::Kind::kRefused:
          if (!shared->refusal_said.exchange(true) && shared->debug)
            shared->debug(fmt::format("the input threads run at the normal priority: {}", answer.why));
          break;
      }
    }).detach();
  };
  request.lower = [shared] {
    const auto thread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::lock_guard lk(shared->mu);
    const auto it = shared->wanted.find(thread);
    if (it == shared->wanted.end()) return;
    const int nice = it->second.nice;
    shared->wanted.erase(it);
    make_thread_normal(thread, nice);
  };
  return request;
}

}  // namespace vornic::platform::linux
