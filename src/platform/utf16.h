// Conversions between the UTF-16 text that platform calls fill in and the UTF-8 text the
// rest of the system keeps. Both are lossy in one documented way: what is not valid
// (an unpaired surrogate, a broken UTF-8 sequence) becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vornic::platform {

std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace vornic::platform
