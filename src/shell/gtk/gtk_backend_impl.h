// The state GtkBackend shares among the files that make it up, one file a concern:
//   gtk_backend.cpp         the loop, posting to it, and events to the pages
//   gtk_web_view.cpp        the web context, the pages' scheme, the views' signals and the bridge
//   gtk_windows.cpp         creating, showing and destroying windows
//   gtk_window_signals.cpp  what the windows report: close, state, focus, size
//   gtk_window_place.cpp    windows back where the user left them
//   gtk_tray.cpp            the tray icon and its menu
//   gtk_dialogs.cpp         dialogs, notifications, and the system's handlers for files and links
// Private to those files.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
// Xlib's macros would shadow names of this system.
#undef Status
#undef None
#undef Bool

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "shell/gtk/asset_server.h"
#include "shell/gtk/bridge_message.h"
#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/warn_limiter.h"
#include "shell/gtk/web_origin.h"
#include "shell/gtk/window_place.h"
#include "shell/log.h"
#include "shell/single_instance.h"

namespace vornic::shell::gtk {

namespace fs = std::filesystem;

// The address of the local service the launcher chose (QV_LOCAL_SERVICE_URL), read once at
// start; empty when it chose none.
inline const std::string& chosen_service() {
  static const std::string address = [] {
    const char* service = std::getenv("QV_LOCAL_SERVICE_URL");
    return service == nullptr ? std::string() : std::string(service);
  }();
  return address;
}

// A window's page with the address of the local service the launcher chose, when it chose one.
inline std::string start_url(const std::string& configured) {
  std::string url = page_url(configured);
  if (!chosen_service().empty() && url.find('?') == std::string::npos) url += local_service_query(chosen_service());
  return url;
}

inline constexpr const char* kLog = "vornic::shell::gtk";

inline std::string not_found(const std::string& label) { return fmt::format("window {} not found", label); }

inline GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// A pixbuf holding a copy of the icon's pixels.
inline GdkPixbuf* pixbuf_of(const Icon& icon) {
  if (icon.empty() || icon.rgba.size() < std::size_t(icon.width) * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), std::size_t(icon.width) * icon.height * 4);
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

struct GtkBackend::Impl {
  std::string self_exe;  // the program's file, read at start (for restart)
  struct Entry {
    Impl* impl = nullptr;
    std::string label;
    WindowConfig config;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkCssProvider* css = nullptr;
    int width = 0, height = 0, x = 0, y = 0;
    // The last button press on the view: a page-drawn title bar's drag starts from it.
    guint press_button = 0;
    guint32 press_time = GDK_CURRENT_TIME;
    PushAssembler pushes;  // long pushes of its page, arriving in pieces
    // Its saved place said maximised: the window maximises as it is first shown (the start-up
    // routine's restore comes before, and would undo a maximise made at creation).
    bool maximize_on_show = false;
    guint place_timer = 0;  // a place change waiting to be written
    // Its normal place as the last move or resize left it, kept once the window stays
    // unmaximised for a moment: a maximise moves and resizes the window before it says it is
    // maximised, and that size is not the one to come back to.
    std::optional<PlaceRect> pending_normal;
  };
  struct Mirror {
    WindowStatus status;
    std::uintptr_t handle = 0;
  };

  explicit Impl(GtkBackend* owner, GtkOptions o) : self(owner), options(std::move(o)), key(make_bridge_key()) {}

  GtkBackend* self;
  GtkOptions options;
  const std::string key;

  // --- loop (queue_ and flags under mutex)
  mutable std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool wake_pending = false;
  bool ended = false;
  bool exit_requested = false;
  int exit_code = 0;
  std::thread::id main_thread;
  std::atomic<bool> running{false};
  GMainLoop* loop = nullptr;
  BackendHost* host = nullptr;
  std::exception_ptr fatal;

  // --- windows: GTK objects on the main thread only; the mirror for any thread (mutex)
  std::map<std::string, std::unique_ptr<Entry>> entries;
  std::vector<std::string> order;        // mutex
  std::map<std::string, Mirror> mirror;  // mutex
  WebKitWebContext* web_context = nullptr;
  bool software_drawing = false;  // said in the log once (main thread)
  // Page requests being answered on worker threads: they read the context's assets, so the
  // loop's end waits for them (asset_mutex).
  std::mutex asset_mutex;
  std::condition_variable asset_idle;
  int asset_jobs = 0;
  void asset_job_started() {
    std::lock_guard lock(asset_mutex);
    ++asset_jobs;
  }
  void asset_job_done() {
    std::lock_guard lock(asset_mutex);
    if (--asset_jobs == 0) asset_idle.notify_all();
  }
  void wait_for_asset_jobs() {
    std::unique_lock lock(asset_mutex);
    asset_idle.wait_for(lock, std::chrono::seconds(10), [this] { return asset_jobs == 0; });
  }

  // --- where the windows were left (main thread): read at the first window, written a
  // moment after the user stops moving or resizing, and when a window goes
  WindowPlaces places;
  bool places_loaded = false;
  fs::path places_file;  // empty: the state folder is unknown, places are not kept

  // --- tray, single instance (main thread)
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::string identifier;
  std::vector<std::string> start_args;
  std::string start_cwd;
  std::function<void()> destroy_hook;

  // --- events to the pages: one evaluation a frame, the next once the pages have run the
  // last, so a flood of events neither queues without bound in the page's process nor
  // holds up the answers to commands behind it (main thread, except the batcher itself)
  EventBatcher events;
  guint events_timer = 0;
  int batches_in_flight = 0;
  static constexpr guint kFrameMs = 16;

  // Last, so its reader (which posts here) ends before anything else goes.
  SingleInstance single;

  bool on_main() const { return running.load() && std::this_thread::get_id() == main_thread; }

  // Every call from GTK into the application goes through here: an unrecoverable failure
  // ends the loop and is rethrown by run(), never unwinding through C frames.
  template <class F>
  void guard(F&& f) {
    try {
      f();
    } catch (...) {
      {
        std::lock_guard lock(mutex);
        if (!fatal) fatal = std::current_exception();
      }
      if (loop) g_main_loop_quit(loop);
    }
  }

  template <class F>
  void on_main_or_post(F&& f) {
    if (on_main())
      guard(f);
    else
      enqueue(std::forward<F>(f));
  }

  // Runs `f` on the main thread and waits for its result (from another thread).
  template <class R, class F>
  Result<R> call_on_main(F f) {
    if (on_main()) return f();
    auto promise = std::make_shared<std::promise<Result<R>>>();
    auto future = promise->get_future();
    if (!enqueue([promise, f = std::move(f)]() mutable { promise->set_value(f()); }))
      return err("the event loop has ended");
    try {
      return future.get();
    } catch (const std::future_error&) {
      return err("the event loop has ended");
    }
  }

  const Context* context() const { return host ? &host->context() : nullptr; }

  // Refusals that a page can repeat at will are logged through one limiter.
  WarnLimiter refusal_limiter{20, std::chrono::seconds(1)};

  // ------------------------------------------------------------ gtk_backend.cpp
  static gboolean drain(gpointer data);
  // False when the loop has ended: the task is dropped (outside the lock).
  bool enqueue(std::function<void()> task);
  void update_status(Entry* e);
  Entry* entry(const std::string& label);
  bool known(const std::string& label) const;
  void schedule_event_flush();
  static gboolean flush_events(gpointer data);
  void send_event_batch();
  static void on_batch_run(GObject* view, GAsyncResult* result, gpointer data);
  // Handovers are read on the slot's own thread; only the finished one comes here.
  void take_handover(Handover handover);

  // ------------------------------------------------------------ gtk_web_view.cpp
  const AssetTable& assets() const;
  WebKitWebContext* ensure_web_context();
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  // The driver asks for a browsing context: it gets the first window's view (this program
  // opens no others).
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  // The top frame left our own pages anyway (a navigation no decision saw): back to the start
  // page, so the window never stays empty.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  void warn_refused(const std::string& what);

  // ------------------------------------------------------------ gtk_windows.cpp
  Status create(const WindowConfig& config);
  void set_window_css(Entry* e, Rgba c);
  void present(Entry* e);
  // The user's (or the page's) request to close: the host may keep the window.
  void request_close(const std::string& label);
  void destroy(const std::string& label);
  Status apply(const std::string& label, WindowRequest request);
  // A move of the window by the pointer, started while the primary button is down on the
  // page (its own title bar), as the window manager does for a native title bar.
  Status start_dragging(Entry* e);
  bool show_command(const std::string& label, int command);

  // ------------------------------------------------------------ gtk_window_place.cpp
  void load_places();
  // Puts the window where it was left, or centred at its default size when that place is
  // broken or on no monitor there is now.
  void restore_place(Entry* e);
  // The window moved, was resized or (un)maximised: kept a moment after the last change.
  void place_changed(Entry* e);
  static gboolean on_place_timer(gpointer data);
  // Takes the window's place as it is now and writes the file when the place changed.
  void keep_place(Entry* e);
  static bool maximized_now(Entry* e);

  // ------------------------------------------------------------ gtk_window_signals.cpp
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_view_close(WebKitWebView*, gpointer data);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static void focus_changed(Entry* e, bool focused);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  // "window-resized" {width, height, maximized} to the window's page, after every size change.
  void emit_resized(Entry* e);
  static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static void on_shown(GtkWidget*, gpointer data);

  // ------------------------------------------------------------ gtk_tray.cpp
  static void on_tray_item(GtkMenuItem* item, gpointer data);
  Status build_tray(const TrayConfig& config);
  void drop_tray();
};

}  // namespace vornic::shell::gtk
