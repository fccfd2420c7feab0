// The three long-running tasks that hand input from the channels to the keystroke handler.
//
// Each subscribes to its channel when it first runs and handles one event at a time, in
// channel order, until the channel closes. Lost messages of a lagging receiver are skipped
// silently. While a window of the system's own process is in front, no mapping is
// triggered; the keyboard task still reports every key to the interface as "key-event".
#pragma once

#include <memory>

#include "core/keystroke.h"
#include "shell/app.h"

namespace vornic::hooks {

void dispatch_keyboard_events(shell::App app, std::shared_ptr<core::keystroke::KeystrokeHandler> handler);
void dispatch_mouse_events(shell::App app, std::shared_ptr<core::keystroke::KeystrokeHandler> handler);
void dispatch_hid_events(shell::App app, std::shared_ptr<core::keystroke::KeystrokeHandler> handler);

// True when the own process id is known and the foreground window belongs to it.
bool own_window_in_foreground();

}  // namespace vornic::hooks
