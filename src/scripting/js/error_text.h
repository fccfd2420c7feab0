// What a script's thrown value says, with where in the script it was thrown: the line and
// column as the user's text counts them ("(line 3, column 7)"), and for an error thrown
// inside functions, the top frames of its stack. The editor finds the line by that text.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>
#include <string_view>

namespace vornic::scripting::js {

// The name the script's text is evaluated under, which its stack frames carry.
inline constexpr std::string_view kScriptSourceName = "script";

// `display_text` of `thrown`, then its place and stack. `source` is the script's text: the
// engine gives no column for a syntax error, which is then found from the token the
// message names on its line, when it is there.
std::string error_text(JSContextRef ctx, JSValueRef thrown, std::string_view source = {});

}  // namespace vornic::scripting::js
