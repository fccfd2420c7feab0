// The desktop backend of the shell seam: GTK 3 windows holding WebKitGTK views.
//
// - The GTK main loop on the calling thread is the event loop; work posted from other
//   threads runs there in posting order.
// - Pages are served from the context's embedded asset table through the quorvanel://
//   scheme (web_origin.h); nothing is read from disk. A view may not leave that origin:
//   links the user follows to the web or mail go to the system's handler.
// - The bridge (bridge_protocol.h) is a script message handler with a reply; a message is
//   accepted only from the application's own top frame. Replies and events go back as
//   script evaluated in the top frame.
// - The tray is an AppIndicator (StatusNotifierItem) with the menu; such a tray reports no
//   clicks on its icon, only menu choices.
// - With `automation`, WebKitWebDriver may drive the windows (the views are created as
//   controlled by automation and handed to its session).
//
// Construct it on the main thread after gtk_init succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/own_windows.h"

namespace vornic::shell::gtk {

struct GtkOptions {
  bool automation = false;
  // The program's command line as started (argv[0] first), for restart.
  std::vector<std::string> argv;
};

class GtkBackend final : public Backend, public OwnWindows {
 public:
  explicit GtkBackend(GtkOptions options);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  int run(BackendHost& host) override;
  void exit(int code) override;
  void restart() override;
  void post(std::function<void()> task) override;
  bool on_main_thread() const override;
  bool claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                             const std::string& cwd) override;
  Status create_window(const WindowConfig& config) override;
  std::vector<std::string> window_labels() const override;
  Status window_request(const std::string& label, WindowRequest request) override;
  Result<WindowStatus> window_status(const std::string& label) const override;
  Status set_background_color(const std::string& label, Surface surface, Rgba colour) override;
  Result<std::uintptr_t> native_handle(const std::string& label) const override;
  Status emit(const std::string& label, const std::string& event, const std::string& payload) override;
  void set_drop_policy(const std::string& event, DropPolicy policy) override;
  bool wait_for_event_room(const std::string& event, std::size_t bytes, std::chrono::milliseconds bound,
                           const std::function<bool()>& stop) override;
  Status create_tray(const TrayConfig& config) override;
  // A status-notifier host (the desktop's tray) is registered on the session bus.
  bool tray_shown() const override;
  Status open(const std::string& target) override;
  Status notify(const Notification& notification) override;
  void message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) override;
  void file_dialog(const FileDialog& dialog,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;

  // --- The application's own windows by native handle (for the platform's window calls)
  std::optional<std::string> label_of(std::uintptr_t handle) const override;
  // Carries out a ShowWindow command (SW_HIDE, SW_RESTORE ...) on the window; returns
  // whether it was visible before.
  bool show_command(const std::string& label, int command) override;
  // Shows the window, raises it and gives it the focus.
  void bring_forward(const std::string& label) override;
  // The handle of the application window that has the focus, if one has.
  std::optional<std::uintptr_t> focused_handle() const override;

  // Any thread: runs the body of an async function in the page's own world of the window
  // (benchmarks drive the real page with it) and calls `done` on the main thread with the
  // JSON text of what it resolved to, or the error.
  void run_in_page(const std::string& label, std::string body, std::function<void(Result<std::string>)> done);

  // Called when the backend is destroyed (whoever holds on to it lets go).
  void on_destroy(std::function<void()> hook);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornic::shell::gtk
