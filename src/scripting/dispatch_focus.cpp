// A foreground change reaches Window.OnActivated's handlers.
#include "platform/windows.h"
#include "scripting/api/window_info.h"
#include "scripting/dispatch.h"

namespace vornic::scripting {

// The event carries nothing: the handlers hear of the window in front now, which may be
// no window at all (they then get the WindowInfo of the null handle).
void dispatch_focus_event(const DispatchContext& d) {
  call_each(d, d.registry->window_activated,
            [&] { return api::window_info_from_hwnd(d.ctx, platform::windows().get_foreground_window()); });
}

}  // namespace vornic::scripting
