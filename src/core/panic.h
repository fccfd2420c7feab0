// The panic-stop listener: when input comes back to the application's own desktop and the
// switch panic_stop_on_desktop_switch is on, stops every macro, then every script, brings
// the main window forward and emits "panic-stop-triggered" (null payload).
#pragma once

#include <functional>

#include "hooks/channels.h"
#include "runtime/cancellation_token.h"
#include "runtime/task.h"
#include "shell/app.h"

namespace vornic::core {

struct PanicStopActions {
  std::function<void()> stop_all_macros;   // returns when every macro has stopped
  std::function<void()> stop_all_scripts;  // returns when every script has stopped
  // Unminimize, force to the foreground, focus; none: the listener does this itself
  // without the foreground helper.
  std::function<void(const shell::Window&)> bring_forward;
};

// The task body: runs until the channel closes or `token` is cancelled.
void listen_panic_stop(shell::App app, PanicStopActions actions, hooks::Receiver<hooks::PanicStopSignal> requests,
                       runtime::CancellationToken token = {});

// Subscribes now and spawns the listener.
runtime::JoinHandle<void> spawn_panic_listener(shell::App app, PanicStopActions actions,
                                               runtime::CancellationToken token = {});

}  // namespace vornic::core
