// Inside of shell::App: what every App and Window handle shares. Not for use outside
// src/shell/ (backends talk to it only through BackendHost).
#pragma once

#include "shell/app.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vornic::shell::detail {

struct AppCore final : BackendHost, std::enable_shared_from_this<AppCore> {
  Context app_context;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<StateRegistry> state;
  InvokeHandler invoke_handler;
  PushReaders push_readers;
  SetupHandler setup;
  WindowEventHandler window_event_handler;
  std::vector<std::string> args;
  std::string cwd;

  mutable std::mutex mutex;  // guards plugins, tray and release_hooks
  std::vector<std::unique_ptr<Plugin>> plugins;
  TrayHandlers tray;
  std::vector<std::function<void()>> release_hooks;
  std::atomic<bool> started{false};
  bool ready_done = false;  // main thread only

  App app() { return App(shared_from_this()); }

  const Context& context() const override { return app_context; }
  void ready() override;
  void invoke(const std::string& window, std::string command, Payload payload, AnswerFn answer) override;
  std::unique_ptr<RunReader> open_push(std::string_view command) override {
    return push_readers ? push_readers(command) : nullptr;
  }
  bool window_event(const std::string& window, WindowEventKind kind) override;
  void tray_menu(const std::string& item_id) override;
  void tray_icon(const TrayIconEvent& event) override;
  void second_instance(std::vector<std::string> args, std::string cwd) override;
};

}  // namespace vornic::shell::detail
