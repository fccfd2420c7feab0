// Small template images written by the tests themselves: PNG through libpng's writer, JPEG
// through libjpeg's, BMP byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vornic::scripting::api::fixtures {

using Bytes = std::vector<std::uint8_t>;

// `samples` holds width x height pixels of `channels` samples, each of `bit_depth` bits
// (16-bit samples as numbers, written big-endian by the encoder; smaller depths are
// packed by libpng from one sample a byte). `palette` and `trns` for the indexed and keyed
// colour types.
struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int bit_depth = 8;
  int color_type = 6;  // PNG_COLOR_TYPE_RGB_ALPHA
  std::vector<std::uint16_t> samples;
  std::vector<std::uint8_t> palette;  // RGB triples
  std::vector<std::uint8_t> trns;     // alpha of each palette entry
};
Bytes png(const PngSpec& spec);

// A baseline JPEG of RGB pixels (3 bytes each), or of grey ones with `grey`.
Bytes jpeg(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels, bool grey = false,
           int quality = 100);

// Replaces the size in a PNG's IHDR (fixing its CRC) or a JPEG's start-of-frame: the header
// then names a size the data does not hold.
Bytes with_png_size(Bytes png, std::uint32_t width, std::uint32_t height);
Bytes with_jpeg_size(Bytes jpeg, std::uint16_t width, std::uint16_t height);

// A BMP file: the 14-byte file header, an info header of `header_size` bytes (12 for the
// core header) and then `extra` (masks, palette), then the pixel rows as given.
struct BmpSpec {
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: rows from the top
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  std::uint32_t header_size = 40;
  std::uint32_t colours_used = 0;
  std::vector<std::uint32_t> header_masks;  // in the header (52-byte and larger headers)
  Bytes extra;
  Bytes rows;
};
Bytes bmp(const BmpSpec& spec);

void write_file(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace vornic::scripting::api::fixtures
