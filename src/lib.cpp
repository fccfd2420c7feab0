#include "lib.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/hotkey_capture.h"
#include "commands/macros.h"
#include "commands/push_readers.h"
#include "commands/recording.h"
#include "commands/updates.h"
#include "context/context.h"
#include "core/app_paths.h"
#include "core/dispatch.h"
#include "core/focus.h"
#include "core/foreground.h"
#include "core/panic.h"
#include "core/settings.h"
#include "error.h"
#include "hooks/desktop_monitor.h"
#include "hooks/input_manager.h"
#include "hooks/raw_input.h"
#include "hooks/window_tracker.h"
#include "platform/backends.h"
#include "platform/windows.h"
#include "platform/x11/start.h"
#include "runtime/task.h"
#include "scripting/api/screen_capture.h"
#include "scripting/engine.h"
#include "scripting/script_thread.h"
#include "shell/gtk/desktop.h"
#include "shell/headless/headless_backend.h"
#include "shell/log.h"
#include "shell/logger.h"
#include "shell/managed_state.h"
#include "shell/parsed_args.h"
#include "shell/updater.h"
#include "shutdown.h"
#include "stale_temporaries.h"
#include "state.h"
#include "update/install.h"

namespace vornic {

namespace {

constexpr std::string_view kTarget = "vornic";
constexpr std::string_view kPlatformTarget = "vornic::platform";

// Replaces the default terminate handler, which would write to standard error.
[[noreturn]] void on_terminate() {
  if (auto failure = std::current_exception()) {
    log_panic(describe_exception(failure));
  } else {
    log_panic("terminate called without an active exception");
  }
  std::abort();
}

// Ends the process with `code` once buffered output is out; nothing else is torn down,
// since worker threads may still be running.
[[noreturn]] void end_process(int code) {
  // Not fflush(nullptr): that would also wait for the lock of standard input, which the
  // headless driver holds while it reads (an end by signal comes in the middle of a read).
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

struct ContextThread {
  const std::function<shell::Context()>* generate = nullptr;
  std::optional<shell::Context> context;
  bool failed = false;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextThread*>(arg);
  try {
    job->context.emplace((*job->generate)());
  } catch (...) {
    job->failed = true;
    log_panic(describe_exception(std::current_exception()));
  }
  return nullptr;
}

// Stand-in for the user at the terminal while the application runs on the headless shell:
// "show", "close" and "quit" act like the tray items and the window's close button, and the
// end of input quits (so a run without a terminal ends at once).
void drive_headless_from_stdin(shell::headless::HeadlessBackend* backend) {
  std::thread([backend] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") break;
      if (line == "show") backend->press_tray_item("show");
      if (line == "close") (void)backend->request_close("main");
    }
    backend->press_tray_item("quit");
  }).detach();
}

// What start-up found before the logger existed (a settings file set aside ...): said on
// standard error at once, and written to the log file once setup has installed it.
std::vector<std::string>& start_notes() {
  static std::vector<std::string> notes;
  return notes;
}

// Set by setup: this process holds the single-instance slot and runs the application.
std::atomic<bool> g_set_up{false};
// Said on standard output by setup: what this run is on.
std::string& start_banner() {
  static std::string banner;
  return banner;
}

constexpr const char* kUsage =
    "Usage: quorvanel [--headless] [--automation]\n"
    "Keyboard and mouse automation: hotkeys, macros and scripts per program.\n"
    "\n"
    "  --headless    run without a window, driven from standard input (show, close, quit)\n"
    "  --automation  let WebKitWebDriver drive the window (end-to-end tests)\n"
    "  --help        show this text and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "A second start hands its arguments to the running instance and ends.\n"
    "\n"
    "Files (XDG base directories):\n"
    "  logs      $XDG_STATE_HOME/dev.quorvanel.desktop/logs (~/.local/state/...)\n"
    "  settings  $XDG_CONFIG_HOME/dev.quorvanel.desktop/settings.json (~/.config/...)\n"
    "  data      $XDG_DATA_HOME/dev.quorvanel.desktop (~/.local/share/...): scripts, the\n"
    "            local service's database\n"
    "  sign-in   the Secret Service; while it is unavailable, a private file in\n"
    "            $XDG_CONFIG_HOME/dev.quorvanel.desktop/credentials\n"
    "\n"
    "QV_LOCAL_SERVICE_URL (set by make run) is the local service's address for \"Local Dev\".\n";

// SIGTERM and SIGINT end the program through its normal shutdown, as the tray's quit does
// (input blocks cleared, a log line, the single-instance socket removed as the application
// goes). They are caught, not blocked: a blocked or ignored signal would be inherited by
// every program started from here (the session bus, the keyring, a browser), which could
// then not be stopped with them. The handler only writes the signal's number to a pipe that
// the watcher reads.
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int signal) {
  const int saved = errno;
  const auto number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = write(g_stop_pipe[1], &number, 1);
  errno = saved;
}

void watch_stop_signals(const shell::App& app) {
  if (g_stop_pipe[0] < 0) return;
  std::thread([app] {
    unsigned char number = 0;
    for (;;) {
      const ssize_t got = read(g_stop_pipe[0], &number, 1);
      if (got == 1) break;
      if (got < 0 && errno == EINTR) continue;
      return;  // the pipe is gone: nothing will arrive
    }
    const int signal = number;
    app.run_on_main_thread([app, signal] {
      log::info(kTarget, "{} received: shutting down", signal == SIGTERM ? "SIGTERM" : "SIGINT");
      shut_down_input();
      app.exit(0);
    });
  }).detach();
}

bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), flag) != args.end();
}

}  // namespace

void log_panic(const std::string& description) {
  if (log::enabled()) log::error(kTarget, "PANIC: {}", description);
}

void prepare_process_signals() {
  // What the program was started with is not passed on: every signal unblocked, and the
  // stop signals caught (a caught signal is back to its default in a started program).
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  if (g_stop_pipe[0] < 0 && pipe2(g_stop_pipe, O_CLOEXEC) != 0) {
    g_stop_pipe[0] = g_stop_pipe[1] = -1;
    return;
  }
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void install_failure_handler() {
  runtime::set_failure_hook(log_panic);
  std::set_terminate(on_terminate);
}

shell::Builder make_builder(std::vector<std::string> args, shell::UpdaterConfig updater) {
  auto updates = std::make_shared<commands::UpdateState>(update::settings_for_this_program(updater, QV_VERSION));
  updates->before_restart = shut_down_before_restart;
  shell::Builder builder;
  builder.plugin(shell::single_instance_plugin(focus_existing_instance))
      .plugin(shell::dialog_plugin())
      .plugin(shell::opener_plugin())
      .plugin(shell::updater_plugin(std::move(updater)))
      .plugin(shell::process_plugin())
      .plugin(shell::notification_plugin());
  builder.manage(state::AppState{})
      .manage(core::keystroke::KeystrokeHandler::create())
      .manage(commands::RecordingState{})
      .manage(commands::HotkeyCaptureState{})
      .manage(std::move(updates));
  builder.invoke_handler(commands::invoke_handler)
      .push_readers(commands::push_reader)
      .setup(setup_app)
      .on_window_event(handle_window_event);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  builder.command_line(std::move(args), ec ? std::string() : cwd.string());
  return builder;
}

shell::Context run_context_creation(const std::function<shell::Context()>& generate) {
  ContextThread job;
  job.generate = &generate;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) throw shell::Panic("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("Quorvanel: the generated application context failed during its creation\n", stderr);
    end_process(kContextFailureExitCode);
  }
  return std::move(*job.context);
}

void run(int argc, char** argv) {
  RunOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  run(std::move(options));
}

void run(RunOptions options) { end_process(run_to_exit(std::move(options))); }

int run_to_exit(RunOptions options) {
  if (has_arg(options.args, "--help") || has_arg(options.args, "-h")) {
    std::fputs(kUsage, stdout);
    std::fflush(stdout);
    return 0;
  }
  if (has_arg(options.args, "--version")) {
    std::printf("Quorvanel %s\n", context::kVersion);
    std::fflush(stdout);
    return 0;
  }
  install_failure_handler();
  shell::bound_freed_memory();
  // Only the program itself: a caller that brings its own backend keeps its signals.
  const bool own_process = !options.backend;
  if (own_process) prepare_process_signals();
  int code = 0;
  try {
    // The updater plug-in is given the context's update settings, so the context is built
    // before the builder is assembled; the plug-ins still register in their order.
    auto generate = options.generate_context
                        ? options.generate_context
                        : std::function<shell::Context()>([] { return context::generate_context(); });
    shell::Context context = run_context_creation(generate);
    shell::Builder builder = make_builder(options.args, context.updater);

    std::unique_ptr<shell::Backend> backend = std::move(options.backend);
    shell::headless::HeadlessBackend* headless = nullptr;
    std::string banner;
    if (!backend) {
      // --- Backend choice (shell/gtk/desktop.h): the desktop window and the real Linux
      // platform pieces when this program has them and a display is there, else headless.
      // `--headless` keeps the simulated keyboard, mouse and windows; the desktop gives each
      // facility its backend by name (platform/backends.h), and one left without is a failure.
      const bool headless_only = has_arg(options.args, "--headless");
      platform::choose_platform(headless_only ? platform::PlatformChoice::Simulated
                                              : platform::PlatformChoice::Desktop);
      auto desktop = shell::gtk::start_desktop(options.args, context::kIdentifier);
      for (auto& note : desktop.notes) {
        std::fprintf(stderr, "Quorvanel: %s\n", note.c_str());
        start_notes().push_back(std::move(note));
      }
      backend = std::move(desktop.backend);
      banner = std::move(desktop.banner);
      // Real input when a display answers; after the toolkit, whose windows it then wraps.
      // The facilities it could not serve are in the backend report, with the reason.
      if (!headless_only)
        (void)platform::x11::start([](bool error, const std::string& text) {
          if (!log::enabled()) return (void)std::fprintf(stderr, "Quorvanel: %s\n", text.c_str());
          if (error) return log::error("vornic::platform::x11", "{}", text);
          log::warn("vornic::platform::x11", "{}", text);
        });
      // One summary of what is real and what is simulated, from the one report of them.
      banner += "\nQuorvanel: " + platform::backend_summary();
      if (!backend) {
        auto in_process = std::make_unique<shell::headless::HeadlessBackend>();
        // A start without a window is still the one instance of this user.
        in_process->use_single_instance_slot();
        headless = in_process.get();
        backend = std::move(in_process);
      }
      // --- end of the backend choice
    }
    auto app = builder.build(std::move(context), std::move(backend));
    if (!app) throw shell::Panic("error while running the application: " + app.error());
    // What this run is on is said once it holds the single-instance slot (at setup); a start
    // that hands over says that instead.
    if (own_process) watch_stop_signals(*app);
    start_banner() = banner;
    if (headless) {
      start_banner() += "\nQuorvanel: type show, close or quit (end of input quits)";
      drive_headless_from_stdin(headless);
    }
    code = app->run();
    if (!g_set_up.load() && code == 0) {
      std::puts("Quorvanel: another instance is running; it took this start over");
      std::fflush(stdout);
    }
    if (options.on_exit) options.on_exit(*app);
  } catch (...) {
    // An unrecoverable failure on the main thread ends the process.
    log_panic(describe_exception(std::current_exception()));
    code = kContextFailureExitCode;
  }
  return code;
}

// ---------------------------------------------------------------- setup

namespace {

Status add_logger(shell::App& app) {
  auto folder = core::app_log_dir(app);
  if (!folder) return err("the log folder cannot be found: " + folder.error());
  shell::LoggerConfig config;
  config.folder = *folder;
  config.file_name = "quorvanel";
  config.max_file_size = 5'000'000;
  config.level = log::Level::Info;
  config.to_file = true;
  config.to_stdout = true;
  return app.add_plugin(std::make_unique<shell::LoggerPlugin>(std::move(config)));
}

void load_switches(state::AppState& state) {
  // A value that is missing or unreadable counts as on.
  state.close_to_tray.store(core::read_flag(core::kCloseToTray).value_or(true), std::memory_order_relaxed);
  state.stop_macros_on_focus_change.store(core::read_flag(core::kStopMacrosOnFocusChange).value_or(true),
                                          std::memory_order_relaxed);
  state.panic_stop_on_desktop_switch.store(core::read_flag(core::kPanicStopOnDesktopSwitch).value_or(true),
                                           std::memory_order_relaxed);
}

void colour_background(const shell::Window& window) {
  const auto colour = shell::Rgba::from_u32(core::theme_background_color());
  Status set = window.set_background_color(colour);
  if (set) set = window.set_webview_background_color(colour);
  if (!set) log::warn(kTarget, "set_background_color before show: {}", set.error());
}

// Each link only when the one before succeeded; without them the application still runs.
void start_input_side(platform::WindowHandle main_window) {
  Status started = hooks::start_input_hooks();
  if (started) started = hooks::register_raw_input(main_window);
  if (started) started = hooks::start_window_tracker();
  if (started) started = hooks::start_desktop_monitor();
  if (!started)
    log::error(kTarget, "Input manager initialization failed (app will continue without HID support): {}",
               started.error());
}

// In the order the interface expects them to start; none is awaited here. They end with
// the application's release, so no task outlives the state it reads.
void spawn_setup_tasks(const shell::App& app) {
  auto handler = app.state<commands::KeystrokeHandlerPtr>();
  auto engine = app.state<commands::ScriptEnginePtr>();
  auto stop_macros = [handler] { core::keystroke::stop_all_running_macros(*handler->running_macros()); };
  runtime::CancellationToken token;
  auto tasks = std::make_shared<std::vector<runtime::JoinHandle<void>>>();

  core::PanicStopActions panic{stop_macros, [engine] { engine->stop_all(); },
                               [](const shell::Window& window) { bring_main_window_forward(window.app(), false); }};
  tasks->push_back(core::spawn_panic_listener(app, std::move(panic), token));
  tasks->push_back(core::spawn_profile_switcher(app, stop_macros, token));
  tasks->push_back(core::spawn_keyboard_dispatcher(app, handler, token));
  tasks->push_back(core::spawn_mouse_dispatcher(app, handler, token));
  tasks->push_back(core::spawn_hid_dispatcher(app, handler, token));

  app.on_release([token, tasks] {
    token.cancel();
    for (const auto& task : *tasks) task.wait();
  });
}

}  // namespace

Status setup_app(shell::App& app) {
  // 1. From here on every module's records are written.
  if (auto added = add_logger(app); !added) return added;
  g_set_up.store(true);
  if (!start_banner().empty()) {
    std::puts(start_banner().c_str());
    std::fflush(stdout);
  }
  for (const auto& note : start_notes()) log::warn(kTarget, "{}", note);
  start_notes().clear();
  // What writes killed by an earlier end left behind; before anything of this run writes.
  for (const auto& removed : clear_stale_temporaries(app))
    log::info(kTarget, "removed a stale temporary file: {}", removed.string());
  // And what an install killed midway left beside the program.
  {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec)
      for (const auto& removed : update::remove_stale_stages(program))
        log::info(kTarget, "removed what an interrupted update left: {}", removed.string());
  }
  // Which backend serves each platform facility; one that could not start is a warning, and
  // all such are named together in one error.
  for (const auto& line : platform::backend_report()) {
    if (line.failed)
      log::warn(kPlatformTarget, "platform: {}", line.text);
    else
      log::info(kPlatformTarget, "platform: {}", line.text);
  }
  if (const auto failed = platform::failed_facilities(); !failed.empty()) {
    std::string names;
    for (const auto& name : failed) names += (names.empty() ? "" : ", ") + name;
    log::error(kPlatformTarget, "these facilities could not start and run simulated: {}", names);
  }

  // 2. The switches, before anything reads them.
  load_switches(app.state<state::AppState>());

  // 3. The main window, created hidden by the shell.
  auto window = app.get_window("main");
  if (!window) return err("Main window not found");
  auto handle = window->native_handle();
  if (!handle) return err("Failed to get HWND: " + handle.error());
  const platform::WindowHandle native{*handle};

  // 4. Its first paint in the theme's colour, then 5. visible and in front.
  colour_background(*window);
  core::force_foreground(*window, native);

  // 6. The hooks, raw input, the window tracker and the desktop monitor; they stop with the
  // application however its loop ended, so no monitor polls on into a later run's clock.
  start_input_side(native);
  app.on_release([] { shut_down_input(); });

  // 7. Raw input reaches the parser through the window's procedure, whatever 6 did.
  (void)platform::windows().set_window_subclass(native, hooks::main_window_subclass_proc, hooks::kRawInputSubclassId,
                                                0);
  log::info(kTarget, "WM_INPUT window subclass installed");

  // 8. Should an engine already be registered, the new one is dropped.
  if (app.manage(std::make_shared<scripting::ScriptEngine>(app))) {
    // Script threads hold the application; they end before its state is dropped.
    app.on_release([engine = app.state<commands::ScriptEnginePtr>()] {
      engine->stop_all();
      (void)scripting::wait_for_script_threads_to_end(std::chrono::seconds(5));
    });
  }

  // What scripts' image searches saw stays on this machine, in the application's own folder.
  if (auto debug = core::screen_debug_dir(app)) scripting::api::set_debug_dir(*debug);

  // 9. The tray stays until the process ends.
  shell::TrayConfig tray;
  tray.menu = {{"show", "Show Window"}, {"quit", "Quit Quorvanel"}};
  tray.icon = app.context().default_window_icon;
  if (auto made = app.create_tray(std::move(tray), {handle_tray_menu_event, handle_tray_icon_event}); !made)
    return made;

  // 10. The long-running tasks; none is awaited or kept.
  spawn_setup_tasks(app);
  return {};
}

}  // namespace vornic
