// Our own BMP reader: the Windows bitmap headers of 12 to 124 bytes, 1, 4 and 8 bits with a
// palette, 16, 24 and 32 bits, plain or with channel masks. Compressed bitmaps are refused.
// Every field comes from the file, so every size and offset is checked before it is used.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "scripting/api/template_image.h"

namespace vornic::scripting::api {

namespace {

// Turns an uncompressed bitmap held in memory into RGBA rows from the top. decode_bmp reads the
// header fields through u16_at and u32_at, settles size, depth and channel masks, loads a palette
// for depths up to 8 bits, and checks that the pixel rows lie within the bytes before it allocates
// the output. One loop then converts the pixels by depth, with Channel cutting masked 16 and
// 32-bit pixels into samples. That loop reads through raw pointers, so it relies on the checks
// made before it.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;
constexpr std::size_t kFileHeader = 14;

// Low byte first: 0x18 0x00 gives 24. The caller must have made sure that both bytes exist.
std::uint32_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (std::uint32_t(b[at + 1]) << 8);
}
// The casts keep the shifts unsigned: a top byte of 0x80 or more would not fit a signed int.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// One channel of a masked pixel, scaled to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;  // the largest value the mask holds

  static Result<Channel> from(std::uint32_t mask) {
    Channel c;
    c.mask = mask;
    // A zero mask is a channel the file lacks. It must leave here, since countr_zero would give
    // 32, too wide a shift for the next step.
    if (mask == 0) return c;
    c.shift = std::countr_zero(mask);
    const std::uint32_t field = mask >> c.shift;
    // A run of ones shares no bit with itself plus one: 0x7C00 gives field 0x1F, and 0x1F & 0x20
    // is 0. Mask 5 gives 5 & 6 = 4 and is refused.
    if ((field & (field + 1)) != 0) return err(fmt::format("BMP channel mask {:#010x} is not contiguous", mask));
    c.max = field;
    return c;
  }
  std::uint8_t read(std::uint32_t pixel, std::uint8_t absent) const {
    if (mask == 0) return absent;
    const std::uint64_t v = (pixel & mask) >> shift;
    // Adding half of max rounds to the nearest: 16 of 31 gives (4080 + 15) / 31 = 132. The product
    // needs 64 bits when a mask is very wide.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

}  // namespace

Result<RgbaImage> decode_bmp(std::span<const std::uint8_t> bytes) {
  // The four bytes past the file header hold the header size read below.
  if (bytes.size() < kFileHeader + 4 || bytes[0] != 'B' || bytes[1] != 'M') return err("Not a BMP file");
  const std::uint32_t data_offset = u32_at(bytes, 10);
  const std::uint32_t header_size = u32_at(bytes, kFileHeader);
  const bool core = header_size == 12;
  if (!core && header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 && header_size != 124)
    return err(fmt::format("Unsupported BMP header size {}", header_size));
  if (bytes.size() < kFileHeader + header_size) return err("BMP header is truncated");
  const std::size_t h = kFileHeader;

  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t bpp = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t colours_used = 0;
  if (core) {
    width = u16_at(bytes, h + 4);
    // Taken as signed, so 0xFFFE means two rows stored from the top.
    height = static_cast<std::int16_t>(u16_at(bytes, h + 6));
    bpp = u16_at(bytes, h + 10);
  } else {
    width = static_cast<std::int32_t>(u32_at(bytes, h + 4));
    height = static_cast<std::int32_t>(u32_at(bytes, h + 8));
    bpp = u16_at(bytes, h + 14);
    compression = u32_at(bytes, h + 16);
    colours_used = u32_at(bytes, h + 32);
  }
  // A negative height stores the rows from the top.
  const bool top_down = height < 0;
  // Held in 64 bits, even the lowest 32-bit height can be negated.
  if (top_down) height = -height;
  if (width <= 0 || height <= 0) return err(fmt::format("Invalid BMP size {}x{}", width, height));
  if (auto fits = check_template_size(std::uint64_t(width), std::uint64_t(height)); !fits) return err(fits.error());

  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return err(fmt::format("Unsupported BMP bit depth {}", bpp));
  const bool masked = compression == kBiBitfields || compression == kBiAlphaBitfields;
  if (compression != kBiRgb && !masked) return err(fmt::format("Unsupported BMP compression {}", compression));
  if (masked && bpp != 16 && bpp != 32) return err(fmt::format("BMP channel masks need 16 or 32 bits, not {}", bpp));

  // The channel masks: in the header from version 2 on, else right after a 40-byte header.
  std::array<std::uint32_t, 4> masks{};
  if (masked) {
    const std::size_t count = compression == kBiAlphaBitfields ? 4 : 3;
    const std::size_t at = h + 40;
    // Headers of 56 bytes or more are read up to their fourth mask even when the compression names
    // three. After a 40-byte header, three masks need 66 bytes of file.
    if (bytes.size() < at + 4 * std::max<std::size_t>(count, header_size >= 56 ? 4 : 3))
      return err("BMP channel masks are truncated");
    for (std::size_t i = 0; i < count; ++i) masks[i] = u32_at(bytes, at + 4 * i);
    if (header_size >= 56) masks[3] = u32_at(bytes, at + 12);
  } else if (bpp == 16) {
    masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (bpp == 32) {
    masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};  // the fourth byte carries nothing
  }
  std::array<Channel, 4> channels{};
  if (bpp >= 16 && bpp != 24) {
    for (std::size_t i = 0; i < 4; ++i) {
      auto c = Channel::from(masks[i]);
      if (!c) return err(c.error());
      channels[i] = *c;
    }
  }

  // The palette follows the headers (and the masks of a 40-byte header).
  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bpp <= 8) {
    const std::size_t entry = core ? 3 : 4;
    const std::size_t at = h + header_size + (header_size == 40 && masked ? 12 : 0);
    std::uint64_t count = colours_used == 0 ? (std::uint64_t{1} << bpp) : colours_used;
    // A larger count than the depth can index is cut: 300 colours at 8 bits become 256.
    if (count > (std::uint64_t{1} << bpp)) count = std::uint64_t{1} << bpp;
    if (at + count * entry > bytes.size()) return err("BMP palette is truncated");
    palette.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t p = at + i * entry;
      palette[i] = {bytes[p + 2], bytes[p + 1], bytes[p]};
    }
  }

  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 15 bytes, stored as 16.
  const std::uint64_t stride = (std::uint64_t(width) * bpp + 31) / 32 * 4;
  const std::uint64_t last_row = (std::uint64_t(width) * bpp + 7) / 8;  // the last row may lack its padding
  // The offset is compared first, so that the subtraction cannot wrap.
  if (data_offset > bytes.size() || bytes.size() - data_offset < stride * std::uint64_t(height - 1) + last_row)
    return err("BMP pixel data is truncated");

  RgbaImage out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
  for (std::int64_t row = 0; row < height; ++row) {
    const std::int64_t file_row = top_down ? row : height - 1 - row;
    const std::uint8_t* src = bytes.data() + data_offset + stride * std::uint64_t(file_row);
    std::uint8_t* dst = out.pixels.data() + std::size_t(row) * std::size_t(width) * 4;
    for (std::int64_t x = 0; x < width; ++x, dst += 4) {
      if (bpp <= 8) {
        const std::size_t bit = std::size_t(x) * bpp;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 1 has bit = 4 and shift 0,
        // the low half of the first byte.
        const std::uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index past a short palette reads as black, as other readers show it.
        const auto rgb = index < palette.size() ? palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
        dst[0] = rgb[0];
        dst[1] = rgb[1];
        dst[2] = rgb[2];
        dst[3] = 255;
      } else if (bpp == 24) {
        const std::uint8_t* p = src + x * 3;
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = 255;
      } else {
        const std::uint8_t* p = src + x * (bpp / 8);
        const std::uint32_t pixel = bpp == 16 ? (p[0] | (std::uint32_t(p[1]) << 8)) : u32_at({p, 4}, 0);
        // Without an alpha mask the pixel is opaque; a missing colour channel reads as 0.
        for (std::size_t c = 0; c < 4; ++c) dst[c] = channels[c].read(pixel, c == 3 ? 255 : 0);
      }
    }
  }
  return out;
}

}  // namespace vornic::scripting::api
