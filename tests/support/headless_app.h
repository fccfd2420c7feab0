// The program as its entry runs it, on the in-process shell, its loop on a thread that plays the
// main thread: what the suites and benchmarks that drive the whole core start and quit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "hooks/hook_procedures.h"
#include "hooks/window_tracker.h"
#include "lib.h"
#include "platform/sim/desktop.h"
#include "platform/sim/threads.h"
#include "platform/windows.h"
#include "shell/headless/headless_backend.h"

namespace vornic::testing {

class HeadlessApp {
 public:
  enum class MainWindow {
    // A window of no display: the core's procedures then run where raw input arrives.
    None,
    // A window of the simulated desktop made by the loop's thread, as the desktop shell's
    // window is owned by the main thread.
    Simulated,
  };

  explicit HeadlessApp(MainWindow main_window = MainWindow::None) {
    auto backend = std::make_unique<shell::headless::HeadlessBackend>();
    backend_ = backend.get();
    if (main_window == MainWindow::None) {
      backend_->set_native_handle([](const std::string&) -> Result<std::uintptr_t> { return 0x5A000001u; });
    } else {
      backend_->set_native_handle([this](const std::string&) -> Result<std::uintptr_t> {
        std::call_once(made_, [this] { main_ = platform::windows().create_window({"Quorvanel", false, {}}); });
        return main_.value;
      });
    }
    RunOptions options;
    options.backend = std::move(backend);
    options.on_exit = [](const shell::App& app) { app.release(); };
    loop_ = std::thread([this, options = std::move(options)]() mutable { code_ = run_to_exit(std::move(options)); });
  }
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;
  ~HeadlessApp() {
    if (running()) (void)quit();
  }

  // Until the shell answers: the set-up has run.
  bool started() { return backend_->sync(); }

  // Until the input hook and the window tracker wait for their events, so that no key or focus
  // change of the test comes before they are in place.
  bool input_threads_waiting() {
    for (auto* id : {&hooks::INPUT_HOOK_THREAD_ID, &hooks::WINDOW_TRACKER_THREAD_ID}) {
      if (!platform::sim::desktop().wait_until([&] { return id->load() != 0; })) return false;
      if (!platform::sim::threads().wait_for_message_wait(id->load())) return false;
    }
    return true;
  }

  // Quits through the tray menu as a user would, and waits for the loop: the exit code.
  int quit() {
    backend_->press_tray_item("quit");
    loop_.join();  // the application and its backend are gone after this
    return code_;
  }

  bool running() const { return loop_.joinable(); }
  shell::headless::HeadlessBackend& backend() { return *backend_; }
  // The simulated main window, once the set-up has asked for it.
  platform::WindowHandle main_window() const { return main_; }

 private:
  shell::headless::HeadlessBackend* backend_ = nullptr;
  std::once_flag made_;
  platform::WindowHandle main_{};
  int code_ = -1;
  std::thread loop_;
};

}  // namespace vornic::testing
