/*
 * Builds PNG, JPEG and BMP files in memory as byte vectors and can write them to disk. PNG and
 * JPEG pixels go through the encoder libraries row by row, while a BMP is put together by hand
 * with the little-endian helpers. The two functions that change a size take a finished file by
 * value, patch the header fields in that copy and leave the pixel data alone.
 */
#include "scripting/image_fixtures.h"

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace vornic::scripting::api::fixtures {

namespace {

// Low byte first, as BMP wants it: 0x11223344 becomes 44 33 22 11. The four bytes must already
// exist in `b`.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// High byte first, as PNG wants it.
void put32be(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void append32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  put32(b, b.size() - 4, v);
}
void append16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// The CRC-32 of PNG chunks, bit by bit. `0u - (c & 1)` is all ones when the low bit is set and
// zero otherwise, so the polynomial is mixed in only then.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void png_append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Given to libpng so that it does not fall back on its own flush, which would take the Bytes
// pointer for a FILE.
void png_flush(png_structp) {}

}  // namespace

Bytes png(const PngSpec& spec) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  // libpng reports errors by jumping back to this point.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png fixture failed");
  }
  png_set_write_fn(png, &out, png_append, png_flush);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) {
    std::vector<png_color> colours;
    // An incomplete last triple is dropped: 7 bytes give 2 colours.
    for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3)
      colours.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  }
  if (!spec.trns.empty())
    png_set_tRNS(png, info, const_cast<png_bytep>(spec.trns.data()), static_cast<int>(spec.trns.size()), nullptr);
  png_write_info(png, info);
  if (spec.bit_depth < 8) png_set_packing(png);
  const int channels = png_get_channels(png, info);
  const std::size_t per_row = std::size_t(spec.width) * channels;
  const int sample_bytes = spec.bit_depth == 16 ? 2 : 1;
  Bytes row(per_row * sample_bytes);
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    for (std::size_t i = 0; i < per_row; ++i) {
      // `samples` needs width x height x channels entries; at() throws if there are fewer.
      const std::uint16_t s = spec.samples.at(y * per_row + i);
      if (sample_bytes == 2) {
        row[2 * i] = static_cast<std::uint8_t>(s >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(s);
      } else {
        row[i] = static_cast<std::uint8_t>(s);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes with_png_size(Bytes b, std::uint32_t width, std::uint32_t height) {
  // Signature (8), then the IHDR chunk: length (4), type (4), width, height, ..., CRC.
  put32be(b, 16, width);
  put32be(b, 20, height);
  // The CRC covers the chunk's type and data, 4 + 13 = 17 bytes from offset 12, and is stored
  // right after them at 29. It has to be computed after both sizes are in place.
  put32be(b, 29, crc32(b.data() + 12, 17));
  return b;
}

Bytes jpeg(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels, bool grey, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  // Starting from null and 0, libjpeg allocates the buffer itself, and it must be given back with
  // free.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &mem, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = grey ? 1 : 3;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  // Reads in_color_space, so that is set before. The quality comes after, or the defaults would
  // replace it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(width) * cinfo.input_components;
  // The library advances next_scanline with each row written.
  while (cinfo.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

Bytes with_jpeg_size(Bytes b, std::uint16_t width, std::uint16_t height) {
  // Starts after the two bytes of the start marker and steps from segment to segment.
  for (std::size_t i = 2; i + 9 < b.size();) {
    if (b[i] != 0xFF) throw std::runtime_error("jpeg fixture: no marker");
    const std::uint8_t marker = b[i + 1];
    const std::size_t length = (std::size_t(b[i + 2]) << 8) | b[i + 3];
    // Baseline or progressive start of frame. After marker, length and one byte of precision come
    // the height and then the width, both big-endian.
    if (marker == 0xC0 || marker == 0xC2) {
      b[i + 5] = static_cast<std::uint8_t>(height >> 8);
      b[i + 6] = static_cast<std::uint8_t>(height);
      b[i + 7] = static_cast<std::uint8_t>(width >> 8);
      b[i + 8] = static_cast<std::uint8_t>(width);
      return b;
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 leads
    // to 20.
    i += 2 + length;
  }
  throw std::runtime_error("jpeg fixture: no start of frame");
}

Bytes bmp(const BmpSpec& spec) {
  // The file size at 2 and the pixel offset at 10 are filled in once they are known.
  Bytes b(14, 0);
  b[0] = 'B';
  b[1] = 'M';
  append32(b, spec.header_size);
  if (spec.header_size == 12) {
    append16(b, static_cast<std::uint16_t>(spec.width));
    append16(b, static_cast<std::uint16_t>(spec.height));
    append16(b, 1);
    append16(b, spec.bpp);
  } else {
    append32(b, static_cast<std::uint32_t>(spec.width));
    // A negative height goes in as two's complement: -1 becomes 0xFFFFFFFF.
    append32(b, static_cast<std::uint32_t>(spec.height));
    append16(b, 1);
    append16(b, spec.bpp);
    append32(b, spec.compression);
    append32(b, static_cast<std::uint32_t>(spec.rows.size()));
    append32(b, 2835);
    append32(b, 2835);
    append32(b, spec.colours_used);
    append32(b, 0);
    for (auto m : spec.header_masks) append32(b, m);
    // Pads the header with zeros, or cuts it: masks given with a 40-byte header are lost here.
    b.resize(14 + spec.header_size, 0);
  }
  b.insert(b.end(), spec.extra.begin(), spec.extra.end());
  // Must come before the rows are added, while the size is still the pixels' offset, 54 for a
  // plain 40-byte header.
  put32(b, 10, static_cast<std::uint32_t>(b.size()));
  b.insert(b.end(), spec.rows.begin(), spec.rows.end());
  put32(b, 2, static_cast<std::uint32_t>(b.size()));
  return b;
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vornic::scripting::api::fixtures
