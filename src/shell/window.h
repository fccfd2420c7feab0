// A window of the application, found by its label.
#pragma once

#include "base/result.h"
#include "shell/bridge.h"
#include "shell/context.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vornic::shell {

class App;
namespace detail {
struct AppCore;
}

// Requests a backend carries out on a window.
enum class WindowRequest {
  Show,
  Hide,
  Minimize,
  Unminimize,  // leaves the minimised state
  Maximize,
  Unmaximize,
  SetFocus,
  Close,          // a close request: goes through the window-event handler, which may prevent it
  Destroy,        // closes without asking
  StartDragging,  // moves the window with the pointer while its button stays down
};

// Which surface a background colour is for.
enum class Surface { Window, WebView };

struct WindowStatus {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
};

enum class WindowEventKind {
  CloseRequested,  // may be prevented by the handler
  Destroyed,
  Focused,
  Blurred,
  Resized,
  Moved,
};

struct WindowEvent {
  explicit WindowEvent(WindowEventKind k) : kind(k) {}
  WindowEventKind kind;

  // Only meaningful for CloseRequested: keeps the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

// A handle to a window by label. Cheap to copy; operations on a window that no longer exists
// fail with "window {label} not found". Operations may be called from any thread.
class Window {
 public:
  Window(std::shared_ptr<detail::AppCore> core, std::string label);

  const std::string& label() const { return label_; }
  App app() const;

  Status show() const;
  Status hide() const;
  Status minimize() const;
  Status unminimize() const;
  Status maximize() const;
  Status unmaximize() const;
  Status set_focus() const;
  // Maximises a window that is not maximised, else brings it back to its normal size.
  Status toggle_maximize() const;
  // Shows the window and takes it out of the minimised state, or, when it is not minimised,
  // out of the maximised one (as a restore does on the desktop).
  Status restore() const;
  // Asks the window to close; the window-event handler sees CloseRequested and may prevent it.
  Status close() const;
  // Closes the window without asking.
  Status destroy() const;
  // Starts a move of the window by the mouse, as a drag of a native title bar does; for a
  // page that draws its own title bar. The primary button must be down.
  Status start_dragging() const;

  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;

  Status set_background_color(Rgba colour) const;          // the native window
  Status set_webview_background_color(Rgba colour) const;  // the web view inside it

  // The backend's native handle (an X11/Wayland id, or a simulated window id in tests).
  Result<std::uintptr_t> native_handle() const;

  // Emits an event to this window only.
  Status emit(std::string_view event, const Json& payload) const;

 private:
  Status request(WindowRequest r) const;
  Result<WindowStatus> status() const;

  std::shared_ptr<detail::AppCore> core_;
  std::string label_;
};

}  // namespace vornic::shell
