// The native core's entry: assembles the shell (plug-ins, managed state, handlers), builds
// the application context on a thread of its own and hands the main thread to the event
// loop, inside which the process ends. Also the start-up routine and the window and tray
// handlers that the entry installs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/macros.h"
#include "commands/scripts.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "shell/context.h"

namespace vornic {

// Exit code when the application context cannot be created.
inline constexpr int kContextFailureExitCode = 101;
inline constexpr std::size_t kContextThreadStack = 8'388'608;  // 8 MiB

struct RunOptions {
  std::vector<std::string> args;  // the program's arguments, handed to a running instance
  // Builds the context; null: context::generate_context().
  std::function<shell::Context()> generate_context;
  // The shell backend; null: the desktop's choice (the window when there is a display, else
  // the in-process shell driven from standard input).
  std::unique_ptr<shell::Backend> backend;
  // Called with the application once its loop has ended, before run_to_exit returns.
  std::function<void(const shell::App&)> on_exit;
};

// The entry. Never returns: the process ends when the event loop does.
[[noreturn]] void run(int argc, char** argv);
[[noreturn]] void run(RunOptions options);
// The entry without the end of the process: builds the application, runs its loop on the
// calling thread and returns the exit code (101 after an unrecoverable failure).
int run_to_exit(RunOptions options);

// The process-wide handler of unrecoverable failures: one error record, target "vornic",
// "PANIC: " and the description, once logging is enabled; nothing at all before that.
void log_panic(const std::string& description);
// Installs log_panic for failures in tasks, on other threads and for uncaught exceptions
// (which still end the process).
void install_failure_handler();

// Start-up of the program's own process, before any thread: clears the blocked-signal mask
// it was started with and catches SIGTERM and SIGINT (which the application's run then
// turns into its normal shutdown), so programs started from it get the default mask and
// dispositions of those signals.
void prepare_process_signals();

// The builder with the plug-ins, the managed states and the handlers, each in their order.
// The updater plug-in carries `updater` (the context's update settings).
shell::Builder make_builder(std::vector<std::string> args = {}, shell::UpdaterConfig updater = {});

// Runs `generate` on a new thread with an 8 MiB stack and waits for it. A failure inside it
// writes one line to standard error and ends the process with code 101.
shell::Context run_context_creation(const std::function<shell::Context()>& generate);

// Called by the shell once, on the main thread, at the first turn of the event loop: the
// logger, the switches from the registry, the main window coloured, shown and in front, the
// input side, the raw-input subclass, the script engine, the tray and the five tasks (the
// panic-stop listener, the profile switcher and the keyboard, mouse and HID dispatchers).
// The tasks run until the application is released, which stops and waits for them.
Status setup_app(shell::App& app);

// Window and tray handlers.
void handle_window_event(const shell::Window& window, shell::WindowEvent& event);
void handle_tray_menu_event(shell::App& app, const shell::MenuEvent& event);
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
void focus_existing_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
// Shared by the window's close and the tray's quit: stops the input side started by setup.
void shut_down_input();

}  // namespace vornic
