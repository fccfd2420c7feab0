#include "shell/window.h"

#include "shell/app.h"
#include "shell/app_core.h"

namespace vornic::shell {

Window::Window(std::shared_ptr<detail::AppCore> core, std::string label)
    : core_(std::move(core)), label_(std::move(label)) {}

App Window::app() const { return App(core_); }

Status Window::request(WindowRequest r) const { return core_->backend->window_request(label_, r); }
Status Window::show() const { return request(WindowRequest::Show); }
Status Window::hide() const { return request(WindowRequest::Hide); }
Status Window::minimize() const { return request(WindowRequest::Minimize); }
Status Window::unminimize() const { return request(WindowRequest::Unminimize); }
Status Window::maximize() const { return request(WindowRequest::Maximize); }
Status Window::unmaximize() const { return request(WindowRequest::Unmaximize); }
Status Window::set_focus() const { return request(WindowRequest::SetFocus); }
Status Window::toggle_maximize() const {
  auto maximized = is_maximized();
  if (!maximized) return err(std::move(maximized).error());
  return request(*maximized ? WindowRequest::Unmaximize : WindowRequest::Maximize);
}

Status Window::restore() const {
  auto s = status();
  if (!s) return err(std::move(s).error());
  if (auto shown = show(); !shown) return shown;
  if (s->minimized) return unminimize();
  if (s->maximized) return unmaximize();
  return {};
}

Status Window::close() const { return request(WindowRequest::Close); }
Status Window::destroy() const { return request(WindowRequest::Destroy); }
Status Window::start_dragging() const { return request(WindowRequest::StartDragging); }

Result<WindowStatus> Window::status() const { return core_->backend->window_status(label_); }

namespace {
template <class F>
Result<bool> field(Result<WindowStatus> s, F f) {
  if (!s) return err(std::move(s).error());
  return f(*s);
}
}  // namespace

Result<bool> Window::is_visible() const {
  return field(status(), [](const WindowStatus& s) { return s.visible; });
}
Result<bool> Window::is_focused() const {
  return field(status(), [](const WindowStatus& s) { return s.focused; });
}
Result<bool> Window::is_minimized() const {
  return field(status(), [](const WindowStatus& s) { return s.minimized; });
}
Result<bool> Window::is_maximized() const {
  return field(status(), [](const WindowStatus& s) { return s.maximized; });
}

Status Window::set_background_color(Rgba colour) const {
  return core_->backend->set_background_color(label_, Surface::Window, colour);
}
Status Window::set_webview_background_color(Rgba colour) const {
  return core_->backend->set_background_color(label_, Surface::WebView, colour);
}

Result<std::uintptr_t> Window::native_handle() const { return core_->backend->native_handle(label_); }

Status Window::emit(std::string_view event, const Json& payload) const {
  return core_->backend->emit(label_, std::string(event), to_text(payload));
}

}  // namespace vornic::shell
