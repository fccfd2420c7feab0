#include "records/utf8.h"

namespace vornic::records::utf8 {

namespace {

// How many bytes of a well-formed sequence start at `at` (the whole length when it is one).
std::size_t well_formed_prefix(std::string_view text, std::size_t at, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  length = 1;
  if (lead < 0x80) return 1;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (at + 1 >= text.size() || byte(at + 1) < low || byte(at + 1) > high) return 1;
  for (std::size_t i = 2; i < length; ++i) {
    if (at + i >= text.size() || (byte(at + i) & 0xC0) != 0x80) return i;
  }
  return length;
}

}  // namespace

std::size_t sequence_length(std::string_view text, std::size_t at) {
  std::size_t length = 0;
  const std::size_t prefix = well_formed_prefix(text, at, length);
  return prefix == length ? length : 0;
}

std::size_t invalid_run_length(std::string_view text, std::size_t at) {
  std::size_t length = 0;
  const std::size_t prefix = well_formed_prefix(text, at, length);
  return prefix == 0 ? 1 : prefix;
}

bool valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace vornic::records::utf8
