#include "scripting/api/system_utf8.h"

#include <cstdint>

#include <fmt/format.h>

namespace vornic::scripting::api {

namespace {

// The range the byte after a lead byte must fall in: narrower after E0, ED, F0 and F4, so
// that overlong forms, surrogates and code points past U+10FFFF are refused where they start.
struct Second {
  std::uint8_t low, high;
};
Second second_range(std::uint8_t lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

std::size_t width_of(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // a continuation byte, or a lead byte that no character starts with
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t lead = byte(i);
    const std::size_t width = width_of(lead);
    if (width == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= text.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const std::uint8_t b = byte(i + k);
      const Second range = k == 1 ? second_range(lead) : Second{0x80, 0xBF};
      if (b < range.low || b > range.high) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace vornic::scripting::api
