#pragma once

#include <unicode/uchar.h>

#include <string>
#include <string_view>

namespace vornic::platform::sim {

// A wide name up to its first NUL, as the system's APIs read one.
inline std::u16string_view until_nul(std::u16string_view s) {
  auto nul = s.find(u'\0');
  return nul == std::u16string_view::npos ? s : s.substr(0, nul);
}

// Case-insensitive key: each UTF-16 unit upper-cased on its own, the way the system compares
// names (surrogate halves are left alone).
inline std::u16string fold_units(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    out.push_back(surrogate ? c : static_cast<char16_t>(u_toupper(c)));
  }
  return out;
}

}  // namespace vornic::platform::sim
