// SipHash-1-3 (one compression round per block, three finalisation rounds): a fast keyed
// 64-bit hash, used where a stable name must be derived from text (the icon cache).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vornic::core {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data);
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data);

}  // namespace vornic::core
