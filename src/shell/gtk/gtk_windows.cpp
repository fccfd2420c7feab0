// GtkBackend: creating, showing and destroying windows.
#include <gdk/gdkx.h>

#include <algorithm>

#include "platform/windows.h"
#include "shell/gtk/gtk_backend_impl.h"

namespace vornic::shell::gtk {

namespace {

// Whether GL on this display draws on a graphics card: an X server without DRI (Xvfb, a remote
// display) leaves it to the processor, and the view's accelerated compositing then costs
// seconds before the page's first frame shows, and every frame after.
bool hardware_drawing(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!GDK_IS_X11_DISPLAY(display)) return true;  // Wayland: the compositor's GL
  Display* x = gdk_x11_display_get_xdisplay(display);
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(x, "DRI3", &opcode, &event, &error) || XQueryExtension(x, "DRI2", &opcode, &event, &error);
}

}  // namespace

// Builds the window, its view and its bridge, then publishes them, all on the main thread. A label
// in use is refused before anything is made. The signal handlers get a raw Entry pointer, which
// stays good when the unique_ptr moves into entries, because the Entry itself does not move.
Status GtkBackend::Impl::create(const WindowConfig& config) {
  if (entries.count(config.label)) return err(fmt::format("a window with label `{}` already exists", config.label));
  auto e = std::make_unique<Entry>();
  e->impl = this;
  e->label = config.label;
  e->config = config;

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  e->window = win;
  gtk_window_set_title(GTK_WINDOW(win), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(GTK_WINDOW(win), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), config.decorations);
  gtk_window_set_deletable(GTK_WINDOW(win), config.closable);
  GdkGeometry geometry{};
  int hints = 0;
  // A hint covers both sides, so the side without a limit needs a harmless value: a minimum width
  // of 400 alone gives 400x0, and a maximum width of 1000 alone leaves the height at G_MAXSHORT,
  // 32767.
  if (config.min_width || config.min_height) {
    geometry.min_width = static_cast<int>(config.min_width.value_or(0));
    geometry.min_height = static_cast<int>(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (config.center) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  // Comes after the configured size and centring, so that a saved place overrides them, and before
  // the window is first shown.
  restore_place(e.get());
  if (const Context* c = context(); c && c->default_window_icon)
    if (GdkPixbuf* pb = pixbuf_of(*c->default_window_icon)) {
      gtk_window_set_icon(GTK_WINDOW(win), pb);
      g_object_unref(pb);
    }
  // Made even without a background colour, since set_background_color may load rules into it
  // later; destroy drops this reference.
  e->css = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(e->css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // The view, its bridge and its rules.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler exists only in the bridge's isolated world, so page script (and any frame)
  // cannot post to it.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kHandlerName).c_str(),
                                                                         std::string(kBridgeWorld).c_str());
  g_signal_connect(content, ("script-message-with-reply-received::" + std::string(kHandlerName)).c_str(),
                   G_CALLBACK(&Impl::on_script_message), e.get());
  // Both scripts run at document start, in the top frame of the application's own pages only. The
  // first carries the key and stays in the isolated world; the second runs among the page's
  // scripts and is built without the key.
  const std::string own_pages = std::string(kOrigin) + "/*";
  const gchar* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* world_script = webkit_user_script_new_for_world(
      bridge_script(key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      std::string(kBridgeWorld).c_str(), allow, nullptr);
  webkit_user_content_manager_add_script(content, world_script);
  webkit_user_script_unref(world_script);
  WebKitUserScript* page_script =
      webkit_user_script_new(bridge_page_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_script_unref(page_script);

  // These three properties can be given only at construction, so the view is made with
  // g_object_new. ensure_web_context also has the scheme registered before the first page is
  // loaded.
  e->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ensure_web_context(), "user-content-manager",
                                   content, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(e->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!hardware_drawing(win)) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    software_drawing = true;
  }
  // The window and the view are painted separately, so both get the colour; otherwise the one left
  // out could show its default before the page paints.
  if (config.background_color) {
    GdkRGBA rgba = to_gdk(*config.background_color);
    webkit_web_view_set_background_color(e->view, &rgba);
    set_window_css(e.get(), *config.background_color);
  }
  g_signal_connect(e->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), e.get());
  g_signal_connect(e->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), e.get());
  g_signal_connect(e->view, "button-press-event", G_CALLBACK(&Impl::on_view_press), e.get());
  g_signal_connect(e->view, "close", G_CALLBACK(&Impl::on_view_close), e.get());
  g_signal_connect(e->view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), e.get());
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(e->view));
  // Showing the window does not show its children, so the view is shown by itself while the window
  // is still hidden.
  gtk_widget_show(GTK_WIDGET(e->view));

  g_signal_connect(win, "delete-event", G_CALLBACK(&Impl::on_delete), e.get());
  g_signal_connect(win, "window-state-event", G_CALLBACK(&Impl::on_state), e.get());
  g_signal_connect(win, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), e.get());
  g_signal_connect(win, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), e.get());
  g_signal_connect(win, "configure-event", G_CALLBACK(&Impl::on_configure), e.get());
  g_signal_connect(win, "show", G_CALLBACK(&Impl::on_shown), e.get());
  g_signal_connect(win, "hide", G_CALLBACK(&Impl::on_shown), e.get());

  // Realized now, so the native handle exists while the window is still hidden.
  gtk_widget_realize(win);
  std::uintptr_t handle = 0;
  GdkWindow* gdk_window = gtk_widget_get_window(win);
  if (GDK_IS_X11_WINDOW(gdk_window))
    handle = static_cast<std::uintptr_t>(gdk_x11_window_get_xid(gdk_window));
  else
    handle = reinterpret_cast<std::uintptr_t>(gdk_window);  // no numeric id on this display

  if (config.maximized) gtk_window_maximize(GTK_WINDOW(win));
  {
    // Other threads read mirror and order, so they change under the lock; entries belongs to the
    // main thread and is filled outside it.
    std::lock_guard lock(mutex);
    Mirror m;
    m.handle = handle;
    m.status.maximized = config.maximized;
    mirror[config.label] = m;
    order.push_back(config.label);
  }
  Entry* raw = e.get();
  entries[config.label] = std::move(e);
  webkit_web_view_load_uri(raw->view, start_url(config.url).c_str());
  if (config.visible) {
    gtk_widget_show(win);
    if (config.focus) present(raw);
  }
  return {};
}

// Alpha goes from 0 to 255 over to the 0 to 1 of CSS: 128 becomes 0.5020. Loading replaces the
// provider's earlier rules, so colours do not pile up.
void GtkBackend::Impl::set_window_css(Entry* e, Rgba c) {
  const std::string css =
      fmt::format("window {{ background-color: rgba({}, {}, {}, {:.4f}); }}", c.r, c.g, c.b, c.a / 255.0);
  gtk_css_provider_load_from_data(e->css, css.c_str(), -1, nullptr);
}

void GtkBackend::Impl::present(Entry* e) {
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* w = gtk_widget_get_window(e->window);
  // Window managers weigh focus requests by their time; the server's clock is current.
  if (w && GDK_IS_X11_WINDOW(w) && gtk_widget_get_realized(e->window)) time = gdk_x11_get_server_time(w);
  gtk_window_present_with_time(GTK_WINDOW(e->window), time);
  update_status(e);
}

// The host's answer decides: true destroys the window, false keeps it open. destroy looks the
// label up again, so it does nothing if the host has already destroyed the window itself.
void GtkBackend::Impl::request_close(const std::string& label) {
  if (!entry(label) || !host) return;
  if (host->window_event(label, WindowEventKind::CloseRequested)) destroy(label);
}

// The order matters. The entry leaves the maps first, so a nested destroy finds nothing; the place
// is saved while the widgets still exist; the handlers go before the widget, so that none runs
// during its destruction; and the host hears of it last, when the label is free again.
void GtkBackend::Impl::destroy(const std::string& label) {
  auto it = entries.find(label);
  if (it == entries.end()) return;
  std::unique_ptr<Entry> e = std::move(it->second);
  entries.erase(it);
  {
    std::lock_guard lock(mutex);
    mirror.erase(label);
    order.erase(std::remove(order.begin(), order.end(), label), order.end());
  }
  keep_place(e.get());
  g_signal_handlers_disconnect_by_data(e->window, e.get());
  // Others may hold references that keep the view or its content manager past this function, and a
  // handler left connected would then get a freed Entry.
  g_signal_handlers_disconnect_by_data(e->view, e.get());
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(e->view), e.get());
  gtk_widget_destroy(e->window);
  g_object_unref(e->css);
  if (host) host->window_event(label, WindowEventKind::Destroyed);
}

Status GtkBackend::Impl::apply(const std::string& label, WindowRequest request) {
  Entry* e = entry(label);
  if (!e) return err(not_found(label));
  GtkWindow* w = GTK_WINDOW(e->window);
  switch (request) {
    case WindowRequest::Show: gtk_widget_show(e->window); break;
    case WindowRequest::Hide: gtk_widget_hide(e->window); break;
    case WindowRequest::Minimize: gtk_window_iconify(w); break;
    case WindowRequest::Unminimize: gtk_window_deiconify(w); break;
    case WindowRequest::Maximize: gtk_window_maximize(w); break;
    case WindowRequest::Unmaximize: gtk_window_unmaximize(w); break;
    case WindowRequest::SetFocus: present(e); break;
    case WindowRequest::Close:
      // Like the user's close button: an event of the loop of its own.
      enqueue([this, label] { request_close(label); });
      break;
    case WindowRequest::Destroy: destroy(label); break;
    case WindowRequest::StartDragging:
      if (auto s = start_dragging(e); !s) return s;
      break;
  }
  // Destroy has freed the Entry by now, so the label is looked up again before e is used.
  if (entry(label)) update_status(e);
  return {};
}

Status GtkBackend::Impl::start_dragging(Entry* e) {
  GdkWindow* gdk_window = gtk_widget_get_window(e->window);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(e->window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (gdk_window == nullptr || pointer == nullptr) return err("the window has no pointer to move it with");
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_window, nullptr, &mask);
  // A drag ends when the button is released, so one begun with no button down would have nothing
  // to end it.
  if ((mask & GDK_BUTTON1_MASK) == 0) return err("the mouse button is not down");
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The recorded time belongs to the last press on the view, so it is used only if that was button
  // 1.
  gtk_window_begin_move_drag(GTK_WINDOW(e->window), 1, x, y, e->press_button == 1 ? e->press_time : GDK_CURRENT_TIME);
  return {};
}

// Carries out a Windows-style SW_ command and, like ShowWindow, returns whether the window was
// visible before. An unknown command changes nothing, and an unknown label gives false.
bool GtkBackend::Impl::show_command(const std::string& label, int command) {
  Entry* e = entry(label);
  if (!e) return false;
  const bool was_visible = gtk_widget_get_visible(e->window);
  GtkWindow* w = GTK_WINDOW(e->window);
  bool minimized, maximized;
  {
    std::lock_guard lock(mutex);
    minimized = mirror[label].status.minimized;
    maximized = mirror[label].status.maximized;
  }
  switch (command) {
    case platform::SW_HIDE: gtk_widget_hide(e->window); break;
    case platform::SW_SHOWNORMAL:
    case platform::SW_RESTORE:
      // One step per command: a window minimized while maximized comes back maximized, and only a
      // second restore gives it its normal size.
      if (minimized)
        gtk_window_deiconify(w);
      else if (maximized)
        gtk_window_unmaximize(w);
      gtk_widget_show(e->window);
      present(e);
      break;
    case platform::SW_SHOWMINIMIZED:
    case platform::SW_MINIMIZE:
    case platform::SW_SHOWMINNOACTIVE:
      // Minimized before it is shown, so a hidden window does not appear at its normal size first.
      gtk_window_iconify(w);
      gtk_widget_show(e->window);
      break;
    case platform::SW_SHOWMAXIMIZED:
      gtk_window_maximize(w);
      gtk_widget_show(e->window);
      present(e);
      break;
    case platform::SW_SHOW:
      gtk_widget_show(e->window);
      present(e);
      break;
    // Shown without present, so no focus is asked for.
    case platform::SW_SHOWNOACTIVATE:
    case platform::SW_SHOWNA: gtk_widget_show(e->window); break;
    default: break;
  }
  update_status(e);
  return was_visible;
}

// ---------------------------------------------------------------- own windows by handle

Status GtkBackend::create_window(const WindowConfig& config) {
  // Waits for the main thread, because the caller has to learn whether the window was made.
  // monostate stands for a success that has no value.
  auto r = impl_->call_on_main<std::monostate>([this, config]() -> Result<std::monostate> {
    if (auto s = impl_->create(config); !s) return err(s.error());
    return std::monostate{};
  });
  if (!r) return err(r.error());
  return {};
}

std::vector<std::string> GtkBackend::window_labels() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->order;
}

Status GtkBackend::window_request(const std::string& label, WindowRequest request) {
  Impl& d = *impl_;
  // On the main thread the request runs at once and its outcome is returned. From elsewhere only
  // an unknown label is reported; a later failure of the queued request, such as a drag with no
  // button down, is dropped.
  if (d.on_main()) {
    Status s;
    d.guard([&] { s = d.apply(label, request); });
    return s;
  }
  if (!d.known(label)) return err(not_found(label));
  d.enqueue([&d, label, request] { (void)d.apply(label, request); });
  return {};
}

Result<WindowStatus> GtkBackend::window_status(const std::string& label) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->mirror.find(label);
  if (it == impl_->mirror.end()) return err(not_found(label));
  return it->second.status;
}

Status GtkBackend::set_background_color(const std::string& label, Surface surface, Rgba colour) {
  Impl& d = *impl_;
  if (!d.known(label)) return err(not_found(label));
  d.on_main_or_post([&d, label, surface, colour] {
    // Looked up again, since the window may have been destroyed between the check and this call.
    Impl::Entry* e = d.entry(label);
    if (!e) return;
    if (surface == Surface::Window) {
      d.set_window_css(e, colour);
    } else {
      GdkRGBA rgba = to_gdk(colour);
      webkit_web_view_set_background_color(e->view, &rgba);
    }
  });
  return {};
}

// create stored this once: the X11 window id, or the address of the GdkWindow on other displays.
Result<std::uintptr_t> GtkBackend::native_handle(const std::string& label) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->mirror.find(label);
  if (it == impl_->mirror.end()) return err(not_found(label));
  return it->second.handle;
}

std::optional<std::string> GtkBackend::label_of(std::uintptr_t handle) const {
  if (handle == 0) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  for (const auto& [label, m] : impl_->mirror)
    if (m.handle == handle) return label;
  return std::nullopt;
}

bool GtkBackend::show_command(const std::string& label, int command) {
  Impl& d = *impl_;
  if (d.on_main()) {
    bool was = false;
    d.guard([&] { was = d.show_command(label, command); });
    return was;
  }
  // Off the main thread the answer is the visibility mirrored at this moment, before the queued
  // command has run.
  bool was;
  {
    std::lock_guard lock(d.mutex);
    auto it = d.mirror.find(label);
    if (it == d.mirror.end()) return false;
    was = it->second.status.visible;
  }
  d.enqueue([&d, label, command] { d.show_command(label, command); });
  return was;
}

void GtkBackend::bring_forward(const std::string& label) {
  impl_->on_main_or_post([this, label] {
    if (auto* e = impl_->entry(label)) {
      gtk_widget_show(e->window);
      impl_->present(e);
    }
  });
}

std::optional<std::uintptr_t> GtkBackend::focused_handle() const {
  std::lock_guard lock(impl_->mutex);
  // A window hidden while focused may keep the focused flag until its focus-out event arrives, so
  // visibility is required as well.
  for (const auto& [label, m] : impl_->mirror)
    if (m.status.focused && m.status.visible) return m.handle;
  return std::nullopt;
}

}  // namespace vornic::shell::gtk
