// The WindowInfo object that the Window global returns and that Window.OnActivated's
// handlers receive, and the window id: the decimal text of a native window handle.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace vornic::scripting::api {

// The id a script sees for `window`: decimal, no sign, no leading zeros.
std::string window_id_text(platform::WindowHandle window);
// A script's window id: an optional "+" and decimal digits that fit in 64 bits, not 0.
// Nothing else (blanks, "-", hexadecimal) names a window.
std::optional<platform::WindowHandle> parse_window_id(std::string_view text);

// The file name of the process's image; empty for process 0 and whenever it cannot be
// read (the process cannot be opened, its path does not fit in 260 UTF-16 units).
std::string process_name_of_pid(platform::ProcessId pid);
// The window's title as UTF-8, an unpaired surrogate becoming U+FFFD; empty for none.
std::string window_title(platform::WindowHandle window);

// A new WindowInfo: id, title, processName, pid and bounds (read now; zeros when the
// window has none).
JSObjectRef window_info_object(JSContextRef ctx, platform::WindowHandle window, std::string_view title,
                               std::string_view process_name, platform::ProcessId pid);
// The same with the title, process id and process name read from the window.
JSObjectRef window_info_from_hwnd(JSContextRef ctx, platform::WindowHandle window);

}  // namespace vornic::scripting::api
