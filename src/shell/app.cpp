/*
 * Joins the application to a platform backend. The builder collects plugins, handlers and the
 * command line, and build() moves them into one shared core that App handles and windows refer to.
 * Requests go out through an App handle to the backend, while commands, window events and tray
 * events come in through the core's methods, which pass them to the registered handlers. The
 * core's mutex guards the plugin list, the tray handlers and the release hooks, and callbacks
 * taken from under it are called after it is unlocked. release() ends the cycle by running the
 * hooks and then emptying the core.
 */
#include "shell/app.h"

#include "shell/app_core.h"
#include "shell/plugin_commands.h"

#include <fmt/format.h>

#include <filesystem>

namespace vornic::shell {

Status Plugin::init(App&) { return {}; }

namespace {

// A plugin that is nothing but its name: it inherits the init that does nothing, and registering
// it makes the name show up in plugin_names().
class NamedPlugin : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

// Registering this plugin is what turns the single-instance check on: run() looks for the type
// before it claims the instance, and second_instance() takes the handler from it.
class SingleInstancePlugin : public Plugin {
 public:
  explicit SingleInstancePlugin(SingleInstanceHandler handler) : handler_(std::move(handler)) {}
  std::string name() const override { return "single-instance"; }
  const SingleInstanceHandler& handler() const { return handler_; }

 private:
  SingleInstanceHandler handler_;
};

}  // namespace

std::unique_ptr<Plugin> single_instance_plugin(SingleInstanceHandler handler) {
  return std::make_unique<SingleInstancePlugin>(std::move(handler));
}
std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<NamedPlugin>("dialog"); }
std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<NamedPlugin>("opener"); }
std::unique_ptr<Plugin> process_plugin() { return std::make_unique<NamedPlugin>("process"); }
std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NamedPlugin>("notification"); }

// ---------------------------------------------------------------- AppCore

namespace detail {

void AppCore::ready() {
  if (ready_done) return;
  // Set before the work starts, so a call that arrives while windows are being created or setup is
  // running returns at once instead of creating the windows again.
  ready_done = true;
  for (const auto& config : app_context.windows) {
    if (auto created = backend->create_window(config); !created) throw Panic("Failed to setup app: " + created.error());
  }
  // Runs after the configured windows have been created. As with a window that cannot be created,
  // a failure here ends in a Panic, since this method has no result to return.
  if (setup) {
    App handle = app();
    if (auto done = setup(handle); !done)
      throw Panic("Failed to setup app: error encountered during setup hook: " + done.error());
  }
}

void AppCore::invoke(const std::string& window, std::string command, Payload payload, AnswerFn answer) {
  Responder responder(command, std::move(answer));
  // Taken now because `command` is moved into the call below, and the not-found message still
  // needs it.
  std::string name = shown_command(command);
  bool handled = false;
  Invocation call{std::move(command), std::move(payload), responder, window, app()};
  // Prefixed commands are offered to the shell first. Its answer decides whether the program's
  // handler gets the same call.
  if (call.command.starts_with(kPluginPrefix)) handled = invoke_plugin_command(call);
  // A granted plugin name the shell does not carry out itself may be the program's.
  if (!handled && invoke_handler) handled = invoke_handler(call);
  // Reached when both declined or no handler is set, so that the caller gets a rejection and is
  // not left waiting.
  if (!handled) responder.reject(Json(fmt::format("Command {} not found", name)));
}

bool AppCore::window_event(const std::string& window, WindowEventKind kind) {
  WindowEvent event{kind};
  if (window_event_handler) window_event_handler(Window(shared_from_this(), window), event);
  // The result matters for a close request: false when the handler prevented the close. For the
  // other kinds it is true.
  if (kind == WindowEventKind::CloseRequested) return !event.close_prevented();
  // The application ends when its last window has gone.
  if (kind == WindowEventKind::Destroyed && backend->window_labels().empty()) backend->exit(0);
  return true;
}

void AppCore::tray_menu(const std::string& item_id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex);
    // Copied so that the handler runs without the lock. It may call create_tray, which takes the
    // same lock and replaces the stored handlers, without destroying the function being run.
    handler = tray.on_menu;
  }
  if (handler) {
    App handle = app();
    handler(handle, MenuEvent{item_id});
  }
}

void AppCore::tray_icon(const TrayIconEvent& event) {
  TrayIconHandler handler;
  {
    std::lock_guard lock(mutex);
    handler = tray.on_icon;
  }
  if (handler) {
    App handle = app();
    handler(handle, event);
  }
}

void AppCore::second_instance(std::vector<std::string> new_args, std::string new_cwd) {
  App handle = app();
  // Does nothing when the plugin is not registered or was made with an empty handler.
  if (auto* p = handle.plugin<SingleInstancePlugin>(); p && p->handler()) p->handler()(handle, new_args, new_cwd);
}

}  // namespace detail

// ---------------------------------------------------------------- App

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

// The reference holds until release(), which destroys this registry and puts an empty one in its
// place.
StateRegistry& App::registry() const { return *core_->state; }

// The pointers are borrowed: the core owns the plugins until release() takes them away. Just the
// copying is locked, so plugin_names() calls into the plugins without the lock.
std::vector<Plugin*> App::plugins() const {
  std::lock_guard lock(core_->mutex);
  std::vector<Plugin*> out;
  for (auto& p : core_->plugins) out.push_back(p.get());
  return out;
}

std::vector<std::string> App::plugin_names() const {
  std::vector<std::string> out;
  for (Plugin* p : plugins()) out.push_back(p->name());
  return out;
}

Status App::add_plugin(std::unique_ptr<Plugin> plugin) const {
  App self = *this;
  // init runs before the plugin joins the list and outside the lock. A plugin that fails is
  // destroyed without ever being listed, and one that calls plugins() from its init does not find
  // itself there.
  if (auto s = plugin->init(self); !s) return s;
  std::lock_guard lock(core_->mutex);
  core_->plugins.push_back(std::move(plugin));
  return {};
}

std::optional<Window> App::get_window(std::string_view label) const {
  for (auto& l : core_->backend->window_labels())
    if (l == label) return Window(core_, l);
  return std::nullopt;
}

std::vector<Window> App::windows() const {
  std::vector<Window> out;
  for (auto& l : core_->backend->window_labels()) out.emplace_back(core_, l);
  return out;
}

Status App::emit(std::string_view event, const Json& payload) const {
  // The empty label addresses every window.
  return core_->backend->emit("", std::string(event), to_text(payload));
}

Status App::emit_text(std::string_view event, std::string json_text) const {
  // The text is passed on unchanged, so it must already be valid JSON; emit() serializes its
  // payload instead.
  return core_->backend->emit("", std::string(event), json_text);
}

bool App::wait_for_event_room(const std::string& event, std::size_t bytes, std::chrono::milliseconds bound,
                              const std::function<bool()>& stop) const {
  return core_->backend->wait_for_event_room(event, bytes, bound, stop);
}

void App::set_event_drop_policy(const std::string& event, DropPolicy policy) const {
  core_->backend->set_drop_policy(event, std::move(policy));
}

Status App::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  // An empty label would mean every window to the backend; no window has that label.
  if (label.empty()) return {};
  return core_->backend->emit(std::string(label), std::string(event), to_text(payload));
}

Status App::create_tray(TrayConfig config, TrayHandlers handlers) const {
  {
    std::lock_guard lock(core_->mutex);
    // Stored before the backend makes the icon, so its first event already finds the handlers.
    // They stay stored when the backend fails.
    core_->tray = std::move(handlers);
  }
  return core_->backend->create_tray(config);
}

Status App::open(const std::string& url_or_path) const { return core_->backend->open(url_or_path); }
Status App::notify(const Notification& notification) const { return core_->backend->notify(notification); }
void App::message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) const {
  core_->backend->message_dialog(dialog, std::move(done));
}
void App::file_dialog(const FileDialog& dialog,
                      std::function<void(std::optional<std::vector<std::string>>)> done) const {
  core_->backend->file_dialog(dialog, std::move(done));
}

void App::exit(int code) const { core_->backend->exit(code); }
void App::restart() const { core_->backend->restart(); }
void App::run_on_main_thread(std::function<void()> task) const { core_->backend->post(std::move(task)); }
bool App::on_main_thread() const { return core_->backend->on_main_thread(); }
const Context& App::context() const { return core_->app_context; }
Backend& App::backend() const { return *core_->backend; }

int App::run() const {
  // The flag is not reset, so a second call through any handle throws, even after the first has
  // returned.
  if (core_->started.exchange(true)) throw Panic("the event loop is already running");
  // Without the plugin no claim is made and several instances can run side by side.
  if (plugin<SingleInstancePlugin>() &&
      !core_->backend->claim_single_instance(core_->app_context.identifier, core_->args, core_->cwd))
    return 0;  // the running instance took our arguments
  return core_->backend->run(*core_);
}

void App::on_release(std::function<void()> hook) const {
  std::lock_guard lock(core_->mutex);
  core_->release_hooks.push_back(std::move(hook));
}

void App::release() const {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(core_->mutex);
    // Taken out in one step, so the hooks run without the lock and a second release() does not run
    // them again. A hook registered by a running hook lands in the emptied list and is not run by
    // this call.
    hooks.swap(core_->release_hooks);
  }
  // Last registered, first run: A, B, C run as C, B, A. Plugins, handlers and state are still in
  // place at this point, so hooks can use them.
  for (auto hook = hooks.rbegin(); hook != hooks.rend(); ++hook) (*hook)();
  std::vector<std::unique_ptr<Plugin>> plugins;
  TrayHandlers tray;
  {
    std::lock_guard lock(core_->mutex);
    // Moved into locals, whose destructors run when this function ends: after the lock is released
    // and after the state registry has been replaced. A plugin's destructor therefore no longer
    // finds the old state.
    plugins.swap(core_->plugins);
    tray = std::move(core_->tray);
    core_->tray = {};
  }
  // A handler that captured an App handle holds the core while the core holds the handler.
  // Clearing these breaks that cycle, which would otherwise keep the core alive.
  core_->invoke_handler = nullptr;
  core_->push_readers = nullptr;
  core_->setup = nullptr;
  core_->window_event_handler = nullptr;
  // Replaced and not just reset, because registry() dereferences the pointer without a test.
  core_->state = std::make_unique<StateRegistry>();
}

// ---------------------------------------------------------------- Builder

Builder::Builder() : state_(std::make_unique<StateRegistry>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  return *this;
}
Builder& Builder::push_readers(PushReaders readers) {
  push_readers_ = std::move(readers);
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  setup_ = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}
Builder& Builder::command_line(std::vector<std::string> args, std::string cwd) {
  args_ = std::move(args);
  cwd_ = std::move(cwd);
  return *this;
}

Result<App> Builder::build(Context context, std::unique_ptr<Backend> backend) {
  // Tested before anything is moved, so the builder keeps its content when this fails.
  if (!backend) return err("no shell backend");
  auto core = std::make_shared<detail::AppCore>();
  core->app_context = std::move(context);
  core->backend = std::move(backend);
  core->state = std::move(state_);
  // Gives the builder a new registry, so that its pointer is not left null by the move.
  state_ = std::make_unique<StateRegistry>();
  core->invoke_handler = std::move(invoke_);
  core->push_readers = std::move(push_readers_);
  core->setup = std::move(setup_);
  core->window_event_handler = std::move(window_event_);
  core->args = std::move(args_);
  if (cwd_) {
    core->cwd = *cwd_;
  } else {
    std::error_code ec;
    // With an error code, a failing lookup gives an empty path instead of throwing, and cwd is
    // then empty.
    core->cwd = std::filesystem::current_path(ec).string();
  }
  App app(core);
  for (auto& p : plugins_) {
    // Read before the plugin is moved away, for the error text. Plugins are initialized in the
    // order they were registered, and the first failure ends the build.
    std::string name = p->name();
    if (auto s = app.add_plugin(std::move(p)); !s) return err(fmt::format("plugin {}: {}", name, s.error()));
  }
  plugins_.clear();
  return app;
}

}  // namespace vornic::shell
