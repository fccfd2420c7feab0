#include "shell/headless/headless_backend.h"

#include <fmt/format.h>

#include <algorithm>

namespace vornic::shell::headless {
namespace {

std::string not_found(const std::string& label) { return fmt::format("window {} not found", label); }

const char* request_name(WindowRequest r) {
  switch (r) {
    case WindowRequest::Show: return "show";
    case WindowRequest::Hide: return "hide";
    case WindowRequest::Minimize: return "minimize";
    case WindowRequest::Unminimize: return "unminimize";
    case WindowRequest::Maximize: return "maximize";
    case WindowRequest::Unmaximize: return "unmaximize";
    case WindowRequest::SetFocus: return "focus";
    case WindowRequest::Close: return "close";
    case WindowRequest::Destroy: return "destroy";
    case WindowRequest::StartDragging: return "start_dragging";
  }
  return "?";
}

}  // namespace

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

// ---------------------------------------------------------------- loop

int HeadlessBackend::run(BackendHost& host) {
  {
    std::lock_guard lock(mutex_);
    host_ = &host;
    main_thread_ = std::this_thread::get_id();
    running_ = true;
  }
  auto finish = [this] {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(queue_);
      host_ = nullptr;
      running_ = false;
      ended_ = true;
      if (!exit_code_) exit_code_ = 0;
    }
    cv_.notify_all();
    dropped.clear();  // outside the lock: dropping a call answers it
  };
  try {
    host.ready();
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return exit_requested_ || !queue_.empty(); });
        if (exit_requested_) break;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  std::lock_guard lock(mutex_);
  return *exit_code_;
}

void HeadlessBackend::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    if (!exit_requested_) {
      exit_requested_ = true;
      exit_code_ = code;
    }
  }
  cv_.notify_all();
}

void HeadlessBackend::restart() {
  {
    std::lock_guard lock(mutex_);
    restart_ = true;
  }
  exit(0);
}

void HeadlessBackend::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    queue_.push_back(std::move(task));
  }
  cv_.notify_all();
}

bool HeadlessBackend::on_main_thread() const {
  std::lock_guard lock(mutex_);
  return running_ && std::this_thread::get_id() == main_thread_;
}

bool HeadlessBackend::claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                                            const std::string& cwd) {
  if (real_slot_)
    return claim_single_instance_slot(slot_, identifier, {args, cwd},
                                      [this](Handover h) { second_instance(std::move(h.args), std::move(h.cwd)); });
  std::lock_guard lock(mutex_);
  if (!other_instance_) return true;
  forwarded_.push_back({args, cwd});
  return false;
}

// ---------------------------------------------------------------- windows

void HeadlessBackend::record_window(const std::string& label, const char* what) {
  window_log_.push_back(label + ":" + what);
}

Status HeadlessBackend::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  if (fail_window_) return err(*fail_window_);
  if (windows_.count(config.label)) return err(fmt::format("a window with label `{}` already exists", config.label));
  WindowState w;
  w.config = config;
  w.status.visible = config.visible;
  w.status.maximized = config.maximized;
  w.status.focused = config.visible && config.focus;
  w.window_background = config.background_color;
  w.webview_background = config.background_color;
  w.handle = next_handle_++;
  windows_.emplace(config.label, std::move(w));
  window_order_.push_back(config.label);
  record_window(config.label, "create");
  return {};
}

std::vector<std::string> HeadlessBackend::window_labels() const {
  std::lock_guard lock(mutex_);
  return window_order_;
}

Status HeadlessBackend::apply(const std::string& label, WindowRequest request) {
  // Called with mutex_ held.
  auto it = windows_.find(label);
  if (it == windows_.end()) return err(not_found(label));
  auto& s = it->second.status;
  record_window(label, request_name(request));
  switch (request) {
    case WindowRequest::Show: s.visible = true; break;
    case WindowRequest::Hide:
      s.visible = false;
      s.focused = false;
      break;
    case WindowRequest::Minimize:
      s.minimized = true;
      s.focused = false;
      break;
    case WindowRequest::Unminimize: s.minimized = false; break;
    case WindowRequest::Maximize:
      s.maximized = true;
      s.minimized = false;
      break;
    case WindowRequest::Unmaximize: s.maximized = false; break;
    case WindowRequest::SetFocus:
      for (auto& [other, w] : windows_) w.status.focused = false;
      s.focused = true;
      break;
    case WindowRequest::StartDragging: break;
    case WindowRequest::Close:
    case WindowRequest::Destroy: break;  // handled by the caller
  }
  return {};
}

Status HeadlessBackend::window_request(const std::string& label, WindowRequest request) {
  if (request == WindowRequest::Close) {
    {
      std::lock_guard lock(mutex_);
      if (!windows_.count(label)) return err(not_found(label));
      record_window(label, "close");
    }
    // A close request is an event of the loop, like the user's close button.
    post([this, label] { close_on_main(label, nullptr); });
    return {};
  }
  if (request == WindowRequest::Destroy) {
    {
      std::lock_guard lock(mutex_);
      if (!windows_.count(label)) return err(not_found(label));
      record_window(label, "destroy");
      windows_.erase(label);
      window_order_.erase(std::remove(window_order_.begin(), window_order_.end(), label), window_order_.end());
    }
    post([this, label] {
      if (host_) host_->window_event(label, WindowEventKind::Destroyed);
    });
    return {};
  }
  std::lock_guard lock(mutex_);
  return apply(label, request);
}

void HeadlessBackend::close_on_main(const std::string& label, std::shared_ptr<std::promise<bool>> done) {
  bool exists;
  {
    std::lock_guard lock(mutex_);
    exists = windows_.count(label) > 0;
  }
  bool closed = false;
  if (exists && host_ && host_->window_event(label, WindowEventKind::CloseRequested)) {
    {
      std::lock_guard lock(mutex_);
      closed = windows_.erase(label) > 0;
      window_order_.erase(std::remove(window_order_.begin(), window_order_.end(), label), window_order_.end());
    }
    if (closed) host_->window_event(label, WindowEventKind::Destroyed);
  }
  if (done) done->set_value(closed);
}

Result<WindowStatus> HeadlessBackend::window_status(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return err(not_found(label));
  return it->second.status;
}

Status HeadlessBackend::set_background_color(const std::string& label, Surface surface, Rgba colour) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return err(not_found(label));
  if (fail_background_) return err(*fail_background_);
  (surface == Surface::Window ? it->second.window_background : it->second.webview_background) = colour;
  record_window(label, surface == Surface::Window ? "background" : "webview-background");
  return {};
}

Result<std::uintptr_t> HeadlessBackend::native_handle(const std::string& label) const {
  std::function<Result<std::uintptr_t>(const std::string&)> provider;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return err(not_found(label));
    if (!handle_provider_) return it->second.handle;
    provider = handle_provider_;
  }
  return provider(label);
}

// ---------------------------------------------------------------- events, tray, services

Status HeadlessBackend::emit(const std::string& label, const std::string& event, const std::string& payload) {
  {
    std::lock_guard lock(mutex_);
    if (!label.empty() && !windows_.count(label)) return {};
    page_queue_.push({label, event, payload});
    if (!page_held_) deliver_to_page();
  }
  cv_.notify_all();
  return {};
}

void HeadlessBackend::set_drop_policy(const std::string& event, DropPolicy policy) {
  page_queue_.set_drop_policy(event, std::move(policy));
}

bool HeadlessBackend::wait_for_event_room(const std::string& event, std::size_t bytes, std::chrono::milliseconds bound,
                                          const std::function<bool()>& stop) {
  return page_queue_.wait_for_room(event, bytes, std::chrono::steady_clock::now() + bound, stop);
}

void HeadlessBackend::deliver_to_page() {
  for (auto batch = page_queue_.take_batch(); !batch.empty(); batch = page_queue_.take_batch())
    for (auto& e : batch) events_.push_back({std::move(e.label), std::move(e.event), std::move(e.payload)});
}

void HeadlessBackend::hold_page(bool held) {
  {
    std::lock_guard lock(mutex_);
    page_held_ = held;
    if (!held) deliver_to_page();
  }
  cv_.notify_all();
}

Status HeadlessBackend::create_tray(const TrayConfig& config) {
  std::lock_guard lock(mutex_);
  if (fail_tray_) return err(*fail_tray_);
  tray_ = config;
  return {};
}

Status HeadlessBackend::open(const std::string& target) {
  std::lock_guard lock(mutex_);
  opened_.push_back(target);
  return {};
}

Status HeadlessBackend::notify(const Notification& notification) {
  std::lock_guard lock(mutex_);
  if (fail_notify_) return err(*fail_notify_);
  notifications_.push_back(notification);
  return {};
}

void HeadlessBackend::message_dialog(const MessageDialog& dialog, std::function<void(bool)> done) {
  bool answer;
  {
    std::lock_guard lock(mutex_);
    message_dialogs_.push_back(dialog);
    answer = message_answer_;
  }
  post([done = std::move(done), answer] {
    if (done) done(answer);
  });
}

void HeadlessBackend::file_dialog(const FileDialog& dialog,
                                  std::function<void(std::optional<std::vector<std::string>>)> done) {
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    file_dialogs_.push_back(dialog);
    answer = file_answer_;
  }
  post([done = std::move(done), answer = std::move(answer)] {
    if (done) done(answer);
  });
}

// ---------------------------------------------------------------- test input

std::future<Reply> HeadlessBackend::invoke(std::string command, Payload payload, std::string window) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  post([this, promise, command = std::move(command), payload = std::move(payload),
        window = std::move(window)]() mutable {
    host_->invoke(window, std::move(command), std::move(payload),
                  [promise](Reply reply) { promise->set_value(std::move(reply)); });
  });
  return future;
}

void HeadlessBackend::press_tray_item(std::string id) {
  post([this, id = std::move(id)] { host_->tray_menu(id); });
}

void HeadlessBackend::tray_icon_event(TrayIconEvent event) {
  post([this, event] { host_->tray_icon(event); });
}

void HeadlessBackend::click_tray_icon(MouseButton button) {
  tray_icon_event(TrayIconEvent::click(button, ButtonState::Down));
  tray_icon_event(TrayIconEvent::click(button, ButtonState::Up));
}

std::future<bool> HeadlessBackend::request_close(std::string label) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  post([this, promise, label = std::move(label)] { close_on_main(label, promise); });
  return future;
}

void HeadlessBackend::second_instance(std::vector<std::string> args, std::string cwd) {
  post([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
    host_->second_instance(std::move(args), std::move(cwd));
  });
}

// ---------------------------------------------------------------- waiting and inspection

bool HeadlessBackend::sync(std::chrono::milliseconds wait) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  post([promise] { promise->set_value(); });
  if (future.wait_for(wait) != std::future_status::ready) return false;
  try {
    future.get();
    return true;
  } catch (const std::future_error&) {
    return false;  // the loop ended with the task still queued
  }
}

bool HeadlessBackend::wait_for_event(const std::string& event, std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, wait, [&] {
    return std::any_of(events_.begin(), events_.end(), [&](const EmittedEvent& e) { return e.event == event; });
  });
}

bool HeadlessBackend::wait_for_events(const std::string& event, std::size_t count,
                                      std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, wait, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                  [&](const EmittedEvent& e) { return e.event == event; })) >= count;
  });
}

std::optional<int> HeadlessBackend::wait_for_exit(std::chrono::milliseconds wait) const {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, wait, [&] { return ended_; })) return std::nullopt;
  return exit_code_;
}

std::vector<EmittedEvent> HeadlessBackend::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmittedEvent> HeadlessBackend::events_named(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<EmittedEvent> out;
  for (auto& e : events_)
    if (e.event == event) out.push_back(e);
  return out;
}

void HeadlessBackend::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::optional<WindowState> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessBackend::window_log() const {
  std::lock_guard lock(mutex_);
  return window_log_;
}

std::optional<TrayConfig> HeadlessBackend::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::vector<std::string> HeadlessBackend::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<Notification> HeadlessBackend::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<MessageDialog> HeadlessBackend::message_dialogs() const {
  std::lock_guard lock(mutex_);
  return message_dialogs_;
}

std::vector<FileDialog> HeadlessBackend::file_dialogs() const {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}

std::vector<ForwardedStart> HeadlessBackend::forwarded_starts() const {
  std::lock_guard lock(mutex_);
  return forwarded_;
}

bool HeadlessBackend::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool HeadlessBackend::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  if (!exit_requested_ && !ended_) return std::nullopt;
  return exit_code_;
}

bool HeadlessBackend::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

void HeadlessBackend::fail_window_creation(std::string error) {
  std::lock_guard lock(mutex_);
  fail_window_ = std::move(error);
}

void HeadlessBackend::fail_background_color(std::string error) {
  std::lock_guard lock(mutex_);
  fail_background_ = std::move(error);
}

void HeadlessBackend::fail_tray(std::string error) {
  std::lock_guard lock(mutex_);
  fail_tray_ = std::move(error);
}

void HeadlessBackend::fail_notifications(std::string error) {
  std::lock_guard lock(mutex_);
  fail_notify_ = std::move(error);
}

void HeadlessBackend::set_native_handle(std::function<Result<std::uintptr_t>(const std::string&)> provider) {
  std::lock_guard lock(mutex_);
  handle_provider_ = std::move(provider);
}

void HeadlessBackend::use_single_instance_slot() { real_slot_ = true; }

void HeadlessBackend::set_other_instance_running(bool running) {
  std::lock_guard lock(mutex_);
  other_instance_ = running;
}

void HeadlessBackend::answer_message_dialogs(bool answer) {
  std::lock_guard lock(mutex_);
  message_answer_ = answer;
}

void HeadlessBackend::answer_file_dialogs(std::optional<std::vector<std::string>> answer) {
  std::lock_guard lock(mutex_);
  file_answer_ = std::move(answer);
}

}  // namespace vornic::shell::headless
