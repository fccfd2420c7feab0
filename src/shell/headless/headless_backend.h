// The in-process shell backend: no display, everything observable. Tests drive it (invoke
// commands, press tray items, ask a window to close) and read what the application did
// (answers, emitted events in order, window state, the exit code). `make run` uses it until
// the real window exists.
//
// The loop is a queue of tasks run one at a time on the thread that calls run(); the test
// controls below may be called from any thread and queue their work like real input would.
#pragma once

#include "shell/backend.h"
#include "shell/single_instance.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vornic::shell::headless {

// One emitted event: `target` is empty for an event to every window, else the window label.
struct EmittedEvent {
  std::string target;
  std::string event;
  std::string payload;  // JSON text as emitted
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

struct WindowState {
  WindowConfig config;
  WindowStatus status;
  std::optional<Rgba> window_background;
  std::optional<Rgba> webview_background;
  std::uintptr_t handle = 0;
};

struct ForwardedStart {
  std::vector<std::string> args;
  std::string cwd;
};

class HeadlessBackend final : public Backend {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  HeadlessBackend();
  ~HeadlessBackend() override;

  // ------------------------------------------------------------ Backend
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
  bool tray_shown() const override { return tray_shown_.load(); }
  Status open(const std::string& target) override;
  Status notify(const Notification& notification) override;
  void message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) override;
  void file_dialog(const FileDialog& dialog,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;

  // ------------------------------------------------------------ Input, as a user or page would
  // A command call from `window`'s page. The future is ready once the call is answered, from
  // whichever thread answers it.
  std::future<Reply> invoke(std::string command, Payload payload = Json::object(), std::string window = "main");
  void press_tray_item(std::string id);
  void tray_icon_event(TrayIconEvent event);
  // A click: a press then a release of `button`.
  void click_tray_icon(MouseButton button = MouseButton::Left);
  // The user's close button. The future holds true when the window closed, false when the
  // close was prevented or the window does not exist.
  std::future<bool> request_close(std::string label = "main");
  // A second start of the program handing over its arguments.
  void second_instance(std::vector<std::string> args, std::string cwd);

  // ------------------------------------------------------------ Waiting
  // Waits until the loop has run everything queued before this call; false when the loop
  // ended (or did not get there within the wait).
  bool sync(std::chrono::milliseconds wait = kDefaultWait);
  // Waits until an event named `event` has been emitted (now or earlier).
  bool wait_for_event(const std::string& event, std::chrono::milliseconds wait = kDefaultWait) const;
  // Waits until `count` events named `event` have been emitted since the last clear_events().
  bool wait_for_events(const std::string& event, std::size_t count,
                       std::chrono::milliseconds wait = kDefaultWait) const;
  // Waits for run() to return; its exit code, or nothing when it did not within the wait.
  std::optional<int> wait_for_exit(std::chrono::milliseconds wait = kDefaultWait) const;

  // ------------------------------------------------------------ What the application did
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(const std::string& event) const;
  void clear_events();
  std::optional<WindowState> window(const std::string& label = "main") const;
  // Window requests and creations in order, as "label:request" ("main:create", "main:show").
  std::vector<std::string> window_log() const;
  std::optional<TrayConfig> tray() const;
  std::vector<std::string> opened() const;
  std::vector<Notification> notifications() const;
  std::vector<MessageDialog> message_dialogs() const;
  std::vector<FileDialog> file_dialogs() const;
  std::vector<ForwardedStart> forwarded_starts() const;  // starts handed to another instance
  bool running() const;                                  // inside run()
  bool ended() const;                                    // run() has returned
  std::optional<int> exit_code() const;
  bool restart_requested() const;

  // ------------------------------------------------------------ Failure injection and setup
  void fail_window_creation(std::string error);
  void fail_background_color(std::string error);
  void fail_tray(std::string error);
  // Whether the desktop shows tray icons (it does unless told otherwise).
  void set_tray_shown(bool shown) { tray_shown_.store(shown); }
  // From now on notify() refuses every notification with `error` (and records none).
  void fail_notifications(std::string error);
  // Replaces the native handle answer (default: a distinct non-zero id per window).
  void set_native_handle(std::function<Result<std::uintptr_t>(const std::string& label)> provider);
  // Pretends another instance holds the single-instance slot.
  void set_other_instance_running(bool running);
  // The program itself on this shell (no window): claims this user's real slot, as the
  // desktop shell does, and takes later starts' handovers.
  void use_single_instance_slot();
  void answer_message_dialogs(bool answer);
  void answer_file_dialogs(std::optional<std::vector<std::string>> answer);
  // A page that falls behind: while held, events wait in the page's bounded queue (where
  // those with a drop policy give way) instead of reaching events(); letting go delivers
  // what waits, a batch at a time as a page takes them.
  void hold_page(bool held);
  std::size_t page_pending() const { return page_queue_.pending(); }

 private:
  Status apply(const std::string& label, WindowRequest request);
  void close_on_main(const std::string& label, std::shared_ptr<std::promise<bool>> done);
  void record_window(const std::string& label, const char* what);
  // Moves what the page queue holds into events_ (mutex_ held).
  void deliver_to_page();

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  BackendHost* host_ = nullptr;
  std::thread::id main_thread_;
  bool running_ = false;
  bool ended_ = false;
  bool exit_requested_ = false;
  std::optional<int> exit_code_;
  bool restart_ = false;

  std::map<std::string, WindowState> windows_;
  std::vector<std::string> window_order_;
  std::uintptr_t next_handle_ = 0x1001;
  std::vector<std::string> window_log_;
  std::vector<EmittedEvent> events_;
  EventBatcher page_queue_;
  bool page_held_ = false;
  std::optional<TrayConfig> tray_;
  std::vector<std::string> opened_;
  std::vector<Notification> notifications_;
  std::vector<MessageDialog> message_dialogs_;
  std::vector<FileDialog> file_dialogs_;
  std::vector<ForwardedStart> forwarded_;

  std::optional<std::string> fail_window_;
  std::optional<std::string> fail_background_;
  std::optional<std::string> fail_tray_;
  std::atomic<bool> tray_shown_{true};
  std::optional<std::string> fail_notify_;
  std::function<Result<std::uintptr_t>(const std::string&)> handle_provider_;
  bool other_instance_ = false;
  bool message_answer_ = true;
  std::optional<std::vector<std::string>> file_answer_;
  bool real_slot_ = false;
  // Last, so its reader (which posts here) ends before anything else goes.
  SingleInstance slot_;
};

}  // namespace vornic::shell::headless
