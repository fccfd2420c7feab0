// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vornic::core {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict decoding: only canonical text is accepted (the padding the encoder writes, no white
// space, no bits set past the data in the last symbol). The errors are, with offsets counted
// in bytes of `text` and symbols as their byte values:
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the alphabet, or a "=" too early
//   "Invalid input length: {symbols}"               one symbol left over, which holds no whole byte
//   "Invalid last symbol {byte}, offset {offset}."  the last symbol carries bits past the data
//   "Invalid padding"                               missing or surplus "="
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vornic::core
