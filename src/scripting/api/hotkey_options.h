// Lenient readers of a script's options object: whatever is not there, or cannot be read,
// gives the default, so a malformed options value never stops a registration.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>

namespace vornic::scripting::api {

// ToBoolean of `options[name]`; `fallback` when `options` is not an object, the property
// is undefined or missing, or reading it throws (the error is dropped).
bool read_bool_option(JSContextRef ctx, JSValueRef options, const char* name, bool fallback);
// The text of `options[name]` when it is a string (the empty string included); none for
// any other value, a missing property, a throwing read or an options value that is not an
// object.
std::optional<std::string> read_string_option(JSContextRef ctx, JSValueRef options, const char* name);

}  // namespace vornic::scripting::api
