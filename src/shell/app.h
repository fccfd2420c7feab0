// The application shell seam. The core builds a shell::App from a Builder (plug-ins, managed
// state, handlers) and a Context, then hands the main thread to App::run. The windowing is
// done by a Backend (shell/backend.h): shell/headless in tests, shell/gtk on the desktop.
//
//   shell::Builder b;
//   b.plugin(shell::single_instance_plugin(focus_existing_instance))
//    .manage(AppState{})
//    .invoke_handler(invoke_handler)
//    .setup(setup_app)
//    .on_window_event(handle_window_event);
//   auto app = b.build(std::move(context), std::move(backend));
//   return app->run();
//
// Order of a run: the single-instance claim (a second start hands over its arguments and
// returns 0 at once); then the loop's first turn creates the context's windows (hidden,
// undecorated as configured) and calls setup exactly once; only then are command, window and
// tray events handled, one at a time, on the main thread.
#pragma once

#include "base/result.h"
#include "shell/backend.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/managed_state.h"
#include "shell/services.h"
#include "shell/tray.h"
#include "shell/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornic::shell {

class App;
struct Invocation;

// A plug-in of the shell. init runs once: for plug-ins given to the Builder, in registration
// order when the application is built; for App::add_plugin, at once.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual Status init(App& app);
};

// --- Handlers
// The command dispatcher: returns whether it handled the name. A handler that returns true
// has answered the call or taken `call` (moving it, e.g. into a task) to answer it later.
// When it returns false the shell answers "Command {name} not found".
using InvokeHandler = std::function<bool(Invocation& call)>;
// Runs once at the first turn of the loop; an error ends the application.
using SetupHandler = std::function<Status(App& app)>;
// Every event of every window.
using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;
using SingleInstanceHandler =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;
using MenuHandler = std::function<void(App& app, const MenuEvent& event)>;
using TrayIconHandler = std::function<void(App& app, const TrayIconEvent& event)>;

struct TrayHandlers {
  MenuHandler on_menu;
  TrayIconHandler on_icon;
};

namespace detail {
struct AppCore;
}

// A handle to the running application. Cheap to copy; every copy is the same application
// ("the application handle"). Everything here may be called from any thread unless noted.
class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core);

  // --- Managed state
  // Registers a value during the run; false (value dropped) when the type already has one.
  template <class T>
  bool manage(T value) const {
    return registry().try_manage<T>(std::move(value));
  }
  // The value of type T; a type never registered is an unrecoverable failure (Panic) naming it.
  template <class T>
  T& state() const {
    return registry().get<T>();
  }
  template <class T>
  T* try_state() const {
    return registry().try_get<T>();
  }

  // --- Windows
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;

  // --- Events: to every window, or to one
  Status emit(std::string_view event, const Json& payload) const;
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) const;
  // Sends a payload the core wrote as JSON text, exactly as written, so its members keep
  // the writer's order (a Json object would sort them). The text must be valid JSON.
  Status emit_text(std::string_view event, std::string json_text) const;
  // Events named `event` may be dropped, counted by `policy`, when a page falls behind.
  void set_event_drop_policy(const std::string& event, DropPolicy policy) const;
  // For a producer that can wait rather than have its events dropped: waits up to `bound`
  // (or until `stop()`) while the page falls behind; false when the event would give way.
  bool wait_for_event_room(const std::string& event, std::size_t bytes, std::chrono::milliseconds bound,
                           const std::function<bool()>& stop) const;

  // --- Tray: builds the tray icon; the handlers are called on the main thread.
  Status create_tray(TrayConfig config, TrayHandlers handlers) const;

  // --- Plug-ins
  Status add_plugin(std::unique_ptr<Plugin> plugin) const;
  // Names in registration order.
  std::vector<std::string> plugin_names() const;
  // The first plug-in of type P, or null.
  template <class P>
  P* plugin() const {
    for (Plugin* p : plugins())
      if (auto* q = dynamic_cast<P*>(p)) return q;
    return nullptr;
  }

  // --- Services
  Status open(const std::string& url_or_path) const;
  Status notify(const Notification& notification) const;
  void message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) const;
  void file_dialog(const FileDialog& dialog, std::function<void(std::optional<std::vector<std::string>>)> done) const;

  // --- Process
  void exit(int code) const;
  void restart() const;

  // --- Main thread
  // Runs `task` on the main thread, after what is already queued there.
  void run_on_main_thread(std::function<void()> task) const;
  bool on_main_thread() const;

  const Context& context() const;
  Backend& backend() const;

  // Runs the event loop on the calling thread, which becomes the main thread, until the
  // application exits; returns the exit code. Unrecoverable failures (setup failing, a
  // handler throwing) propagate as exceptions. Call once.
  int run() const;

  // Drops the managed state, the handlers, the plug-ins and the tray handlers. Values that
  // hold App handles (a script engine, a task) would otherwise keep the application alive
  // after run() returned; tests and an orderly teardown call this once the loop is over.
  // First it runs the release hooks, newest first, while everything is still there.
  void release() const;
  // Registers `hook` for release(): a long-running task that holds this App stops in it
  // and is waited for, so that it never sees the state dropped under it.
  void on_release(std::function<void()> hook) const;

  // Tells this application from every other of the process, those that ended included: a
  // later application may reuse an ended one's memory, never its identity
  // (compare with std::owner_less).
  std::weak_ptr<const void> identity() const { return core_; }

 private:
  StateRegistry& registry() const;
  std::vector<Plugin*> plugins() const;

  std::shared_ptr<detail::AppCore> core_;
};

// One command call from the interface.
struct Invocation {
  std::string command;  // exact name as sent
  Payload payload;      // JSON value or raw bytes
  Responder responder;  // answer exactly once: resolve(Ok) or reject(Err)
  std::string window;   // label of the calling window
  App app;              // managed state and the application handle
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Registers a value by type; a type registered twice is an unrecoverable failure (Panic).
  template <class T>
  Builder& manage(T value) {
    state_->manage<T>(std::move(value));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);
  // The readers of the record pushes read as they come.
  Builder& push_readers(PushReaders readers);
  Builder& setup(SetupHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  // The program's arguments and working directory (handed to a running instance on a
  // second start). Default: none and the current directory.
  Builder& command_line(std::vector<std::string> args, std::string cwd);

  // Builds the application; the builder is left empty. Fails when a plug-in's init fails.
  Result<App> build(Context context, std::unique_ptr<Backend> backend);

 private:
  friend struct detail::AppCore;
  std::unique_ptr<StateRegistry> state_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_;
  PushReaders push_readers_;
  SetupHandler setup_;
  WindowEventHandler window_event_;
  std::vector<std::string> args_;
  std::optional<std::string> cwd_;
};

// --- The shell's stock plug-ins (registered by the entry in this order).
// Single instance: `handler` runs in this instance when the program is started again.
std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceHandler handler);
std::unique_ptr<Plugin> dialog_plugin();
std::unique_ptr<Plugin> opener_plugin();
std::unique_ptr<Plugin> process_plugin();
std::unique_ptr<Plugin> notification_plugin();
// The updater plug-in is in shell/updater.h and the logger in shell/logger.h.

}  // namespace vornic::shell
