// The script global Window: find top-level windows, read the active one, bring one to the
// front, move or size it, ask it to close, and hear of foreground changes.
#include <re2/re2.h>

#include <optional>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "platform/windows.h"
#include "scripting/api/modules.h"
#include "scripting/api/window_info.h"
#include "scripting/api_object_builder.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

namespace {

// One window that Find's enumeration kept.
struct FoundWindow {
  std::string title;
  std::string process_name;
  platform::WindowHandle window;
  platform::ProcessId pid = 0;
};

// Keeps the visible windows that have a title.
bool collect_window_proc(platform::WindowHandle window, std::vector<FoundWindow>& found) {
  auto& windows = platform::windows();
  if (!windows.is_window_visible(window)) return true;
  std::string title = window_title(window);
  if (title.empty()) return true;
  platform::ProcessId pid = 0;
  (void)windows.get_window_thread_process_id(window, &pid);
  found.push_back({std::move(title), process_name_of_pid(pid), window, pid});
  return true;
}

// A window id the methods may act on. Besides the id's own rules: never the broadcast
// handle (posting to it would reach every window on the desktop) and only a handle that
// names a window now.
std::optional<platform::WindowHandle> target_window(std::string_view id) {
  const auto window = parse_window_id(id);
  if (!window || *window == platform::HWND_BROADCAST || !platform::windows().is_window(*window)) return std::nullopt;
  return window;
}

// A property of the query as text; none when it is undefined or null. False when reading
// or converting it threw (`*exception` holds what).
bool query_text(JSContextRef ctx, JSObjectRef query, const char* name, std::optional<std::string>& out,
                JSValueRef* exception) {
  js::String key(name);
  JSValueRef value = JSObjectGetProperty(ctx, query, key.get(), exception);
  if (*exception != nullptr) return false;
  if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return true;
  out = js::to_text(ctx, value, exception);
  return out.has_value();
}

JSValueRef find(const js::Call& call) {
  JSObjectRef result = JSObjectMakeArray(call.ctx, 0, nullptr, nullptr);
  JSValueRef query_value = call.arg(0);
  if (!JSValueIsObject(call.ctx, query_value)) return result;
  JSObjectRef query = JSValueToObject(call.ctx, query_value, nullptr);
  std::optional<std::string> title_filter;
  std::optional<std::string> process_filter;
  if (!query_text(call.ctx, query, "title", title_filter, call.exception)) return nullptr;
  if (!query_text(call.ctx, query, "process", process_filter, call.exception)) return nullptr;

  std::vector<FoundWindow> found;
  // A failed enumeration still leaves what it reported.
  (void)platform::windows().enum_windows(
      [&](platform::WindowHandle window) { return collect_window_proc(window, found); });

  std::optional<RE2> pattern;
  if (title_filter) {
    RE2::Options options;
    options.set_log_errors(false);
    pattern.emplace(*title_filter, options);
    if (!pattern->ok()) pattern.reset();  // not a pattern: a plain substring
  }
  const std::optional<std::string> process_lower =
      process_filter ? std::optional(core::to_lower_full(*process_filter)) : std::nullopt;

  unsigned index = 0;
  for (const auto& w : found) {
    if (title_filter) {
      const bool match =
          pattern ? RE2::PartialMatch(w.title, *pattern) : w.title.find(*title_filter) != std::string::npos;
      if (!match) continue;
    }
    if (process_lower && core::to_lower_full(w.process_name).find(*process_lower) == std::string::npos) continue;
    JSObjectSetPropertyAtIndex(call.ctx, result, index++,
                               window_info_object(call.ctx, w.window, w.title, w.process_name, w.pid), nullptr);
  }
  return result;
}

JSValueRef focus(const js::Call& call) {
  const auto id = call.arg_text(0);
  if (!id) return nullptr;
  const auto window = target_window(*id);
  return JSValueMakeBoolean(call.ctx, window && platform::windows().set_foreground_window(*window));
}

JSValueRef move(const js::Call& call) {
  const auto id = call.arg_text(0);
  if (!id) return nullptr;
  const auto x = call.arg_int32(1);
  if (!x) return nullptr;
  const auto y = call.arg_int32(2);
  if (!y) return nullptr;
  const auto window = target_window(*id);
  if (!window) return JSValueMakeBoolean(call.ctx, false);
  auto& windows = platform::windows();
  // Only a size left out keeps the current one: null is a value (it converts to 0).
  const bool keep_w = JSValueIsUndefined(call.ctx, call.arg(3));
  const bool keep_h = JSValueIsUndefined(call.ctx, call.arg(4));
  platform::Rect current;
  if ((keep_w || keep_h) && !windows.get_window_rect(*window, &current)) current = {};
  std::int32_t w = 0;
  std::int32_t h = 0;
  if (keep_w) {
    w = static_cast<std::int32_t>(std::int64_t{current.right} - current.left);
  } else {
    const auto v = call.arg_int32(3);
    if (!v) return nullptr;
    w = *v;
  }
  if (keep_h) {
    h = static_cast<std::int32_t>(std::int64_t{current.bottom} - current.top);
  } else {
    const auto v = call.arg_int32(4);
    if (!v) return nullptr;
    h = *v;
  }
  const bool ok = windows.set_window_pos(*window, platform::WindowHandle{}, *x, *y, w, h,
                                         platform::SWP_NOZORDER | platform::SWP_NOACTIVATE);
  return JSValueMakeBoolean(call.ctx, ok);
}

JSValueRef close(const js::Call& call) {
  const auto id = call.arg_text(0);
  if (!id) return nullptr;
  // The window's owner decides whether and when it closes.
  if (const auto window = target_window(*id)) (void)platform::windows().post_message(*window, platform::WM_CLOSE, 0, 0);
  return call.undefined();
}

}  // namespace

void install_window(JSContextRef ctx, const ScriptCallbacksPtr& registry) {
  ApiObjectBuilder("Window", ctx)
      .method("GetActive",
              [](const js::Call& call) -> JSValueRef {
                const platform::WindowHandle front = platform::windows().get_foreground_window();
                if (!front) return JSValueMakeNull(call.ctx);
                return window_info_from_hwnd(call.ctx, front);
              })
      .method("Find", find)
      .method("Focus", focus)
      .method("Move", move)
      .method("Close", close)
      .method("OnActivated",
              [registry](const js::Call& call) -> JSValueRef {
                // Kept unchecked: what cannot be called is skipped when the foreground changes.
                registry->window_activated.emplace_back(call.ctx, call.arg(0));
                registry->handler_added();
                return call.undefined();
              })
      .register_global();
}

}  // namespace vornic::scripting::api
