// The backend interface of the shell seam: what a windowing backend (shell/headless for tests,
// shell/gtk for the desktop) implements. shell::App holds one backend and keeps all of the
// application's rules (managed state, handlers, the timing of setup, "Command {} not found",
// exit after the last window) on its own side, so a backend only hosts windows and delivers.
//
// Threads: the thread that calls run() is the main thread. Methods marked "any thread" may be
// called from worker threads too; a backend whose toolkit is single-threaded marshals those to
// its main thread (without blocking the main thread on itself). The BackendHost callbacks are
// always made on the main thread.
#pragma once

#include "base/result.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/event_batcher.h"
#include "shell/services.h"
#include "shell/streamed_push.h"
#include "shell/tray.h"
#include "shell/window.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vornic::shell {

// Implemented by shell::App; the backend calls it from the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;

  // The application's context: the asset table to serve pages from, the security policy,
  // the product name and version. Valid from run() on, for the life of the application.
  virtual const Context& context() const = 0;

  // Call once, at the first turn of the loop, before delivering any other event. The host
  // creates the windows of the context (through Backend::create_window) and runs setup. It
  // throws Panic when either fails; let that propagate out of run().
  virtual void ready() = 0;

  // A command call from the page of `window`. `answer` is called exactly once, possibly later
  // and from another thread.
  virtual void invoke(const std::string& window, std::string command, Payload payload, AnswerFn answer) = 0;

  // The reader of a long push of `command` read as its pieces come (see streamed_push.h);
  // none when the command's pushes are joined and read whole.
  virtual std::unique_ptr<RunReader> open_push(std::string_view command) {
    (void)command;
    return nullptr;
  }

  // A window event. For CloseRequested the result says whether the close may proceed; when it
  // may, the backend destroys the window and then reports Destroyed. Other kinds: result unused.
  virtual bool window_event(const std::string& window, WindowEventKind kind) = 0;

  virtual void tray_menu(const std::string& item_id) = 0;
  virtual void tray_icon(const TrayIconEvent& event) = 0;

  // Another start of the program handed over its arguments and working directory.
  virtual void second_instance(std::vector<std::string> args, std::string cwd) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // --- Event loop
  // Runs the loop on the calling thread (the main thread): first host.ready(), then events,
  // until exit(); returns the exit code.
  virtual int run(BackendHost& host) = 0;
  // Any thread: ends run() with `code` after the task in progress.
  virtual void exit(int code) = 0;
  // Any thread: starts a fresh copy of the program, then ends run() with 0.
  virtual void restart() = 0;
  // Any thread: runs `task` on the main thread, in posting order. Tasks posted after the loop
  // ended are dropped.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // --- Single instance
  // Claims the single-instance slot named by `identifier`. When another instance holds it,
  // hands it `args` and `cwd` and returns false (this process should then end with 0).
  virtual bool claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                                     const std::string& cwd) = 0;

  // --- Windows (any thread)
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Fails with "window {label} not found" for an unknown label. Close must run the
  // CloseRequested / Destroyed sequence of BackendHost::window_event.
  virtual Status window_request(const std::string& label, WindowRequest request) = 0;
  virtual Result<WindowStatus> window_status(const std::string& label) const = 0;
  virtual Status set_background_color(const std::string& label, Surface surface, Rgba colour) = 0;
  virtual Result<std::uintptr_t> native_handle(const std::string& label) const = 0;

  // --- Events to the interface (any thread)
  // `payload` is JSON text. An empty `label` means every window; an unknown label delivers
  // nothing and is not an error.
  virtual Status emit(const std::string& label, const std::string& event, const std::string& payload) = 0;
  // How events named `event` give way when a page falls behind; for backends that queue
  // events for a page.
  virtual void set_drop_policy(const std::string& event, DropPolicy policy) {
    (void)event;
    (void)policy;
  }
  // Waits, up to `bound` or until `stop()`, while the page's queue has no room for an event
  // of `bytes` named `event`; false when the event would give way. For backends without a
  // page's queue, true at once.
  virtual bool wait_for_event_room(const std::string& event, std::size_t bytes, std::chrono::milliseconds bound,
                                   const std::function<bool()>& stop) {
    (void)event;
    (void)bytes;
    (void)bound;
    (void)stop;
    return true;
  }

  // --- Tray (any thread)
  virtual Status create_tray(const TrayConfig& config) = 0;
  // Whether the desktop shows tray icons at all, so a window hidden to the tray can be found
  // again. A backend that cannot tell says yes.
  virtual bool tray_shown() const { return true; }

  // --- Services (any thread)
  // Opens a URL or a path with the system's handler.
  virtual Status open(const std::string& target) = 0;
  virtual Status notify(const Notification& notification) = 0;
  // `done` is called once, on the main thread: true for Ok/Yes.
  virtual void message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) = 0;
  // `done` is called once, on the main thread: the chosen paths, or nothing when cancelled.
  virtual void file_dialog(const FileDialog& dialog,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

}  // namespace vornic::shell
