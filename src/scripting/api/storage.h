// The script global `Storage`: string and JSON values kept in the script's state file
// across runs, the web interface told of every change.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>

namespace vornic::scripting::api {

// JSON.stringify(value) through the global `JSON` as it stands now (a script that replaced
// it changes the result), as text: "null" when `JSON` or its `stringify` is missing or not
// callable, "undefined" when stringify gives undefined. What it throws goes to `*exception`.
std::optional<std::string> stringify_js_value(JSContextRef ctx, JSValueRef value, JSValueRef* exception);

}  // namespace vornic::scripting::api
