#include "shell/gtk/gtk_backend.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>
// Xlib's macros would shadow names of this system.
#undef Status
#undef None
#undef Bool

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/linux/desktop_notifications.h"
#include "platform/windows.h"
#include "shell/gtk/asset_server.h"
#include "shell/gtk/bridge_message.h"
#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/warn_limiter.h"
#include "shell/gtk/web_origin.h"
#include "shell/log.h"
#include "shell/single_instance.h"

namespace vornic::shell::gtk {

namespace fs = std::filesystem;

namespace {

// A window's page with the address of the local service the launcher chose, when it chose one.
std::string start_url(const std::string& configured) {
  std::string url = page_url(configured);
  const char* service = std::getenv("QV_LOCAL_SERVICE_URL");
  if (service != nullptr && url.find('?') == std::string::npos) url += local_service_query(service);
  return url;
}

constexpr const char* kLog = "vornic::shell::gtk";

std::string not_found(const std::string& label) { return fmt::format("window {} not found", label); }

GdkRGBA to_gdk(Rgba c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// A pixbuf holding a copy of the icon's pixels.
GdkPixbuf* pixbuf_of(const Icon& icon) {
  if (icon.empty() || icon.rgba.size() < std::size_t(icon.width) * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), std::size_t(icon.width) * icon.height * 4);
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

// A pending reply of the page. Its objects are released on the main thread only, when the
// reply is sent; one that never is (the loop ended first) is left to the process's end.
struct ReplySlot {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  void send(const std::string& text) {
    if (reply == nullptr) return;
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }
};

}  // namespace

// ====================================================================== Impl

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

  // ------------------------------------------------------------ guarded callbacks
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

  // ------------------------------------------------------------ posting
  static gboolean drain(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(impl->mutex);
      tasks.swap(impl->queue);
      impl->wake_pending = false;
    }
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      impl->guard(task);
      bool stop;
      {
        std::lock_guard lock(impl->mutex);
        stop = impl->exit_requested || impl->fatal;
        if (stop) {
          // Keep the rest in order for the drop at the end of run().
          for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) impl->queue.push_front(std::move(*it));
        }
      }
      if (stop) break;
    }
    return G_SOURCE_REMOVE;
  }

  // False when the loop has ended: the task is dropped (outside the lock).
  bool enqueue(std::function<void()> task) {
    bool wake = false;
    {
      std::lock_guard lock(mutex);
      if (ended) return false;
      queue.push_back(std::move(task));
      if (!wake_pending) wake = wake_pending = true;
    }
    if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
    return true;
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

  // ------------------------------------------------------------ mirror
  void update_status(Entry* e) {
    std::lock_guard lock(mutex);
    auto it = mirror.find(e->label);
    if (it == mirror.end()) return;
    it->second.status.visible = gtk_widget_get_visible(e->window);
    if (!it->second.status.visible) it->second.status.focused = false;
  }

  Entry* entry(const std::string& label) {
    auto it = entries.find(label);
    return it == entries.end() ? nullptr : it->second.get();
  }

  bool known(const std::string& label) const {
    std::lock_guard lock(mutex);
    return mirror.count(label) > 0;
  }

  // ------------------------------------------------------------ web context
  const Context* context() const { return host ? &host->context() : nullptr; }

  const AssetTable& assets() const {
    static const AssetTable empty;
    const Context* c = context();
    return c ? c->assets : empty;
  }

  WebKitWebContext* ensure_web_context() {
    if (web_context) return web_context;
    web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), &Impl::on_scheme_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
    if (options.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
    }
    return web_context;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_own_origin(uri)) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an application page");
      webkit_uri_scheme_request_finish_error(request, e);
      g_error_free(e);
      return;
    }
    const Context* c = impl->context();
    static const SecurityConfig no_policy;
    AssetReply reply =
        serve_asset(impl->assets(), c ? c->security : no_policy,
                    webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/");
    if (reply.status != 200)
      log::warn(kLog, "page request {} answered {}", webkit_uri_scheme_request_get_path(request), reply.status);
    GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // With headers of its own the response takes its type from them, so it goes in there too.
    soup_message_headers_set_content_type(headers, reply.content_type.c_str(), nullptr);
    for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const Context* c = impl->context();
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, c && !c->product_name.empty() ? c->product_name.c_str() : "Quorvanel");
    unsigned major = 0, minor = 0, micro = 0;
    if (c) std::sscanf(c->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_view), impl);
    log::info(kLog, "automation session started");
  }

  // The driver asks for a browsing context: it gets the first window's view (this program
  // opens no others).
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    std::string first;
    {
      std::lock_guard lock(impl->mutex);
      if (!impl->order.empty()) first = impl->order.front();
    }
    Entry* e = first.empty() ? nullptr : impl->entry(first);
    return e ? e->view : nullptr;
  }

  // ------------------------------------------------------------ windows
  Status create(const WindowConfig& config) {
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
    if (const Context* c = context(); c && c->default_window_icon)
      if (GdkPixbuf* pb = pixbuf_of(*c->default_window_icon)) {
        gtk_window_set_icon(GTK_WINDOW(win), pb);
        g_object_unref(pb);
      }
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

    e->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ensure_web_context(),
                                           "user-content-manager", content, "is-controlled-by-automation",
                                           options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(e->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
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

  void set_window_css(Entry* e, Rgba c) {
    const std::string css =
        fmt::format("window {{ background-color: rgba({}, {}, {}, {:.4f}); }}", c.r, c.g, c.b, c.a / 255.0);
    gtk_css_provider_load_from_data(e->css, css.c_str(), -1, nullptr);
  }

  void present(Entry* e) {
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* w = gtk_widget_get_window(e->window);
    // Window managers weigh focus requests by their time; the server's clock is current.
    if (w && GDK_IS_X11_WINDOW(w) && gtk_widget_get_realized(e->window)) time = gdk_x11_get_server_time(w);
    gtk_window_present_with_time(GTK_WINDOW(e->window), time);
    update_status(e);
  }

  // The user's (or the page's) request to close: the host may keep the window.
  void request_close(const std::string& label) {
    if (!entry(label) || !host) return;
    if (host->window_event(label, WindowEventKind::CloseRequested)) destroy(label);
  }

  void destroy(const std::string& label) {
    auto it = entries.find(label);
    if (it == entries.end()) return;
    std::unique_ptr<Entry> e = std::move(it->second);
    entries.erase(it);
    {
      std::lock_guard lock(mutex);
      mirror.erase(label);
      order.erase(std::remove(order.begin(), order.end(), label), order.end());
    }
    g_signal_handlers_disconnect_by_data(e->window, e.get());
    g_signal_handlers_disconnect_by_data(e->view, e.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(e->view), e.get());
    gtk_widget_destroy(e->window);
    g_object_unref(e->css);
    if (host) host->window_event(label, WindowEventKind::Destroyed);
  }

  Status apply(const std::string& label, WindowRequest request) {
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
    if (entry(label)) update_status(e);
    return {};
  }

  // A move of the window by the pointer, started while the primary button is down on the
  // page (its own title bar), as the window manager does for a native title bar.
  Status start_dragging(Entry* e) {
    GdkWindow* gdk_window = gtk_widget_get_window(e->window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(e->window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (gdk_window == nullptr || pointer == nullptr) return err("the window has no pointer to move it with");
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk_window, nullptr, &mask);
    if ((mask & GDK_BUTTON1_MASK) == 0) return err("the mouse button is not down");
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(e->window), 1, x, y, e->press_button == 1 ? e->press_time : GDK_CURRENT_TIME);
    return {};
  }

  bool show_command(const std::string& label, int command) {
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
      case platform::SW_SHOWNOACTIVATE:
      case platform::SW_SHOWNA: gtk_widget_show(e->window); break;
      default: break;
    }
    update_status(e);
    return was_visible;
  }

  // ------------------------------------------------------------ window signals
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<Entry*>(data);
    Impl* impl = e->impl;
    const std::string label = e->label;
    impl->guard([&] { impl->request_close(label); });
    return TRUE;  // the window goes only through destroy()
  }

  static gboolean on_view_close(WebKitWebView*, gpointer data) {
    auto* e = static_cast<Entry*>(data);
    Impl* impl = e->impl;
    const std::string label = e->label;
    impl->enqueue([impl, label] { impl->request_close(label); });
    return TRUE;
  }

  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* e = static_cast<Entry*>(data);
    std::lock_guard lock(e->impl->mutex);
    auto& s = e->impl->mirror[e->label].status;
    s.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }

  static void focus_changed(Entry* e, bool focused) {
    Impl* impl = e->impl;
    {
      std::lock_guard lock(impl->mutex);
      impl->mirror[e->label].status.focused = focused;
    }
    const std::string label = e->label;
    impl->guard([&] {
      if (impl->host) impl->host->window_event(label, focused ? WindowEventKind::Focused : WindowEventKind::Blurred);
    });
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    focus_changed(static_cast<Entry*>(data), true);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    focus_changed(static_cast<Entry*>(data), false);
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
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
    return FALSE;
  }

  // "window-resized" {width, height, maximized} to the window's page, after every size change.
  void emit_resized(Entry* e) {
    bool maximized;
    {
      std::lock_guard lock(mutex);
      maximized = mirror[e->label].status.maximized;
    }
    const std::string payload =
        fmt::format(R"({{"width":{},"height":{},"maximized":{}}})", e->width, e->height, maximized ? "true" : "false");
    const std::string script = event_script("window-resized", payload);
    webkit_web_view_evaluate_javascript(e->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* e = static_cast<Entry*>(data);
    e->press_button = event->button;
    e->press_time = event->time;
    return FALSE;  // the page still gets the press
  }

  // The top frame left our own pages anyway (a navigation no decision saw): back to the start
  // page, so the window never stays empty.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* e = static_cast<Entry*>(data);
    e->pushes.clear();  // pieces of the page that went away complete nothing
    const char* uri_c = webkit_web_view_get_uri(view);
    const std::string uri = uri_c ? uri_c : "";
    if (is_own_origin(uri)) return;
    e->impl->warn_refused(fmt::format("window {} left the application's pages for {}; loading its page again", e->label,
                                      uri_for_log(uri)));
    webkit_web_view_load_uri(view, start_url(e->config.url).c_str());
  }

  // Refusals that a page can repeat at will are logged through one limiter.
  WarnLimiter refusal_limiter{20, std::chrono::seconds(1)};
  void warn_refused(const std::string& what) {
    std::size_t held_back = 0;
    if (!refusal_limiter.admit(WarnLimiter::Clock::now(), held_back)) return;
    if (held_back)
      log::warn(kLog, "{} ({} more refusals not logged)", what, held_back);
    else
      log::warn(kLog, "{}", what);
  }

  static void on_shown(GtkWidget*, gpointer data) {
    auto* e = static_cast<Entry*>(data);
    e->impl->update_status(e);
  }

  // ------------------------------------------------------------ view signals
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* e = static_cast<Entry*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = uri_c ? uri_c : "";
    Navigation verdict = judge_navigation(uri, webkit_navigation_action_is_user_gesture(action));
    // One page per window: the application opens no windows of its own pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && verdict == Navigation::Allow)
      verdict = Navigation::Refuse;
    switch (verdict) {
      case Navigation::Allow: webkit_policy_decision_use(decision); break;
      case Navigation::OpenExternally:
        webkit_policy_decision_ignore(decision);
        if (auto opened = e->impl->self->open(uri); !opened)
          log::warn(kLog, "could not open {} in the system's handler", uri_for_log(uri));
        break;
      case Navigation::Refuse:
        webkit_policy_decision_ignore(decision);
        e->impl->warn_refused(fmt::format("refused a navigation of window {} to {}", e->label, uri_for_log(uri)));
        break;
    }
    return TRUE;
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* e = static_cast<Entry*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    log::error(kLog, "the page of window {} stopped ({}); reloading it", e->label,
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    webkit_web_view_reload(view);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* e = static_cast<Entry*>(data);
    Impl* impl = e->impl;
    const char* uri_c = webkit_web_view_get_uri(e->view);
    const std::string uri = uri_c ? uri_c : "";
    Result<BridgeCall> call = err("not the application's page");
    if (is_own_origin(uri) && is_bridge_chunk(value)) {
      // A piece of a long push: joined here, piece by piece, so no one step holds the loop.
      auto chunk = read_bridge_chunk(value, impl->key);
      auto joined = chunk ? e->pushes.add(std::move(*chunk)) : Result<std::optional<BridgeCall>>(err(chunk.error()));
      if (joined && !joined->has_value()) {
        JSCValue* ack = jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":null})");
        webkit_script_message_reply_return_value(reply, ack);
        g_object_unref(ack);
        return TRUE;
      }
      call = joined ? Result<BridgeCall>(std::move(**joined)) : Result<BridgeCall>(err(joined.error()));
    } else if (is_own_origin(uri)) {
      call = read_bridge_message(value, impl->key);
    }
    if (!call) {
      impl->warn_refused(
          fmt::format("refused a bridge message in window {} ({}): {}", e->label, uri_for_log(uri), call.error()));
      webkit_script_message_reply_return_error_message(reply, "refused");
      return TRUE;
    }
    auto slot = std::make_shared<ReplySlot>();
    slot->reply = webkit_script_message_reply_ref(reply);
    slot->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    const std::string label = e->label;
    impl->guard([&] {
      if (!impl->host) return;
      impl->host->invoke(label, std::move(call->command), std::move(call->payload), [impl, slot](Reply answer) {
        std::string text = reply_text(answer);
        impl->on_main_or_post([slot, text = std::move(text)] { slot->send(text); });
      });
    });
    return TRUE;
  }

  // ------------------------------------------------------------ events
  void schedule_event_flush() {
    if (events_timer != 0 || batches_in_flight > 0) return;
    events_timer = g_timeout_add(kFrameMs, &Impl::flush_events, this);
  }

  static gboolean flush_events(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->events_timer = 0;
    impl->guard([impl] { impl->send_event_batch(); });
    return G_SOURCE_REMOVE;
  }

  void send_event_batch() {
    const std::vector<QueuedEvent> batch = events.take_batch();
    if (batch.empty()) return;  // the next emit schedules again
    for (auto& [l, e] : entries) {
      std::string script;
      for (const auto& ev : batch)
        if (ev.label.empty() || ev.label == l) script += event_script(ev.event, ev.payload);
      if (script.empty()) continue;
      ++batches_in_flight;
      webkit_web_view_evaluate_javascript(e->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, &Impl::on_batch_run, this);
    }
    if (batches_in_flight == 0) schedule_event_flush();
  }

  static void on_batch_run(GObject* view, GAsyncResult* result, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
      g_object_unref(value);
    if (--impl->batches_in_flight == 0 && impl->running.load()) impl->schedule_event_flush();
  }

  // ------------------------------------------------------------ single instance
  // Handovers are read on the slot's own thread; only the finished one comes here.
  void take_handover(Handover handover) {
    on_main_or_post([this, handover = std::move(handover)]() mutable {
      guard([&] {
        if (host) host->second_instance(std::move(handover.args), std::move(handover.cwd));
      });
    });
  }

  // ------------------------------------------------------------ tray
  static void on_tray_item(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "qv-id"));
    const std::string copy = id ? id : "";
    impl->guard([&] {
      if (impl->host) impl->host->tray_menu(copy);
    });
  }

  Status build_tray(const TrayConfig& config) {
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

  void drop_tray() {
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
      indicator = nullptr;
    }
    tray_menu = nullptr;  // owned by the indicator
  }
};

// ====================================================================== GtkBackend

GtkBackend::GtkBackend(GtkOptions options) : impl_(std::make_unique<Impl>(this, std::move(options))) {
  std::error_code ec;
  if (auto self_exe = fs::read_symlink("/proc/self/exe", ec); !ec) impl_->self_exe = self_exe.string();
}

GtkBackend::~GtkBackend() {
  if (impl_->destroy_hook) impl_->destroy_hook();
  // A wake-up still pending must not find this backend gone.
  while (g_idle_remove_by_data(impl_.get())) {
  }
  impl_->single.release();
  impl_->drop_tray();
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

int GtkBackend::run(BackendHost& host) {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    d.host = &host;
    d.main_thread = std::this_thread::get_id();
  }
  d.loop = g_main_loop_new(nullptr, FALSE);
  d.running = true;

  auto finish = [&] {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(d.mutex);
      d.ended = true;
      dropped.swap(d.queue);
    }
    dropped.clear();  // dropping a call's task answers it (and posts nothing any more)
    std::vector<std::string> labels;
    for (auto& [label, e] : d.entries) labels.push_back(label);
    d.host = nullptr;  // no window events for the teardown
    if (d.events_timer != 0) g_source_remove(std::exchange(d.events_timer, 0u));
    for (auto& l : labels) d.destroy(l);
    d.drop_tray();
    d.running = false;
  };

  try {
    host.ready();
  } catch (...) {
    finish();
    throw;
  }
  bool stop;
  {
    std::lock_guard lock(d.mutex);
    stop = d.exit_requested || d.fatal;
  }
  if (!stop) g_main_loop_run(d.loop);
  finish();
  std::exception_ptr fatal;
  int code;
  {
    std::lock_guard lock(d.mutex);
    fatal = d.fatal;
    code = d.exit_code;
  }
  if (fatal) std::rethrow_exception(fatal);
  return code;
}

void GtkBackend::exit(int code) {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    if (d.exit_requested) return;
    d.exit_requested = true;
    d.exit_code = code;
  }
  if (d.loop) g_main_loop_quit(d.loop);  // safe from any thread
}

void GtkBackend::restart() {
  impl_->on_main_or_post([this] {
    Impl& d = *impl_;
    // A fresh copy must find the slot free, or it would hand its start back to us.
    d.single.release();
    std::vector<std::string> argv = d.options.argv;
    if (argv.empty()) argv.push_back("quorvanel");
    std::string program = argv.front();
    // The program's file as it was at start: once an update has swapped a new file in, the
    // running image's own link names the old one, which is gone.
    if (!d.self_exe.empty()) program = d.self_exe;
    std::vector<char*> args;
    args.push_back(program.data());
    for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(argv[i].data());
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      log::error(kLog, "restart failed, the application keeps running: {}", error ? error->message : "unknown");
      if (error) g_error_free(error);
      claim_single_instance_slot(d.single, d.identifier, {d.start_args, d.start_cwd},
                                 [&d](Handover h) { d.take_handover(std::move(h)); });
      return;
    }
    exit(0);
  });
}

void GtkBackend::post(std::function<void()> task) { impl_->enqueue(std::move(task)); }

bool GtkBackend::on_main_thread() const { return impl_->on_main(); }

bool GtkBackend::claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                                       const std::string& cwd) {
  Impl& d = *impl_;
  d.identifier = identifier;
  d.start_args = args;
  d.start_cwd = cwd;
  return claim_single_instance_slot(d.single, identifier, {args, cwd},
                                    [&d](Handover h) { d.take_handover(std::move(h)); });
}

Status GtkBackend::create_window(const WindowConfig& config) {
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

Result<std::uintptr_t> GtkBackend::native_handle(const std::string& label) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->mirror.find(label);
  if (it == impl_->mirror.end()) return err(not_found(label));
  return it->second.handle;
}

Status GtkBackend::emit(const std::string& label, const std::string& event, const std::string& payload) {
  Impl& d = *impl_;
  if (d.events.push({label, event, payload})) d.on_main_or_post([&d] { d.schedule_event_flush(); });
  return {};
}

void GtkBackend::run_in_page(const std::string& label, std::string body,
                             std::function<void(Result<std::string>)> done) {
  Impl& d = *impl_;
  d.on_main_or_post([&d, label, body = std::move(body), done = std::move(done)]() mutable {
    auto found = d.entries.find(label);
    if (found == d.entries.end()) return done(err(not_found(label)));
    struct Pending {
      std::function<void(Result<std::string>)> done;
    };
    // The answer goes out as JSON text, so no value of the page's needs converting here.
    const std::string wrapped =
        "return (async () => {" + body + "})().then((v) => JSON.stringify(v === undefined ? null : v));";
    webkit_web_view_call_async_javascript_function(
        found->second->view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            pending->done(err(error ? error->message : "the page's script failed"));
            if (error) g_error_free(error);
            return;
          }
          char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
          pending->done(text ? Result<std::string>(std::string(text)) : Result<std::string>(err("no answer")));
          g_free(text);
          g_object_unref(value);
        },
        new Pending{std::move(done)});
  });
}

void GtkBackend::set_drop_policy(const std::string& event, DropPolicy policy) {
  impl_->events.set_drop_policy(event, std::move(policy));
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

Status GtkBackend::open(const std::string& target) {
  std::string uri;
  const std::string scheme = target.substr(0, target.find(':'));
  if (!target.empty() && target.front() == '/') {
    GError* error = nullptr;
    gchar* file_uri = g_filename_to_uri(target.c_str(), nullptr, &error);
    if (!file_uri) {
      std::string why = error ? error->message : "bad path";
      if (error) g_error_free(error);
      return err(why);
    }
    uri = file_uri;
    g_free(file_uri);
  } else if (is_own_origin(target)) {
    return err("refused to open a page of the application");
  } else {
    std::string lower = scheme;
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    // Only what a user means by "a link or a file": other schemes could start arbitrary handlers.
    if (lower != "http" && lower != "https" && lower != "mailto" && lower != "file")
      return err(fmt::format("refused to open a {}: address: only web, mail and file addresses are opened", lower));
    uri = target;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string why = error ? error->message : "no handler";
    if (error) g_error_free(error);
    return err(why);
  }
  return {};
}

Status GtkBackend::notify(const Notification& notification) {
  const Context* c = impl_->context();
  platform::linux::DesktopNotification shown{c && !c->product_name.empty() ? c->product_name : "Quorvanel",
                                             notification.title, notification.body, notification.icon.value_or("")};
  if (auto id = platform::linux::show_desktop_notification(shown); !id) return err(id.error());
  return {};
}

void GtkBackend::message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) {
  impl_->on_main_or_post([this, dialog, done = std::move(done)]() mutable {
    GtkWindow* parent = nullptr;
    {
      std::lock_guard lock(impl_->mutex);
      if (!impl_->order.empty())
        if (auto* e = impl_->entry(impl_->order.front())) parent = GTK_WINDOW(e->window);
    }
    GtkMessageType type = dialog.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                          : dialog.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = dialog.buttons == MessageButtons::Ok         ? GTK_BUTTONS_OK
                             : dialog.buttons == MessageButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                          : GTK_BUTTONS_YES_NO;
    GtkWidget* w = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(w), dialog.title.c_str());
    auto* callback = new std::function<void(bool)>(std::move(done));
    g_signal_connect_data(
        w, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
          auto* cb = static_cast<std::function<void(bool)>*>(data);
          auto f = std::move(*cb);
          *cb = nullptr;
          gtk_widget_destroy(GTK_WIDGET(dlg));
          if (f) f(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        G_CONNECT_DEFAULT);
    gtk_widget_show(w);
  });
}

void GtkBackend::file_dialog(const FileDialog& dialog,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
  using Done = std::function<void(std::optional<std::vector<std::string>>)>;
  impl_->on_main_or_post([dialog, done = std::move(done)]() mutable {
    GtkFileChooserAction action = dialog.mode == FileDialog::Mode::SaveFile     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : dialog.mode == FileDialog::Mode::PickFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(dialog.title.c_str(), nullptr, action, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, dialog.mode == FileDialog::Mode::OpenFiles);
    if (!dialog.directory.empty()) gtk_file_chooser_set_current_folder(fc, dialog.directory.c_str());
    if (dialog.mode == FileDialog::Mode::SaveFile) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!dialog.file_name.empty()) gtk_file_chooser_set_current_name(fc, dialog.file_name.c_str());
    }
    for (const auto& f : dialog.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    auto* callback = new Done(std::move(done));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
          auto* cb = static_cast<Done*>(data);
          std::optional<std::vector<std::string>> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            chosen.emplace();
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
            for (GSList* it = files; it; it = it->next) {
              chosen->push_back(static_cast<char*>(it->data));
              g_free(it->data);
            }
            g_slist_free(files);
          }
          auto f = std::move(*cb);
          *cb = nullptr;
          g_object_unref(native);  // the reference taken at creation
          if (f) f(std::move(chosen));
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

// ---------------------------------------------------------------- own windows by handle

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

void GtkBackend::on_destroy(std::function<void()> hook) { impl_->destroy_hook = std::move(hook); }

std::optional<std::uintptr_t> GtkBackend::focused_handle() const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [label, m] : impl_->mirror)
    if (m.status.focused && m.status.visible) return m.handle;
  return std::nullopt;
}

}  // namespace vornic::shell::gtk
