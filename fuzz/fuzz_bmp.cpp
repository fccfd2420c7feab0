// Random bitmaps into our BMP reader: no crash, no sanitizer report, and every image it
// accepts has the pixels its size says, within the template limit. Inputs that do not start
// with "BM" are turned into a well-formed header (size, depth, compression, masks, palette
// count from the first bytes) followed by the rest, so the pixel paths are reached at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "scripting/api/template_image.h"

namespace {

std::uint32_t take32(const std::uint8_t*& p, std::size_t& n) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4 && n > 0; ++i, ++p, --n) v |= std::uint32_t(*p) << (8 * i);
  return v;
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::vector<std::uint8_t> shaped(const std::uint8_t* p, std::size_t n) {
  static constexpr std::uint16_t kDepths[] = {1, 4, 8, 16, 24, 32, 0, 7};
  static constexpr std::uint32_t kHeaders[] = {12, 40, 52, 56, 108, 124, 64, 16};
  const std::uint32_t shape = take32(p, n);
  const std::uint32_t header = kHeaders[shape & 7];
  const std::uint16_t bpp = kDepths[(shape >> 3) & 7];
  const std::uint32_t compression = (shape >> 6) & 7;
  // Small sides mostly, negative heights sometimes, now and then a huge one.
  std::int32_t width = std::int32_t((shape >> 9) & 63);
  std::int32_t height = std::int32_t((shape >> 15) & 63);
  if (shape & (1u << 21)) height = -height;
  if (shape & (1u << 22)) width = std::int32_t(take32(p, n));
  std::vector<std::uint8_t> b{'B', 'M'};
  put32(b, 0);
  put32(b, 0);
  put32(b, 0);  // data offset, filled below
  put32(b, header);
  if (header == 12) {
    put16(b, std::uint32_t(width));
    put16(b, std::uint32_t(height));
    put16(b, 1);
    put16(b, bpp);
  } else {
    put32(b, std::uint32_t(width));
    put32(b, std::uint32_t(height));
    put16(b, 1);
    put16(b, bpp);
    put32(b, compression);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, (shape >> 23) & 0x1FF);  // colours used
    put32(b, 0);
    while (b.size() < 14 + header) put32(b, take32(p, n));  // masks and the rest of the header
    b.resize(14 + header);
  }
  const std::uint32_t offset = static_cast<std::uint32_t>(b.size() + (shape >> 28) * 4);
  std::memcpy(b.data() + 10, &offset, 4);
  b.insert(b.end(), p, p + n);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes =
      size >= 2 && data[0] == 'B' && data[1] == 'M' ? std::vector<std::uint8_t>(data, data + size) : shaped(data, size);
  const auto image = vornic::scripting::api::decode_bmp(bytes);
  if (image.ok()) {
    const std::uint64_t want = std::uint64_t(image->width) * image->height * 4;
    if (image->width == 0 || image->height == 0 || image->pixels.size() != want ||
        want > vornic::scripting::api::kMaxTemplateBytes)
      std::abort();
  } else if (image.error().empty()) {
    std::abort();
  }
  return 0;
}
