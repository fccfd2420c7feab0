// GtkBackend: the web context, the pages' scheme, the views' signals and the bridge.
#include <cstdio>

#include "shell/gtk/gtk_backend_impl.h"

namespace vornic::shell::gtk {

namespace {

// A pending reply of the page. Its objects are released on the main thread only, when the
// reply is sent; one that never is (the loop ended first) is left to the process's end.
struct ReplySlot {
  // Holds one reference, taken when the slot is filled and dropped by send; null means there is
  // nothing left to send.
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  // Answers the page at most once: both pointers are nulled after their references are dropped, so
  // a second call returns at the first test.
  void send(const std::string& text) {
    if (reply == nullptr) return;
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
    reply = nullptr;
    context = nullptr;
  }
};

}  // namespace

const AssetTable& GtkBackend::Impl::assets() const {
  static const AssetTable empty;
  const Context* c = context();
  return c ? c->assets : empty;
}

// Sets the context up on the first call and returns the same pointer afterwards, so the scheme is
// registered once however many windows are created. It is WebKit's default context and no
// reference is taken.
WebKitWebContext* GtkBackend::Impl::ensure_web_context() {
  if (web_context) return web_context;
  web_context = webkit_web_context_get_default();
  // WebKit keeps a bare pointer to this object, with no destroy notify, so the object must live as
  // long as the scheme can be asked for.
  webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), &Impl::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(&Impl::on_automation_started), this);
  }
  return web_context;
}

namespace {

// One page request on its way: the reply is made on a worker thread (the largest assets take
// a while to decompress, and the main thread meanwhile draws the window and answers the
// bridge), then handed to the view on the main thread.
struct AssetJob {
  GtkBackend::Impl* impl = nullptr;
  // The pointers are borrowed and read on the worker thread; the job owns only its path and its
  // reply.
  const AssetTable* table = nullptr;
  const SecurityConfig* security = nullptr;
  std::string path;
  AssetReply reply;
};

// Runs on a worker thread, so it touches no GTK or WebKit object: it only fills in the job's
// reply. Returning the task's result then brings finish_reply about on the main thread.
void make_reply(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<AssetJob*>(data);
  static const std::string service_origin = local_service_origin(chosen_service());
  job->reply = serve_asset(*job->table, *job->security, job->path, service_origin);
  job->impl->asset_job_done();
  g_task_return_boolean(task, TRUE);
}

// Turns the finished reply into a WebKit response. A status other than 200 is logged but still
// sent, body and headers included. The job is freed with the task's data, not here.
void finish_reply(GObject* source, GAsyncResult* result, gpointer) {
  auto* request = WEBKIT_URI_SCHEME_REQUEST(source);
  auto* job = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
  AssetReply& reply = job->reply;
  if (reply.status != 200) log::warn(kLog, "page request {} answered {}", job->path, reply.status);
  // The body moves into the stream's bytes, which free it when the view has read them.
  auto* body = new std::string(std::move(reply.body));
  // The stream can outlive this function, so the bytes own the heap string and delete it when
  // their last reference goes.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers of its own the response takes its type from them, so it goes in there too.
  soup_message_headers_set_content_type(headers, reply.content_type.c_str(), nullptr);
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void GtkBackend::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_own_origin(uri)) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an application page");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const Context* c = impl->context();
  // Static, because the worker reads it through a pointer after this function has returned.
  static const SecurityConfig no_policy;
  // The table and the policy are the context's, which outlives every window and its requests.
  impl->asset_job_started();
  auto* job =
      new AssetJob{impl,
                   &impl->assets(),
                   c ? &c->security : &no_policy,
                   webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/",
                   {}};
  // The task keeps the request alive as its source object, and the running thread keeps the task,
  // so the local reference can go right after the start.
  GTask* task = g_task_new(request, nullptr, &finish_reply, nullptr);
  g_task_set_task_data(task, job, [](gpointer j) { delete static_cast<AssetJob*>(j); });
  g_task_run_in_thread(task, &make_reply);
  g_object_unref(task);
}

void GtkBackend::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  const Context* c = impl->context();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, c && !c->product_name.empty() ? c->product_name.c_str() : "Quorvanel");
  unsigned major = 0, minor = 0, micro = 0;
  // Parts that cannot be read stay zero: "2.5" gives 2, 5 and 0, and "2.5.1-beta" gives 2, 5 and
  // 1.
  if (c) std::sscanf(c->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_view), impl);
  log::info(kLog, "automation session started");
}

// Hands out an existing view, not a new one: that of the window created first among those still
// open, since create appends to order and destroy removes from it. Null when none is open.
WebKitWebView* GtkBackend::Impl::on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  std::string first;
  {
    std::lock_guard lock(impl->mutex);
    if (!impl->order.empty()) first = impl->order.front();
  }
  Entry* e = first.empty() ? nullptr : impl->entry(first);
  return e ? e->view : nullptr;
}

// Returning TRUE claims the decision, so each branch of the switch has to use or ignore it; FALSE
// leaves the other kinds, such as responses, to WebKit's default.
gboolean GtkBackend::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* e = static_cast<Entry*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = uri_c ? uri_c : "";
  Navigation verdict = judge_navigation(uri, webkit_navigation_action_is_user_gesture(action));
  // One page per window: the application opens no windows of its own pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && verdict == Navigation::Allow)
    verdict = Navigation::Refuse;
  switch (verdict) {
    case Navigation::Allow: webkit_policy_decision_use(decision); break;
    case Navigation::OpenExternally:
      webkit_policy_decision_ignore(decision);
      if (auto opened = e->impl->self->open(uri); !opened)
        log::warn(kLog, "could not open {} in the system's handler", uri_for_log(uri));
      break;
    case Navigation::Refuse:
      webkit_policy_decision_ignore(decision);
      e->impl->warn_refused(fmt::format("refused a navigation of window {} to {}", e->label, uri_for_log(uri)));
      break;
  }
  return TRUE;
}

// Backs up on_decide_policy: at the commit the view's URI is that of the new page, so a foreign
// page that got this far is noticed and replaced.
void GtkBackend::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  // Said once the log exists (the windows are made before it).
  if (event == WEBKIT_LOAD_STARTED && std::exchange(e->impl->software_drawing, false))
    log::info(kLog, "the display has no direct rendering (DRI): pages are drawn without GL compositing");
  if (event != WEBKIT_LOAD_COMMITTED) return;
  e->pushes.clear();  // pieces of the page that went away complete nothing
  const char* uri_c = webkit_web_view_get_uri(view);
  const std::string uri = uri_c ? uri_c : "";
  if (is_own_origin(uri)) return;
  e->impl->warn_refused(
      fmt::format("window {} left the application's pages for {}; loading its page again", e->label, uri_for_log(uri)));
  // This load brings the handler round again, so start_url has to give an address that
  // is_own_origin accepts, or the two would go on for ever.
  webkit_web_view_load_uri(view, start_url(e->config.url).c_str());
}

void GtkBackend::Impl::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                                 gpointer data) {
  auto* e = static_cast<Entry*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  log::error(kLog, "the page of window {} stopped ({}); reloading it", e->label,
             reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  webkit_web_view_reload(view);
}

// Takes a bridge message and answers it through the reply. Pieces of a long push are joined in the
// Entry until the command is whole; other messages are read in one go. Both paths end in the same
// call to the host, and what cannot be read is refused. TRUE tells WebKit the reply is dealt with
// here, now or later.
gboolean GtkBackend::Impl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* e = static_cast<Entry*>(data);
  Impl* impl = e->impl;
  const char* uri_c = webkit_web_view_get_uri(e->view);
  const std::string uri = uri_c ? uri_c : "";
  Result<BridgeCall> call = err("not the application's page");
  if (is_own_origin(uri) && is_bridge_chunk(value)) {
    // A piece of a long push: joined here, piece by piece, so no one step holds the loop.
    auto chunk = read_bridge_chunk(value, impl->key);
    const PushReaders readers = [impl](std::string_view command) {
      return impl->host ? impl->host->open_push(command) : nullptr;
    };
    auto joined =
        chunk ? e->pushes.add(std::move(*chunk), readers) : Result<std::optional<BridgeCall>>(err(chunk.error()));
    // A good result with an empty optional means the piece was taken and more are to come. It gets
    // an ok of its own and the host is not called; a finished call goes on below, hence the double
    // dereference.
    if (joined && !joined->has_value()) {
      JSCValue* ack = jsc_value_new_string(jsc_value_get_context(value), R"({"ok":true,"value":null})");
      webkit_script_message_reply_return_value(reply, ack);
      g_object_unref(ack);
      return TRUE;
    }
    call = joined ? Result<BridgeCall>(std::move(**joined)) : Result<BridgeCall>(err(joined.error()));
  } else if (is_own_origin(uri)) {
    call = read_bridge_message(value, impl->key);
  }
  if (!call) {
    impl->warn_refused(
        fmt::format("refused a bridge message in window {} ({}): {}", e->label, uri_for_log(uri), call.error()));
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  // The host may answer after this handler has returned and from another thread, so the reply and
  // its context are referenced and shared with the callback.
  auto slot = std::make_shared<ReplySlot>();
  slot->reply = webkit_script_message_reply_ref(reply);
  slot->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  // A copy, since the command may close the window and free the Entry during the call.
  const std::string label = e->label;
  impl->guard([&] {
    if (!impl->host) return;
    // The callback holds no Entry, so an answer may come after the window is gone. The text is
    // made on the answering thread; only the send goes to the main one.
    impl->host->invoke(label, std::move(call->command), std::move(call->payload), [impl, slot](Reply answer) {
      std::string text = reply_text(answer);
      impl->on_main_or_post([slot, text = std::move(text)] { slot->send(text); });
    });
  });
  return TRUE;
}

// A page can cause refusals as fast as it likes, so the limiter picks which are logged. With
// held_back at 12, the next line ends in "(12 more refusals not logged)".
void GtkBackend::Impl::warn_refused(const std::string& what) {
  std::size_t held_back = 0;
  if (!refusal_limiter.admit(WarnLimiter::Clock::now(), held_back)) return;
  if (held_back)
    log::warn(kLog, "{} ({} more refusals not logged)", what, held_back);
  else
    log::warn(kLog, "{}", what);
}

// Runs a function body in the window's page and hands its result to done on the main thread, as
// JSON text or as an error when the window is unknown, the script fails or the result is no
// string.
void GtkBackend::run_in_page(const std::string& label, std::string body,
                             std::function<void(Result<std::string>)> done) {
  Impl& d = *impl_;
  d.on_main_or_post([&d, label, body = std::move(body), done = std::move(done)]() mutable {
    auto found = d.entries.find(label);
    if (found == d.entries.end()) return done(err(not_found(label)));
    struct Pending {
      std::function<void(Result<std::string>)> done;
    };
    // The answer goes out as JSON text, so no value of the page's needs converting here.
    const std::string wrapped =
        "return (async () => {" + body + "})().then((v) => JSON.stringify(v === undefined ? null : v));";
    // The body sits in an async function, so it may await and must return its result: "return 2 +
    // 3;" arrives as the text 5. Returning nothing gives undefined, which is made null first
    // because JSON.stringify would give no string for it.
    webkit_web_view_call_async_javascript_function(
        found->second->view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            pending->done(err(error ? error->message : "the page's script failed"));
            if (error) g_error_free(error);
            return;
          }
          char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
          pending->done(text ? Result<std::string>(std::string(text)) : Result<std::string>(err("no answer")));
          g_free(text);
          g_object_unref(value);
        },
        new Pending{std::move(done)});
  });
}

}  // namespace vornic::shell::gtk
