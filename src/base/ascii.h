#pragma once

#include <string>
#include <string_view>

namespace vornic {

// Lower-cases A-Z only, whatever the locale: for protocol names and key names.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace vornic
