#include "platform/linux/session_lock.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/error.h"
#include "platform/utf16.h"

namespace vornic::platform::linux {

namespace {

// Desktops of this backend; the monitor compares their names.
constexpr DesktopHandle kThisSession = 0x51000001;
constexpr DesktopHandle kLockScreen = 0x51000002;
constexpr DesktopHandle kScreenSaver = 0x51000003;
constexpr DesktopHandle kOtherSession = 0x51000004;
constexpr int kCallTimeoutMs = 3000;

const char16_t* name_of(DesktopHandle d) {
  switch (d) {
    case kThisSession: return u"this session";
    case kLockScreen: return u"the lock screen";
    case kScreenSaver: return u"the screen saver";
    case kOtherSession: return u"another session";
    default: return nullptr;
  }
}

bool mine(DesktopHandle d) { return name_of(d) != nullptr; }

std::string take_error(GError* e) {
  std::string text = e != nullptr && e->message != nullptr ? e->message : "no answer";
  if (e != nullptr) g_error_free(e);
  return text;
}

}  // namespace

struct SessionDesktops::Impl {
  Desktops& inner;
  SessionLog log;
  SessionBuses buses;

  std::atomic<bool> locked{false};
  std::atomic<bool> active{true};
  std::atomic<bool> saver{false};
  std::atomic<std::uint64_t> opens{0};

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool watching = false;
  std::uint64_t changes = 0;

  std::thread thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* system = nullptr;
  GDBusConnection* session = nullptr;
  guint logind_signal = 0;
  guint saver_signals[2] = {0, 0};
  std::string session_path;

  Impl(Desktops& d, SessionLog l, SessionBuses b) : inner(d), log(std::move(l)), buses(std::move(b)) {}

  void say(bool warning, const std::string& text) {
    if (log) log(warning, text);
  }

  void changed() {
    {
      std::lock_guard lk(mu);
      ++changes;
    }
    cv.notify_all();
  }

  static GDBusConnection* connect(const std::string& address, GBusType type, std::string* why) {
    GError* error = nullptr;
    GDBusConnection* c = nullptr;
    if (address.empty()) {
      c = g_bus_get_sync(type, nullptr, &error);
    } else {
      c = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    if (c == nullptr) *why = take_error(error);
    return c;
  }

  std::optional<bool> get_bool(const char* property, std::string* why) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        system, "org.freedesktop.login1", session_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.login1.Session", property), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (r == nullptr) {
      *why = take_error(error);
      return std::nullopt;
    }
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::optional<bool> out;
    if (v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(v) != 0;
    if (v != nullptr) g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }

  static void on_logind(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    const gchar* interface = nullptr;
    GVariantIter* props = nullptr;
    GVariantIter* invalidated = nullptr;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    g_variant_get(params, "(&sa{sv}as)", &interface, &props, &invalidated);
    bool again = false;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(props, "{&sv}", &key, &value)) {
      if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) continue;
      if (std::strcmp(key, "LockedHint") == 0) self->locked.store(g_variant_get_boolean(value) != 0);
      if (std::strcmp(key, "Active") == 0) self->active.store(g_variant_get_boolean(value) != 0);
    }
    const gchar* name = nullptr;
    while (g_variant_iter_loop(invalidated, "&s", &name))
      if (std::strcmp(name, "LockedHint") == 0 || std::strcmp(name, "Active") == 0) again = true;
    g_variant_iter_free(props);
    g_variant_iter_free(invalidated);
    if (again) {
      std::string why;
      if (auto l = self->get_bool("LockedHint", &why)) self->locked.store(*l);
      if (auto a = self->get_bool("Active", &why)) self->active.store(*a);
    }
    self->changed();
  }

  static void on_saver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    gboolean on = FALSE;
    g_variant_get(params, "(b)", &on);
    self->saver.store(on != 0);
    self->changed();
  }

  // Finds this program's logind session and reads its state; the reason when it cannot.
  std::optional<std::string> watch_logind() {
    std::string why;
    system = connect(buses.system, G_BUS_TYPE_SYSTEM, &why);
    if (system == nullptr) return "no system bus: " + why;
    GError* error = nullptr;
    const char* id = std::getenv("XDG_SESSION_ID");
    GVariant* r = nullptr;
    if (id != nullptr && *id != '\0')
      r = g_dbus_connection_call_sync(system, "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "GetSession", g_variant_new("(s)", id),
                                      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (r == nullptr) {
      if (error != nullptr) g_clear_error(&error);
      r = g_dbus_connection_call_sync(system, "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "GetSessionByPID",
                                      g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"),
                                      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    }
    if (r == nullptr) return "logind: " + take_error(error);
    const gchar* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    session_path = path;
    g_variant_unref(r);
    logind_signal = g_dbus_connection_signal_subscribe(
        system, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", session_path.c_str(),
        "org.freedesktop.login1.Session", G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_logind, this, nullptr);
    if (auto l = get_bool("LockedHint", &why)) locked.store(*l);
    if (auto a = get_bool("Active", &why)) active.store(*a);
    return std::nullopt;
  }

  std::optional<std::string> watch_saver() {
    std::string why;
    session = connect(buses.session, G_BUS_TYPE_SESSION, &why);
    if (session == nullptr) return "no session bus: " + why;
    const char* interfaces[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};
    for (int i = 0; i < 2; ++i)
      saver_signals[i] =
          g_dbus_connection_signal_subscribe(session, nullptr, interfaces[i], "ActiveChanged", nullptr, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, &Impl::on_saver, this, nullptr);
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
        "GetActive", nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (r == nullptr) return "screen saver: " + take_error(error);
    gboolean on = FALSE;
    g_variant_get(r, "(b)", &on);
    saver.store(on != 0);
    g_variant_unref(r);
    return std::nullopt;
  }

  void run() {
    g_main_context_push_thread_default(context);
    const auto logind = watch_logind();
    const auto screen_saver = watch_saver();
    if (logind && screen_saver) {
      say(true, "Desktop monitor: neither logind nor a screen saver answers on D-Bus (" + *logind + "; " +
                    *screen_saver + "); a locked screen is not noticed");
    } else {
      std::string what = logind ? std::string() : "logind session " + session_path;
      if (!screen_saver) what += (what.empty() ? "" : " and ") + std::string("the screen saver");
      say(false, "Desktop monitor: watching " + what + " for a locked screen");
    }
    {
      std::lock_guard lk(mu);
      watching = true;
    }
    cv.notify_all();
    g_main_loop_run(loop);
    if (system != nullptr && logind_signal != 0) g_dbus_connection_signal_unsubscribe(system, logind_signal);
    for (guint s : saver_signals)
      if (session != nullptr && s != 0) g_dbus_connection_signal_unsubscribe(session, s);
    // Pending callbacks of the subscriptions still hold this context: let them go first.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (system != nullptr) g_object_unref(system);
    if (session != nullptr) g_object_unref(session);
    g_main_context_pop_thread_default(context);
  }
};

SessionDesktops::SessionDesktops(Desktops& inner, SessionLog log, SessionBuses buses)
    : impl_(std::make_unique<Impl>(inner, std::move(log), std::move(buses))) {
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  impl_->thread = std::thread([this] { impl_->run(); });
}

SessionDesktops::~SessionDesktops() {
  // Quit from inside the loop's own context: a quit before the loop runs would be missed.
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  if (impl_->thread.joinable()) impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

DesktopHandle SessionDesktops::open_input_desktop(std::uint32_t, bool, std::uint32_t) {
  impl_->opens.fetch_add(1);
  {
    std::lock_guard lk(impl_->mu);
    impl_->cv.notify_all();
  }
  if (!impl_->active.load()) return kOtherSession;
  if (impl_->locked.load()) return kLockScreen;
  if (impl_->saver.load()) return kScreenSaver;
  return kThisSession;
}

bool SessionDesktops::close_desktop(DesktopHandle desktop) {
  if (mine(desktop)) return true;
  return impl_->inner.close_desktop(desktop);
}

DesktopHandle SessionDesktops::get_thread_desktop(ThreadId) { return kThisSession; }

bool SessionDesktops::get_desktop_name(DesktopHandle desktop, std::span<char16_t> buffer, std::uint32_t buffer_bytes,
                                       std::uint32_t* needed_bytes) {
  const char16_t* name = name_of(desktop);
  if (name == nullptr) return impl_->inner.get_desktop_name(desktop, buffer, buffer_bytes, needed_bytes);
  const std::u16string_view text(name);
  const auto need = static_cast<std::uint32_t>((text.size() + 1) * sizeof(char16_t));
  if (needed_bytes != nullptr) *needed_bytes = need;
  if (buffer_bytes < need || buffer.size() < text.size() + 1) {
    set_last_error(error_code::kInsufficientBuffer);
    return false;
  }
  std::copy(text.begin(), text.end(), buffer.begin());
  buffer[text.size()] = u'\0';
  return true;
}

bool SessionDesktops::wait_until_watching(int timeout_ms) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return impl_->watching; });
}

std::uint64_t SessionDesktops::changes_seen() const {
  std::lock_guard lk(impl_->mu);
  return impl_->changes;
}

bool SessionDesktops::wait_for_changes(std::uint64_t at_least, int timeout_ms) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return impl_->changes >= at_least; });
}

std::uint64_t SessionDesktops::open_input_desktop_calls() const { return impl_->opens.load(); }

bool SessionDesktops::wait_for_open_input_desktop_calls(std::uint64_t at_least, int timeout_ms) const {
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return impl_->opens.load() >= at_least; });
}

}  // namespace vornic::platform::linux
