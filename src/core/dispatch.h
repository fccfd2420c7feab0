// The three long-running tasks that hand input from the channels to the keystroke handler.
//
// Each handles one event at a time, in channel order, until the channel closes or its token
// is cancelled. Lost messages of a lagging receiver are skipped silently. While a window of
// the system's own process is in front, no mapping is triggered; the keyboard task still
// reports every key to the interface as "key-event".
#pragma once

#include <memory>

#include "core/keystroke.h"
#include "hooks/channels.h"
#include "runtime/cancellation_token.h"
#include "runtime/task.h"
#include "shell/app.h"

namespace vornic::core {

using KeystrokeHandlerPtr = std::shared_ptr<core::keystroke::KeystrokeHandler>;

void dispatch_keyboard_events(shell::App app, KeystrokeHandlerPtr handler, hooks::Receiver<hooks::RawKeyEvent> keys,
                              runtime::CancellationToken token = {});
void dispatch_mouse_events(shell::App app, KeystrokeHandlerPtr handler, hooks::Receiver<records::MouseEventData> mouse,
                           runtime::CancellationToken token = {});
void dispatch_hid_events(shell::App app, KeystrokeHandlerPtr handler, hooks::Receiver<hooks::HidReport> reports,
                         runtime::CancellationToken token = {});

// Each subscribes to its channel now, so that nothing sent after the call is missed, and
// spawns its task: the keyboard's and the mouse's on a thread of their own, outside the pool.
runtime::JoinHandle<void> spawn_keyboard_dispatcher(shell::App app, KeystrokeHandlerPtr handler,
                                                    runtime::CancellationToken token = {});
runtime::JoinHandle<void> spawn_mouse_dispatcher(shell::App app, KeystrokeHandlerPtr handler,
                                                 runtime::CancellationToken token = {});
runtime::JoinHandle<void> spawn_hid_dispatcher(shell::App app, KeystrokeHandlerPtr handler,
                                               runtime::CancellationToken token = {});

// The names the keyboard and mouse dispatchers give when they ask for the input threads'
// priority (platform/thread_priority.h) for the threads of their own they run on.
inline constexpr const char* kKeyboardDispatcherName = "keyboard dispatcher";
inline constexpr const char* kMouseDispatcherName = "mouse dispatcher";

// True when the own process id is known and the foreground window belongs to it.
bool own_window_in_foreground();

}  // namespace vornic::core
