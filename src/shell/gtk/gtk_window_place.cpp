// GtkBackend: windows back where the user left them.
#include "platform/folders.h"
#include "platform/temp_files.h"
#include "shell/gtk/gtk_backend_impl.h"

namespace vornic::shell::gtk {

namespace {

// Long enough that a drag or a resize writes the file once, at its end.
constexpr guint kPlaceQuietMs = 500;

// Gives each monitor's area without its panels and docks, for fit_on_monitors to judge a saved
// place against.
std::vector<PlaceRect> monitor_work_areas(GtkWidget* window) {
  std::vector<PlaceRect> out;
  GdkDisplay* display = gtk_widget_get_display(window);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
    out.push_back({r.x, r.y, r.width, r.height});
  }
  return out;
}

}  // namespace

// Without an identifier or a folder places_file stays empty, which place_changed and keep_place
// take as the sign to save nothing. The flag is set first, so a failure is logged once and not for
// each window.
void GtkBackend::Impl::load_places() {
  if (places_loaded) return;
  places_loaded = true;
  const Context* c = context();
  if (c == nullptr || c->identifier.empty()) return;
  auto base = platform::folders().known_folder(platform::KnownFolder::LocalAppData);
  if (!base) {
    log::warn(kLog, "window places are not kept: {}", base.error());
    return;
  }
  places_file = *base / c->identifier / std::string(kWindowPlaceFile);
  // A write killed midway leaves its temporary beside the file.
  const std::string name(kWindowPlaceFile);
  (void)platform::remove_stale_temp_files(places_file.parent_path(), [&](std::string_view n) { return n == name; });
  LoadedPlaces loaded = load_window_places(places_file);
  if (!loaded.problem.empty()) log::warn(kLog, "{}; the windows open at their default places", loaded.problem);
  places = std::move(loaded.places);
}

void GtkBackend::Impl::restore_place(Entry* e) {
  load_places();
  GtkWindow* w = GTK_WINDOW(e->window);
  const std::string label = e->label;
  auto saved = places.find(label);
  if (saved == places.end()) {
    // A first start, or an entry that could not be read: the default size, centred then.
    if (!places_file.empty() && fs::exists(places_file)) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    return;
  }
  // An unset minimum counts as 1, so the fit is not asked for an empty window.
  const int min_w = static_cast<int>(e->config.min_width.value_or(1));
  const int min_h = static_cast<int>(e->config.min_height.value_or(1));
  if (auto fit = fit_on_monitors(saved->second.normal, monitor_work_areas(e->window), min_w, min_h)) {
    gtk_window_set_default_size(w, fit->width, fit->height);
    gtk_window_set_position(w, GTK_WIN_POS_NONE);
    gtk_window_move(w, fit->x, fit->y);
  } else {
    log::info(kLog, "window {} was left at {},{} {}x{}, on no monitor now: it opens centred", label,
              saved->second.normal.x, saved->second.normal.y, saved->second.normal.width, saved->second.normal.height);
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
  // on_shown acts on this at the next show, once the normal size and position set above are in
  // force for a later unmaximize.
  e->maximize_on_show = saved->second.maximized;
}

bool GtkBackend::Impl::maximized_now(Entry* e) {
  GdkWindow* w = gtk_widget_get_window(e->window);
  return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

// Only a visible window in its normal state yields a rectangle. Maximized or fullscreen drops the
// one waiting, because a configure event can come before the state change and carry the enlarged
// size.
void GtkBackend::Impl::place_changed(Entry* e) {
  if (places_file.empty()) return;
  GdkWindow* w = gtk_widget_get_window(e->window);
  const GdkWindowState state = w ? gdk_window_get_state(w) : GdkWindowState{};
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) {
    e->pending_normal.reset();
  } else if (!(state & GDK_WINDOW_STATE_ICONIFIED) && gtk_widget_get_visible(e->window)) {
    PlaceRect r;
    gtk_window_get_position(GTK_WINDOW(e->window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(e->window), &r.width, &r.height);
    e->pending_normal = r;
  }
  // Each change restarts the wait: changes at 0, 200 and 400 ms lead to one write at about 900 ms.
  if (e->place_timer != 0) g_source_remove(e->place_timer);
  e->place_timer = g_timeout_add(kPlaceQuietMs, &Impl::on_place_timer, e);
}

gboolean GtkBackend::Impl::on_place_timer(gpointer data) {
  auto* e = static_cast<Entry*>(data);
  // Returning G_SOURCE_REMOVE ends the source, so the id is cleared first and keep_place does not
  // remove it a second time.
  e->place_timer = 0;
  e->impl->guard([e] { e->impl->keep_place(e); });
  return G_SOURCE_REMOVE;
}

void GtkBackend::Impl::keep_place(Entry* e) {
  // destroy and on_shown call this with a timer perhaps still waiting; left alone it would fire
  // with a raw Entry pointer, freed in the case of destroy.
  if (e->place_timer != 0) g_source_remove(std::exchange(e->place_timer, 0u));
  if (places_file.empty()) return;
  WindowPlace place;
  const auto known = places.find(e->label);
  // Starting from the saved record keeps what is not known now: a maximized window changes only
  // the flag and keeps its old normal rectangle, and a hidden one keeps its old flag.
  if (known != places.end()) place = known->second;
  const bool maximized = maximized_now(e);
  if (e->pending_normal && !maximized) place.normal = *e->pending_normal;
  e->pending_normal.reset();
  if (gtk_widget_get_visible(e->window)) place.maximized = maximized;
  if (place.normal.width <= 0 || place.normal.height <= 0) return;  // maximised before it was ever placed
  if (known != places.end() && known->second == place) return;
  places[e->label] = place;
  if (auto saved = save_window_places(places_file, places); !saved)
    log::warn(kLog, "the window's place is not kept: {}", saved.error());
}

}  // namespace vornic::shell::gtk
