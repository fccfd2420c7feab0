// Whether decoded bytes are UTF-8 text, with the reason when they are not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vornic::scripting::api {

// nullopt for valid UTF-8; else "invalid utf-8 sequence of {n} bytes from index {i}" (n: the
// length of the broken sequence, 1 to 3) or "incomplete utf-8 byte sequence from index {i}"
// (the text ends inside a sequence), i being where the first bad sequence starts.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace vornic::scripting::api
