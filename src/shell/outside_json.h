// JSON that comes from outside the process (the page, a second start, a command's
// arguments): parsed in one pass with its nesting and size bounded, so a hostile text can
// neither exhaust the stack of the recursive walks later made over the value (copy, dump,
// record reading) nor the memory.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vornic::shell {

// Deepest nesting accepted: arrays and objects inside each other, the outermost counting 1.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses `text` (strict: one value, nothing after it). Fails with "nested deeper than 512
// levels", "N bytes is over the limit of M bytes" or "invalid JSON: " and the parser's
// description.
Result<nlohmann::json> parse_outside_json(std::string_view text, std::size_t max_bytes,
                                          std::size_t max_depth = kMaxJsonDepth);

// Whether `value` nests no deeper than `max_depth`; walks without recursion.
bool json_depth_within(const nlohmann::json& value, std::size_t max_depth = kMaxJsonDepth);

// "nested deeper than N levels"
std::string too_deep_text(std::size_t max_depth = kMaxJsonDepth);

}  // namespace vornic::shell
