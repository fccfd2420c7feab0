// UTF-8 validation for the writers and the error texts, which must never emit broken text.
#pragma once

#include <cstddef>
#include <string_view>

namespace vornic::records::utf8 {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when the
// bytes there are not one (stray continuation, overlong form, surrogate, beyond U+10FFFF,
// truncated sequence).
std::size_t sequence_length(std::string_view text, std::size_t at);

// At a position where sequence_length() is 0: how many bytes form the longest start of a
// well-formed sequence there (at least 1). Each such run is replaced by one U+FFFD, as
// Unicode recommends.
std::size_t invalid_run_length(std::string_view text, std::size_t at);

// True when the whole text is well-formed UTF-8.
bool valid(std::string_view text);

}  // namespace vornic::records::utf8
