// Full Unicode case handling, in one place: the icon cache names, the process list's order
// and the focus match all lower-case text the same way.
#pragma once

#include <compare>
#include <string>
#include <string_view>

namespace vornic::core {

// Full Unicode lower-casing of UTF-8 text (locale-independent, with the context rules such
// as the final sigma; one character may become several). A broken UTF-8 sequence becomes
// U+FFFD.
std::string to_lower_full(std::string_view utf8);

// Orders two texts by their lower-cased forms, compared byte by byte as UTF-8; a text that
// is a prefix of the other comes first.
std::strong_ordering compare_case_insensitive(std::string_view a, std::string_view b);

}  // namespace vornic::core
