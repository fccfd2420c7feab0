#include "shell/gtk/desktop.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/backends.h"
#include "platform/clipboard.h"
#include "platform/icons.h"
#include "platform/linux/install.h"
#include "platform/linux/realtime_kit.h"
#include "platform/thread_priority.h"
#include "platform/threads.h"
#include "platform/windows.h"
#include "shell/gtk/desktop_clipboard.h"
#include "shell/gtk/desktop_icons.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/own_windows.h"
#include "shell/log.h"

namespace vornic::shell::gtk {

namespace {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), flag) != args.end();
}

}  // namespace

DesktopStart start_desktop_impl(const std::vector<std::string>& args, std::string_view identifier) {
  DesktopStart out;
  auto installed = platform::linux::install(identifier, [](bool warning, const std::string& text) {
    if (!log::enabled()) return (void)std::fprintf(stderr, "Quorvanel: %s\n", text.c_str());
    if (warning) return log::warn("vornic::platform::linux", "{}", text);
    log::info("vornic::platform::linux", "{}", text);
  });
  out.notes = std::move(installed.notes);

  if (has_flag(args, "--headless")) {
    out.banner = "Quorvanel: running on the headless shell (--headless)";
    return out;
  }
  // The input threads ask the desktop for real-time priority; where it does not give it
  // they run as before, said once in the debug log.
  platform::set_input_priority_request(platform::linux::realtime_kit_request(
      [](const std::string& text) { log::debug("vornic::platform::linux", "{}", text); },
      [](const std::string& text) { log::info("vornic::platform::linux", "{}", text); }));
  g_set_prgname("quorvanel");
  g_set_application_name("Quorvanel");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const std::string why = display && *display ? std::string("GTK cannot open the display ") + display
                                                : std::string("no display (DISPLAY is not set)");
    platform::report_backend_failed(platform::Facility::Icons, "desktop entries and icon theme", why);
    platform::report_backend_failed(platform::Facility::Clipboard, "the GTK clipboard", why);
    out.banner = "Quorvanel: no display to open a window on (" + why + "); running on the headless shell";
    return out;
  }

  // Program icons come from the desktop entries and the icon theme of this display.
  static DesktopIcons* icons_backend = nullptr;
  if (icons_backend == nullptr) {
    icons_backend = new DesktopIcons(DesktopIconsOptions::from_environment());
    platform::set_icons(icons_backend);
  }
  platform::report_backend(platform::Facility::Icons, "desktop entries and icon theme");

  // Scripts read and write the desktop's clipboard; GTK answers on the main thread.
  static DesktopClipboard* clipboard_backend = nullptr;
  if (clipboard_backend == nullptr) {
    clipboard_backend = new DesktopClipboard();
    platform::set_clipboard_backend(clipboard_backend);
  }
  platform::report_backend(platform::Facility::Clipboard, "the GTK clipboard");

  GtkOptions options;
  options.automation = has_flag(args, "--automation");
  options.argv = args;
  auto backend = std::make_unique<GtkBackend>(std::move(options));
  // The core's window calls on its own window's handle reach the real window.
  static OwnWindowBridge* bridge = nullptr;
  if (bridge == nullptr) {
    bridge = new OwnWindowBridge(platform::windows(), *backend, platform::threads().current_thread_id());
    platform::set_windows_backend(bridge);
  }
  backend->on_destroy([] { bridge->detach(); });
  out.backend = std::move(backend);
  out.banner = std::string("Quorvanel: running in a desktop window (GTK, WebKitGTK)") +
               (has_flag(args, "--automation") ? " with automation allowed" : "");
  return out;
}

}  // namespace vornic::shell::gtk
