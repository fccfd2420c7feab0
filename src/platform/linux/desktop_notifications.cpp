#include "platform/linux/desktop_notifications.h"

#include <gio/gio.h>

#include <memory>

namespace vornic::platform::linux {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// A bus of our own address is closed with its last handle; the shared session bus stays.
struct ConnectionRelease {
  bool own = false;
  void operator()(GDBusConnection* connection) const {
    if (own) g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct CharsFree {
  void operator()(gchar* s) const { g_free(s); }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionRelease>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Chars = std::unique_ptr<gchar, CharsFree>;

// D-Bus strings must be UTF-8; a broken sequence becomes U+FFFD rather than failing the call.
Chars valid_utf8(const std::string& text) { return Chars(g_utf8_make_valid(text.c_str(), -1)); }

std::string describe(GError* error) {
  if (g_dbus_error_is_remote_error(error)) {
    Chars name(g_dbus_error_get_remote_error(error));
    const std::string remote = name ? name.get() : "";
    if (remote == "org.freedesktop.DBus.Error.ServiceUnknown" || remote == "org.freedesktop.DBus.Error.NameHasNoOwner")
      return "no notification service is running on the session bus";
    g_dbus_error_strip_remote_error(error);
    return std::string("the notification service refused: ") + error->message;
  }
  return error->message;
}

Result<Connection> open_bus(const NotificationBus& bus) {
  GError* raw = nullptr;
  GDBusConnection* connection = nullptr;
  if (bus.address.empty()) {
    connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  } else {
    connection = g_dbus_connection_new_for_address_sync(
        bus.address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
  }
  Error error(raw);
  if (connection == nullptr)
    return err("notifications are unavailable: " + std::string(error ? error->message : "no session bus"));
  return Connection(connection, ConnectionRelease{!bus.address.empty()});
}

Result<Variant> call(GDBusConnection* connection, const char* method, GVariant* params, const char* reply_type,
                     const NotificationBus& bus) {
  GError* raw = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, kService, kPath, kInterface, method, params, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(bus.time_limit.count()), nullptr, &raw);
  Error error(raw);
  if (reply == nullptr)
    return err(error ? describe(error.get()) : std::string("no answer from the notification service"));
  return Variant(reply);
}

// Whether the service reads the body as markup, so that "<", ">" and "&" must be escaped
// for the text to be shown as it stands.
Result<bool> reads_body_markup(GDBusConnection* connection, const NotificationBus& bus) {
  auto reply = call(connection, "GetCapabilities", nullptr, "(as)", bus);
  if (!reply) return err(reply.error());
  GVariantIter* caps = nullptr;
  g_variant_get(reply->get(), "(as)", &caps);
  bool markup = false;
  const gchar* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap))
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  g_variant_iter_free(caps);
  return markup;
}

}  // namespace

Result<std::uint32_t> show_desktop_notification(const DesktopNotification& notification, const NotificationBus& bus) {
  auto connection = open_bus(bus);
  if (!connection) return err(connection.error());
  auto markup = reads_body_markup(connection->get(), bus);
  if (!markup) return err(markup.error());

  Chars app = valid_utf8(notification.app_name);
  Chars icon = valid_utf8(notification.icon);
  Chars title = valid_utf8(notification.title);
  Chars body = valid_utf8(notification.body);
  if (*markup) body = Chars(g_markup_escape_text(body.get(), -1));

  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Arguments: app name, id to replace (none), icon, summary, body, actions, hints, timeout
  // (the service's default).
  GVariant* params =
      g_variant_new("(susssasa{sv}i)", app.get(), 0u, icon.get(), title.get(), body.get(), &actions, &hints, -1);
  auto reply = call(connection->get(), "Notify", params, "(u)", bus);
  if (!reply) return err(reply.error());
  guint32 id = 0;
  g_variant_get(reply->get(), "(u)", &id);
  return static_cast<std::uint32_t>(id);
}

}  // namespace vornic::platform::linux
