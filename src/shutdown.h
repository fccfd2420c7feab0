// Leaving the window: the close request (hidden to the tray, or the input side shut down),
// the tray's menu and icon, a second start of the program handing over to this one, and
// bringing the main window forward.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace vornic {

// Shared by the window's close and the tray's quit, in this order: the desktop monitor
// stops polling, raw input is unregistered, every input block is cleared and the hook
// thread told to end, the window tracker told to quit. Running macros and scripts are left
// to end with the process.
void shut_down_input();

// The whole orderly end before the program hands over to a fresh copy of itself (an update's
// restart): every macro stopped and awaited (each releases what it holds), every script
// stopped and awaited, the input side shut down (blocks cleared), any key still down from
// synthesis released, and the log written out. Waits at most a few seconds for plays and
// scripts; what still runs then ends with the process.
void shut_down_before_restart(const shell::App& app);

// The shell's window-event listener: only a close request is handled.
void handle_window_event(const shell::Window& window, shell::WindowEvent& event);
// "quit": shut down input and exit with code 0; "show": bring the window forward.
void handle_tray_menu_event(shell::App& app, const shell::MenuEvent& event);
// A left-button release brings the window forward; every other icon event does nothing.
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
// The single-instance callback: the running instance comes forward (arguments unused).
void focus_existing_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Finds the window "main" and, when there is one: shows it (when asked), unminimizes it,
// forces it to the foreground and gives it the focus. Errors are ignored.
void bring_main_window_forward(const shell::App& app, bool send_show);

}  // namespace vornic
