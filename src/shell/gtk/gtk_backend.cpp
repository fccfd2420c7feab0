// GtkBackend: the loop, posting to it, and events to the pages.
#include "shell/gtk/gtk_backend.h"

#include "shell/gtk/gtk_backend_impl.h"

namespace vornic::shell::gtk {

gboolean GtkBackend::Impl::drain(gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(impl->mutex);
    tasks.swap(impl->queue);
    impl->wake_pending = false;
  }
  while (!tasks.empty()) {
    auto task = std::move(tasks.front());
    tasks.pop_front();
    impl->guard(task);
    bool stop;
    {
      std::lock_guard lock(impl->mutex);
      stop = impl->exit_requested || impl->fatal;
      if (stop) {
        // Keep the rest in order for the drop at the end of run().
        for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) impl->queue.push_front(std::move(*it));
      }
    }
    if (stop) break;
  }
  return G_SOURCE_REMOVE;
}

bool GtkBackend::Impl::enqueue(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex);
    if (ended) return false;
    queue.push_back(std::move(task));
    if (!wake_pending) wake = wake_pending = true;
  }
  if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain, this, nullptr);
  return true;
}

void GtkBackend::Impl::update_status(Entry* e) {
  std::lock_guard lock(mutex);
  auto it = mirror.find(e->label);
  if (it == mirror.end()) return;
  it->second.status.visible = gtk_widget_get_visible(e->window);
  if (!it->second.status.visible) it->second.status.focused = false;
}

GtkBackend::Impl::Entry* GtkBackend::Impl::entry(const std::string& label) {
  auto it = entries.find(label);
  return it == entries.end() ? nullptr : it->second.get();
}

bool GtkBackend::Impl::known(const std::string& label) const {
  std::lock_guard lock(mutex);
  return mirror.count(label) > 0;
}

void GtkBackend::Impl::schedule_event_flush() {
  if (events_timer != 0 || batches_in_flight > 0) return;
  events_timer = g_timeout_add(kFrameMs, &Impl::flush_events, this);
}

gboolean GtkBackend::Impl::flush_events(gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  impl->events_timer = 0;
  impl->guard([impl] { impl->send_event_batch(); });
  return G_SOURCE_REMOVE;
}

void GtkBackend::Impl::send_event_batch() {
  const std::vector<QueuedEvent> batch = events.take_batch();
  if (batch.empty()) return;  // the next emit schedules again
  for (auto& [l, e] : entries) {
    std::string script;
    for (const auto& ev : batch)
      if (ev.label.empty() || ev.label == l) script += event_script(ev.event, ev.payload);
    if (script.empty()) continue;
    ++batches_in_flight;
    webkit_web_view_evaluate_javascript(e->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, &Impl::on_batch_run, this);
  }
  if (batches_in_flight == 0) schedule_event_flush();
}

void GtkBackend::Impl::on_batch_run(GObject* view, GAsyncResult* result, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(value);
  if (--impl->batches_in_flight == 0 && impl->running.load()) impl->schedule_event_flush();
}

void GtkBackend::Impl::take_handover(Handover handover) {
  on_main_or_post([this, handover = std::move(handover)]() mutable {
    guard([&] {
      if (host) host->second_instance(std::move(handover.args), std::move(handover.cwd));
    });
  });
}

GtkBackend::GtkBackend(GtkOptions options) : impl_(std::make_unique<Impl>(this, std::move(options))) {
  std::error_code ec;
  if (auto self_exe = fs::read_symlink("/proc/self/exe", ec); !ec) impl_->self_exe = self_exe.string();
}

GtkBackend::~GtkBackend() {
  if (impl_->destroy_hook) impl_->destroy_hook();
  // A wake-up still pending must not find this backend gone.
  while (g_idle_remove_by_data(impl_.get())) {
  }
  impl_->single.release();
  impl_->drop_tray();
  if (impl_->loop) g_main_loop_unref(impl_->loop);
}

int GtkBackend::run(BackendHost& host) {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    d.host = &host;
    d.main_thread = std::this_thread::get_id();
  }
  d.loop = g_main_loop_new(nullptr, FALSE);
  d.running = true;

  auto finish = [&] {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(d.mutex);
      d.ended = true;
      dropped.swap(d.queue);
    }
    dropped.clear();  // dropping a call's task answers it (and posts nothing any more)
    std::vector<std::string> labels;
    for (auto& [label, e] : d.entries) labels.push_back(label);
    d.host = nullptr;  // no window events for the teardown
    if (d.events_timer != 0) g_source_remove(std::exchange(d.events_timer, 0u));
    for (auto& l : labels) d.destroy(l);
    d.wait_for_asset_jobs();
    d.drop_tray();
    d.running = false;
  };

  try {
    host.ready();
  } catch (...) {
    finish();
    throw;
  }
  bool stop;
  {
    std::lock_guard lock(d.mutex);
    stop = d.exit_requested || d.fatal;
  }
  if (!stop) g_main_loop_run(d.loop);
  finish();
  std::exception_ptr fatal;
  int code;
  {
    std::lock_guard lock(d.mutex);
    fatal = d.fatal;
    code = d.exit_code;
  }
  if (fatal) std::rethrow_exception(fatal);
  return code;
}

void GtkBackend::exit(int code) {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    if (d.exit_requested) return;
    d.exit_requested = true;
    d.exit_code = code;
  }
  if (d.loop) g_main_loop_quit(d.loop);  // safe from any thread
}

void GtkBackend::restart() {
  impl_->on_main_or_post([this] {
    Impl& d = *impl_;
    // A fresh copy must find the slot free, or it would hand its start back to us.
    d.single.release();
    std::vector<std::string> argv = d.options.argv;
    if (argv.empty()) argv.push_back("quorvanel");
    std::string program = argv.front();
    // The program's file as it was at start: once an update has swapped a new file in, the
    // running image's own link names the old one, which is gone.
    if (!d.self_exe.empty()) program = d.self_exe;
    std::vector<char*> args;
    args.push_back(program.data());
    for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(argv[i].data());
    args.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      log::error(kLog, "restart failed, the application keeps running: {}", error ? error->message : "unknown");
      if (error) g_error_free(error);
      claim_single_instance_slot(d.single, d.identifier, {d.start_args, d.start_cwd},
                                 [&d](Handover h) { d.take_handover(std::move(h)); });
      return;
    }
    exit(0);
  });
}

void GtkBackend::post(std::function<void()> task) { impl_->enqueue(std::move(task)); }

bool GtkBackend::on_main_thread() const { return impl_->on_main(); }

bool GtkBackend::claim_single_instance(const std::string& identifier, const std::vector<std::string>& args,
                                       const std::string& cwd) {
  Impl& d = *impl_;
  d.identifier = identifier;
  d.start_args = args;
  d.start_cwd = cwd;
  return claim_single_instance_slot(d.single, identifier, {args, cwd},
                                    [&d](Handover h) { d.take_handover(std::move(h)); });
}

Status GtkBackend::emit(const std::string& label, const std::string& event, const std::string& payload) {
  Impl& d = *impl_;
  if (d.events.push({label, event, payload})) d.on_main_or_post([&d] { d.schedule_event_flush(); });
  return {};
}

void GtkBackend::set_drop_policy(const std::string& event, DropPolicy policy) {
  impl_->events.set_drop_policy(event, std::move(policy));
}

bool GtkBackend::wait_for_event_room(const std::string& event, std::size_t bytes, std::chrono::milliseconds bound,
                                     const std::function<bool()>& stop) {
  return impl_->events.wait_for_room(event, bytes, std::chrono::steady_clock::now() + bound, stop);
}

void GtkBackend::on_destroy(std::function<void()> hook) { impl_->destroy_hook = std::move(hook); }

}  // namespace vornic::shell::gtk
