// Private D-Bus daemons and stand-ins of logind's session and the desktop's screen saver on
// them, for the lock-screen watcher: the test locks and unlocks as the real services would
// say it. Nothing of the machine's own buses is touched.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace vornic::testing {

// One dbus-daemon of its own, on a socket in a private folder; stopped with the object.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string fd_arg = "--print-address=1";
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", fd_arg.c_str(), nullptr};
    const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("dbus-daemon could not be started (is the dbus package installed?)");
    }
    // The daemon prints its address once it listens: that is the readiness to wait for.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A service that owns `name` on a bus and answers on a thread of its own.
class StandInService {
 public:
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_32";

  // `logind` true: org.freedesktop.login1 with one session; else org.freedesktop.ScreenSaver.
  StandInService(const std::string& address, bool logind) : logind_(logind) {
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
      throw std::runtime_error("the stand-in service could not take its name on the private bus");
    }
  }
  ~StandInService() { stop(); }

  void set_locked(bool locked) {
    locked_.store(locked);
    properties_changed("LockedHint", locked);
  }
  void set_active(bool active) {
    active_.store(active);
    properties_changed("Active", active);
  }
  void set_saver(bool on) {
    saver_.store(on);
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                  "ActiveChanged", g_variant_new("(b)", on), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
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

  void properties_changed(const char* name, bool value) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", name, g_variant_new_boolean(value));
    g_dbus_connection_emit_signal(
        connection_, nullptr, kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr), nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

  bool setup(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) return false;
    const char* name = logind_ ? "org.freedesktop.login1" : "org.freedesktop.ScreenSaver";
    GVariant* r = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r == nullptr) return false;
    g_variant_unref(r);
    if (logind_) {
      return add(R"(<node><interface name="org.freedesktop.login1.Manager">
          <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
          <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
          </interface></node>)",
                 "/org/freedesktop/login1") &&
             add(R"(<node><interface name="org.freedesktop.login1.Session">
          <property name="LockedHint" type="b" access="read"/><property name="Active" type="b" access="read"/>
          </interface></node>)",
                 kSessionPath);
    }
    return add(R"(<node><interface name="org.freedesktop.ScreenSaver">
        <method name="GetActive"><arg type="b" direction="out"/></method>
        <signal name="ActiveChanged"><arg type="b"/></signal></interface></node>)",
               "/org/freedesktop/ScreenSaver");
  }

  bool add(const char* xml, const char* path) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (info == nullptr) return false;
    static const GDBusInterfaceVTable vtable = {&StandInService::on_call, &StandInService::on_get, nullptr, {}};
    const guint id =
        g_dbus_connection_register_object(connection_, path, info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    return id != 0;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<StandInService*>(self_ptr);
    if (std::string(method) == "GetActive")
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->saver_.load()));
    else
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer self_ptr) {
    auto* self = static_cast<StandInService*>(self_ptr);
    if (std::string(property) == "LockedHint") return g_variant_new_boolean(self->locked_.load());
    return g_variant_new_boolean(self->active_.load());
  }

  bool logind_;
  std::atomic<bool> locked_{false};
  std::atomic<bool> active_{true};
  std::atomic<bool> saver_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

}  // namespace vornic::testing
