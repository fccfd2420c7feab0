// PNG encoding of 8-bit RGBA pixels into memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vornic::core {

// `rgba` holds width × height pixels of 4 bytes, rows from the top. None when the sizes do
// not match or the encoder fails.
std::optional<std::vector<std::uint8_t>> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba);

}  // namespace vornic::core
