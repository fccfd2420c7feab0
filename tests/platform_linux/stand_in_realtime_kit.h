// A stand-in of RealtimeKit on a private bus: its three properties, its two requests, and
// the rule the real service keeps (no real-time thread for a process whose RLIMIT_RTTIME is
// unlimited or above RTTimeUSecMax). It grants nothing itself; it notes what was asked.
#pragma once

#include <gio/gio.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vornic::testing {

struct RealtimeKitRules {
  std::int32_t max_priority = 20;
  std::int32_t min_nice = -15;
  std::int64_t rttime_usec_max = 200000;
  bool refuse_realtime = false;
  bool refuse_high_priority = false;
};

struct RealtimeKitCall {
  std::string method;
  std::uint64_t thread = 0;
  std::int64_t level = 0;
  friend bool operator==(const RealtimeKitCall&, const RealtimeKitCall&) = default;
};

class StandInRealtimeKit {
 public:
  StandInRealtimeKit(const std::string& address, RealtimeKitRules rules) : rules_(rules) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::atomic<int> ready{0};
    thread_ = std::thread([this, address, &ready] {
      g_main_context_push_thread_default(context_);
      ready.store(setup(address) ? 1 : -1);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    while (ready.load() == 0) std::this_thread::yield();
    if (ready.load() < 0) {
      stop();
      throw std::runtime_error("the stand-in RealtimeKit could not take its name on the private bus");
    }
  }
  ~StandInRealtimeKit() { stop(); }
  StandInRealtimeKit(const StandInRealtimeKit&) = delete;
  StandInRealtimeKit& operator=(const StandInRealtimeKit&) = delete;

  std::vector<RealtimeKitCall> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  void stop() {
    if (thread_.joinable()) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_.join();
    }
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    if (loop_ != nullptr) g_main_loop_unref(loop_);
    if (context_ != nullptr) g_main_context_unref(context_);
    loop_ = nullptr;
    context_ = nullptr;
  }

  bool setup(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return false;
    GVariant* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.RealtimeKit1", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r == nullptr) return false;
    g_variant_unref(r);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(R"(<node><interface name="org.freedesktop.RealtimeKit1">
        <method name="MakeThreadRealtime"><arg type="t" direction="in"/><arg type="u" direction="in"/></method>
        <method name="MakeThreadHighPriority"><arg type="t" direction="in"/><arg type="i" direction="in"/></method>
        <property name="MaxRealtimePriority" type="i" access="read"/>
        <property name="MinNiceLevel" type="i" access="read"/>
        <property name="RTTimeUSecMax" type="x" access="read"/>
        </interface></node>)",
                                                       nullptr);
    if (info == nullptr) return false;
    static const GDBusInterfaceVTable vtable = {&StandInRealtimeKit::on_call, &StandInRealtimeKit::on_get, nullptr, {}};
    const guint id = g_dbus_connection_register_object(connection_, "/org/freedesktop/RealtimeKit1",
                                                       info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    return id != 0;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                      GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<StandInRealtimeKit*>(self_ptr);
    const std::string name = method;
    RealtimeKitCall call{name, 0, 0};
    bool refuse = false;
    if (name == "MakeThreadRealtime") {
      guint64 thread = 0;
      guint32 priority = 0;
      g_variant_get(args, "(tu)", &thread, &priority);
      call = {name, thread, priority};
      // The caller is this process: its limit is read as the service reads it.
      rlimit limit{};
      getrlimit(RLIMIT_RTTIME, &limit);
      refuse = self->rules_.refuse_realtime || priority > std::uint32_t(self->rules_.max_priority) ||
               limit.rlim_max == RLIM_INFINITY || limit.rlim_max > rlim_t(self->rules_.rttime_usec_max);
    } else {
      guint64 thread = 0;
      gint32 nice = 0;
      g_variant_get(args, "(ti)", &thread, &nice);
      call = {name, thread, nice};
      refuse = self->rules_.refuse_high_priority || nice < self->rules_.min_nice;
    }
    {
      std::lock_guard lk(self->mu_);
      self->calls_.push_back(call);
    }
    if (refuse)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Operation not permitted");
    else
      g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer self_ptr) {
    auto* self = static_cast<StandInRealtimeKit*>(self_ptr);
    const std::string name = property;
    if (name == "MaxRealtimePriority") return g_variant_new_int32(self->rules_.max_priority);
    if (name == "MinNiceLevel") return g_variant_new_int32(self->rules_.min_nice);
    return g_variant_new_int64(self->rules_.rttime_usec_max);
  }

  RealtimeKitRules rules_;
  mutable std::mutex mu_;
  std::vector<RealtimeKitCall> calls_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace vornic::testing
