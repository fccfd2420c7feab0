// GtkBackend: the tray icon and its menu.
#include "shell/gtk/gtk_backend_impl.h"

namespace vornic::shell::gtk {

// Debian 13's indicator library marks its calls deprecated in favour of a successor that Debian 12
// lacks; they still work on both, so the one library serves both releases.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

void GtkBackend::Impl::on_tray_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qv-id"));
  const std::string copy = id ? id : "";
  impl->guard([&] {
    if (impl->host) impl->host->tray_menu(copy);
  });
}

Status GtkBackend::Impl::build_tray(const TrayConfig& config) {
  const std::string id = !config.id.empty() ? config.id : (!identifier.empty() ? identifier : "quorvanel");
  std::string icon_path;
  if (config.icon)
    if (GdkPixbuf* pb = pixbuf_of(*config.icon)) {
      auto dir = runtime_directory();
      if (dir) {
        fs::path file = *dir / (id + "-tray.png");
        GError* error = nullptr;
        if (gdk_pixbuf_save(pb, file.c_str(), "png", &error, nullptr))
          icon_path = file.string();
        else if (error)
          g_error_free(error);
      }
      g_object_unref(pb);
    }
  AppIndicator* indicator_new =
      app_indicator_new(id.c_str(), icon_path.empty() ? "application-x-executable" : icon_path.c_str(),
                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator_new == nullptr) return err("the tray icon could not be created");
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : config.menu) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(mi, item.enabled);
    g_object_set_data_full(G_OBJECT(mi), "qv-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(mi, "activate", G_CALLBACK(&Impl::on_tray_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator_new, GTK_MENU(menu));
  if (config.title) app_indicator_set_title(indicator_new, config.title->c_str());
  app_indicator_set_status(indicator_new, APP_INDICATOR_STATUS_ACTIVE);
  drop_tray();
  indicator = indicator_new;
  tray_menu = menu;
  return {};
}

void GtkBackend::Impl::drop_tray() {
  if (indicator) {
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator);
    indicator = nullptr;
  }
  tray_menu = nullptr;  // owned by the indicator
}

Status GtkBackend::create_tray(const TrayConfig& config) {
  auto r = impl_->call_on_main<std::monostate>([this, config]() -> Result<std::monostate> {
    if (auto s = impl_->build_tray(config); !s) return err(s.error());
    return std::monostate{};
  });
  if (!r) return err(r.error());
  return {};
}

bool GtkBackend::tray_shown() const {
  // The tray icon is a status-notifier item: shown only when a host (a panel's tray) has
  // registered with the watcher. No session bus at all means no tray either; GDBus is not
  // left to start one for the question.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if ((address == nullptr || *address == '\0') && (runtime == nullptr || !fs::exists(fs::path(runtime) / "bus", ec)))
    return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered =
      value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace vornic::shell::gtk
