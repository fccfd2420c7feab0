// GtkBackend: what the windows report: close, state, focus, size.
#include "shell/gtk/gtk_backend_impl.h"

namespace vornic::shell::gtk {

// request_close asks the host, which may have the window destroyed and the Entry freed during the
// call, so the label and Impl are taken out first.
gboolean GtkBackend::Impl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  Impl* impl = e->impl;
  const std::string label = e->label;
  impl->guard([&] { impl->request_close(label); });
  return TRUE;  // the window goes only through destroy()
}

// Queued, unlike on_delete, because closing here would destroy the view inside its own signal. The
// label is captured by value, and request_close does nothing if the window is gone by then.
gboolean GtkBackend::Impl::on_view_close(WebKitWebView*, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  Impl* impl = e->impl;
  const std::string label = e->label;
  impl->enqueue([impl, label] { impl->request_close(label); });
  return TRUE;
}

gboolean GtkBackend::Impl::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  {
    std::lock_guard lock(e->impl->mutex);
    auto& s = e->impl->mirror[e->label].status;
    s.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  // Other state changes, such as focus, leave the place timer alone.
  if (event->changed_mask & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED))
    e->impl->guard([e] { e->impl->place_changed(e); });
  return FALSE;
}

void GtkBackend::Impl::focus_changed(Entry* e, bool focused) {
  Impl* impl = e->impl;
  {
    // The mirror is brought up to date before the host is told, and the lock is released before
    // its code runs.
    std::lock_guard lock(impl->mutex);
    impl->mirror[e->label].status.focused = focused;
  }
  const std::string label = e->label;
  impl->guard([&] {
    if (impl->host) impl->host->window_event(label, focused ? WindowEventKind::Focused : WindowEventKind::Blurred);
  });
}

gboolean GtkBackend::Impl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  focus_changed(static_cast<Entry*>(data), true);
  return FALSE;
}

gboolean GtkBackend::Impl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  focus_changed(static_cast<Entry*>(data), false);
  return FALSE;
}

// GTK reports moves and resizes through the same signal, so the old geometry tells them apart:
// 800x600 at 10,10 becoming 800x600 at 40,10 is a move only.
gboolean GtkBackend::Impl::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  Impl* impl = e->impl;
  const bool resized = event->width != e->width || event->height != e->height;
  const bool moved = event->x != e->x || event->y != e->y;
  e->width = event->width;
  e->height = event->height;
  e->x = event->x;
  e->y = event->y;
  const std::string label = e->label;
  impl->guard([&] {
    if (!impl->host) return;
    if (resized) {
      impl->host->window_event(label, WindowEventKind::Resized);
      impl->emit_resized(e);
    }
    if (moved) impl->host->window_event(label, WindowEventKind::Moved);
  });
  if (resized || moved) impl->guard([impl, e] { impl->place_changed(e); });
  return FALSE;
}

void GtkBackend::Impl::emit_resized(Entry* e) {
  bool maximized;
  {
    std::lock_guard lock(mutex);
    maximized = mirror[e->label].status.maximized;
  }
  // Doubled braces are fmt's escape for single ones: 800 and 600 give
  // {"width":800,"height":600,"maximized":false}.
  const std::string payload =
      fmt::format(R"({{"width":{},"height":{},"maximized":{}}})", e->width, e->height, maximized ? "true" : "false");
  const std::string script = event_script("window-resized", payload);
  webkit_web_view_evaluate_javascript(e->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean GtkBackend::Impl::on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  // start_dragging later passes the time of this press to the window manager.
  e->press_button = event->button;
  e->press_time = event->time;
  return FALSE;  // the page still gets the press
}

// Serves both show and hide; the widget's visibility tells them apart. The exchange clears the
// wish to maximize, so a later show does not force it again.
void GtkBackend::Impl::on_shown(GtkWidget* widget, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  Impl* impl = e->impl;
  if (gtk_widget_get_visible(widget)) {
    if (std::exchange(e->maximize_on_show, false)) gtk_window_maximize(GTK_WINDOW(widget));
  } else if (e->place_timer != 0) {
    // Hidden (to the tray) right after a move: that place is the one to keep.
    impl->guard([impl, e] { impl->keep_place(e); });
  }
  impl->update_status(e);
}

}  // namespace vornic::shell::gtk
