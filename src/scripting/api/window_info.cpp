/*
 * Turns native windows into the objects scripts see, and script-supplied ids back into handles. An
 * id is the handle's value in decimal text, written by window_id_text and read by parse_window_id.
 * Failed system queries do not raise errors: they give an empty name or a zero rectangle, so a
 * window that vanishes midway still produces a complete object.
 */
#include "scripting/api/window_info.h"

#include <array>
#include <charconv>
#include <limits>

#include "platform/processes.h"
#include "platform/utf16.h"
#include "platform/windows.h"
#include "scripting/js/string.h"
#include "scripting/js/value.h"

namespace vornic::scripting::api {

namespace {

JSValueRef number(JSContextRef ctx, std::int64_t value) { return JSValueMakeNumber(ctx, static_cast<double>(value)); }

}  // namespace

// Text keeps all 64 bits, whereas a script number is exact only up to 2^53.
std::string window_id_text(platform::WindowHandle window) { return std::to_string(std::uint64_t{window.value}); }

// Accepts decimal digits with at most one leading plus: "+42" gives 42 and "007" gives 7, while
// "-1", " 42" and "0x1F" give none.
std::optional<platform::WindowHandle> parse_window_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits that overflow 64 bits, such as 18446744073709551616, fail here, and zero is refused
  // because it is the null handle.
  if (ec != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
  // Matters where pointers are 32 bits wide: the cast below would otherwise cut the value down to
  // a different handle.
  if (value > std::numeric_limits<std::uintptr_t>::max()) return std::nullopt;
  return platform::WindowHandle{static_cast<std::uintptr_t>(value)};
}

std::string process_name_of_pid(platform::ProcessId pid) {
  if (pid == 0) return {};
  auto& processes = platform::processes();
  const platform::ProcessHandle handle =
      processes.open_process(platform::PROCESS_QUERY_LIMITED_INFORMATION, false, pid);
  if (handle == 0 || handle == platform::kInvalidHandleValue) return {};
  std::array<char16_t, platform::kMaxPath> buffer{};
  std::uint32_t size = buffer.size();
  const bool read = processes.query_full_process_image_name(handle, platform::PROCESS_NAME_WIN32, buffer, &size);
  (void)processes.close_handle(handle);
  // Judged only after the handle is closed, so no early return leaks it. A size that fills the
  // buffer is treated as unusable.
  if (!read || size == 0 || size >= buffer.size()) return {};
  const std::string path = platform::utf16_to_utf8(std::u16string_view(buffer.data(), size));
  // A backslash in the Win32 form, a slash on Linux.
  const auto cut = path.find_last_of("\\/");
  // For C:\Windows\notepad.exe the last separator is at index 10, so the name starts at 11.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string window_title(platform::WindowHandle window) {
  return platform::utf16_to_utf8(platform::windows().get_window_text(window));
}

JSObjectRef window_info_object(JSContextRef ctx, platform::WindowHandle window, std::string_view title,
                               std::string_view process_name, platform::ProcessId pid) {
  platform::Rect rect;
  if (!platform::windows().get_window_rect(window, &rect)) rect = {};
  JSObjectRef info = JSObjectMake(ctx, nullptr, nullptr);
  js::set_property(ctx, info, "id", js::make_string(ctx, window_id_text(window)));
  js::set_property(ctx, info, "title", js::make_string(ctx, title));
  js::set_property(ctx, info, "processName", js::make_string(ctx, process_name));
  js::set_property(ctx, info, "pid", JSValueMakeNumber(ctx, pid));
  JSObjectRef bounds = JSObjectMake(ctx, nullptr, nullptr);
  js::set_property(ctx, bounds, "x", number(ctx, rect.left));
  js::set_property(ctx, bounds, "y", number(ctx, rect.top));
  // Widened before subtracting, since the difference of two 32-bit edges can exceed 32 bits. A
  // left edge of -1920 and a right edge of 0 give 1920.
  js::set_property(ctx, bounds, "width", number(ctx, std::int64_t{rect.right} - rect.left));
  js::set_property(ctx, bounds, "height", number(ctx, std::int64_t{rect.bottom} - rect.top));
  js::set_property(ctx, info, "bounds", bounds);
  return info;
}

// A null window still yields an object, with id "0", pid 0 and empty texts; parse_window_id
// refuses that id.
JSObjectRef window_info_from_hwnd(JSContextRef ctx, platform::WindowHandle window) {
  platform::ProcessId pid = 0;
  if (window) (void)platform::windows().get_window_thread_process_id(window, &pid);
  return window_info_object(ctx, window, window ? window_title(window) : std::string(), process_name_of_pid(pid), pid);
}

}  // namespace vornic::scripting::api
