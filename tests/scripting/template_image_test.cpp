/*
 * Checks how PNG, JPEG and BMP data becomes an RgbaImage of 8-bit RGBA pixels, and which error
 * text comes back when it cannot. The tests build small files in memory with the fixtures, hand
 * them to one decoder, and compare pixels read through `at` or the exact message. A result holds
 * either an image or an error, so ok() is asserted before either side is used. Above the decoders
 * sit two entry points: load_template_file chooses the format by extension, decode_template_bytes
 * by the leading bytes. The tests share no state, and the one that needs real files keeps them in
 * its own temporary directory.
 */
#include "scripting/api/template_image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include "scripting/image_fixtures.h"

namespace vornic::scripting::api {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

using Px = std::array<std::uint8_t, 4>;
// Rows are packed without padding, four bytes a pixel: in an image 4 wide, (3, 1) starts at (1 * 4
// + 3) * 4 = 28. The cast makes the product std::size_t before it can wrap at 32 bits. Nothing
// checks x and y, so callers must stay inside the image.
Px at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t(y) * image.width + x) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
}

// Every PNG colour type and depth comes out as 8-bit RGBA; 16-bit samples are scaled to the
// nearest 8-bit value (not cut), grey is copied into R, G and B, missing alpha is opaque.
TEST(TemplatePngTest, EveryColourTypeBecomesEightBitRgba) {
  // A 16-bit sample v becomes v / 257, rounded: 0x0180 is 384, and 1.49 gives 1; 0x8000 is 32768,
  // and 127.502 gives 128. The 1-bit greys stretch to 0 and 255. In the palette case the samples
  // are indexes: 1 picks the second colour (250, 251, 252) with the second transparency entry,
  // 200, while 0 picks (9, 8, 7) with alpha 0.
  const struct {
    const char* name;
    fixtures::PngSpec spec;
    std::vector<Px> want;
  } cases[] = {
      {"rgba8",
       {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {255, 128, 0, 255, 1, 2, 3, 0}},
       {{255, 128, 0, 255}, {1, 2, 3, 0}}},
      {"rgb8", {1, 1, 8, PNG_COLOR_TYPE_RGB, {10, 20, 30}}, {{10, 20, 30, 255}}},
      {"grey8", {2, 1, 8, PNG_COLOR_TYPE_GRAY, {0, 200}}, {{0, 0, 0, 255}, {200, 200, 200, 255}}},
      {"grey-alpha8", {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {77, 0}}, {{77, 77, 77, 0}}},
      {"grey1",
       {3, 1, 1, PNG_COLOR_TYPE_GRAY, {1, 0, 1}},
       {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"grey16",
       {3, 1, 16, PNG_COLOR_TYPE_GRAY, {0x8080, 0xFFFF, 0x0180}},
       {{128, 128, 128, 255}, {255, 255, 255, 255}, {1, 1, 1, 255}}},
      {"rgb16", {1, 1, 16, PNG_COLOR_TYPE_RGB, {0xFFFF, 0x7F7F, 0x1234}}, {{255, 127, 18, 255}}},
      {"rgba16", {1, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, {0, 0xFFFF, 0, 0x8000}}, {{0, 255, 0, 128}}},
      {"palette-trns",
       {2, 1, 8, PNG_COLOR_TYPE_PALETTE, {1, 0}, {9, 8, 7, 250, 251, 252}, {0, 200}},
       {{250, 251, 252, 200}, {9, 8, 7, 0}}},
  };
  for (const auto& c : cases) {
    const auto image = decode_png(fixtures::png(c.spec));
    // gtest evaluates the streamed message on failure alone, so error() is not asked of a good
    // result.
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.error();
    ASSERT_EQ(image->width, c.spec.width) << c.name;
    ASSERT_EQ(image->height, c.spec.height) << c.name;
    // Row 0 is the whole picture, since each spec is one pixel high; a new case needs `want` to
    // hold at least `width` pixels.
    for (std::uint32_t x = 0; x < c.spec.width; ++x) EXPECT_EQ(at(*image, x, 0), c.want[x]) << c.name << " x=" << x;
  }
}

TEST(TemplatePngTest, BrokenDataIsAnError) {
  Bytes good = fixtures::png({4, 4, 8, PNG_COLOR_TYPE_GRAY, std::vector<std::uint16_t>(16, 9)});
  // A PNG ends with the 12-byte IEND chunk, so dropping 20 bytes also cuts 8 bytes off the chunk
  // before it.
  Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 20));
  EXPECT_FALSE(decode_png(cut).ok());
  Bytes bad_crc = good;
  // The signature takes bytes 0 to 7, IHDR's length and type 8 to 15 and its data 16 to 28, which
  // puts the CRC at 29 to 32. Flipping all bits of one byte is sure to change it while the header
  // fields stay valid.
  bad_crc[30] ^= 0xFF;  // inside IHDR's CRC
  EXPECT_FALSE(decode_png(bad_crc).ok());
}

TEST(TemplateJpegTest, DecodesOpaqueRgbaFromColourAndGrey) {
  // One flat colour keeps JPEG's lossy steps from blurring edges, so a tolerance of 2 is enough
  // for the samples. Alpha is not stored in the file but filled in, hence the exact 255 below.
  const auto colour = decode_jpeg(fixtures::jpeg(8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 200)));
  ASSERT_TRUE(colour.ok()) << colour.error();
  EXPECT_EQ(colour->width, 8u);
  for (std::size_t i = 0; i < colour->pixels.size(); i += 4) {
    EXPECT_NEAR(colour->pixels[i], 200, 2);
    EXPECT_EQ(colour->pixels[i + 3], 255);
  }
  const auto grey = decode_jpeg(fixtures::jpeg(4, 2, std::vector<std::uint8_t>(8, 90), true));
  ASSERT_TRUE(grey.ok()) << grey.error();
  // The last pixel of the 4x2 image, which is reached correctly only if both the row width and the
  // four-byte step are right.
  const Px p = at(*grey, 3, 1);
  // Exact, unlike the level itself: one grey sample is copied into three channels, so coding loss
  // cannot make them differ.
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  EXPECT_NEAR(p[0], 90, 2);
  EXPECT_EQ(p[3], 255);
}

TEST(TemplateJpegTest, CutOffOrBrokenDataIsAnError) {
  Bytes noise(32 * 32 * 3);
  // A pattern that jumps from sample to sample compresses badly, which keeps the scan data long
  // enough for the 200-byte cut to land inside it. A flat picture would shrink too far for that.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 % 251);
  const Bytes good = fixtures::jpeg(32, 32, noise);
  const Bytes cut(good.begin(), good.end() - 200);  // inside the scan data
  const auto short_read = decode_jpeg(cut);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error(), "JPEG data is truncated");
  // The start-of-image marker is there, but 0xFF 0x00 after it is no marker that could open a
  // segment.
  EXPECT_FALSE(decode_jpeg(Bytes{0xFF, 0xD8, 0xFF, 0x00}).ok());
}

// 2x2 pixels of 24 bits: rows of 6 bytes padded to 8; bottom-up stores the lower row first.
TEST(TemplateBmpTest, BottomUpAndTopDownRowsLandTheSame) {
  const Bytes top{0, 0, 255, 0, 255, 0, 0, 0};      // red, green (B, G, R order)
  const Bytes bottom{255, 0, 0, 10, 20, 30, 0, 0};  // blue, (30, 20, 10)
  // `up` and `down` hold the same two rows in opposite file order.
  Bytes up = bottom;
  up.insert(up.end(), top.begin(), top.end());
  Bytes down = top;
  down.insert(down.end(), bottom.begin(), bottom.end());
  // A negative BMP height means the rows are stored top-down, so height 2 with the lower row first
  // and height -2 with the upper row first describe one picture. A decoder that ignored the sign
  // would swap red with blue in one of them.
  for (const auto& file : {fixtures::bmp({.width = 2, .height = 2, .rows = up}),
                           fixtures::bmp({.width = 2, .height = -2, .rows = down})}) {
    const auto image = decode_bmp(file);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(at(*image, 0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(at(*image, 1, 0), (Px{0, 255, 0, 255}));
    EXPECT_EQ(at(*image, 0, 1), (Px{0, 0, 255, 255}));
    EXPECT_EQ(at(*image, 1, 1), (Px{30, 20, 10, 255}));
  }
}

TEST(TemplateBmpTest, PalettesMasksAndHeaderKinds) {
  // BMP fields are little-endian: 0xF800 becomes 00 F8 00 00.
  auto le32 = [](std::uint32_t v) {
    return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Entries are four bytes, B, G, R and a reserved one, so 40 80 C0 reads back as (C0, 80, 40).
  const Bytes palette2{0, 0, 0, 0, 0x40, 0x80, 0xC0, 0};  // black, (C0, 80, 40)
  // Packed indexes start at the high end of the byte: 0b101 gives entries 1, 0, 1, and 0x1F gives
  // 1, then 15. The core header case leaves the palette at 256 entries of three bytes, so 255
  // blank ones come before the entry that index 255 must find. In the 555 case the bytes 1F 7C
  // make 0x7C1F: red 31, green 0, blue 31, each 31 scaled to 255. In the 565 case 0x07E0 fills the
  // six green bits, and 63 also becomes 255.
  const struct {
    const char* name;
    fixtures::BmpSpec spec;
    std::vector<Px> want;  // the first row, left to right
  } cases[] = {
      {"1 bit",
       {.width = 3, .height = 1, .bpp = 1, .extra = palette2, .rows = {0b10100000, 0, 0, 0}},
       {{0xC0, 0x80, 0x40, 255}, {0, 0, 0, 255}, {0xC0, 0x80, 0x40, 255}}},
      {"4 bit, short palette",
       {.width = 2, .height = 1, .bpp = 4, .colours_used = 2, .extra = palette2, .rows = {0x1F, 0, 0, 0}},
       {{0xC0, 0x80, 0x40, 255}, {0, 0, 0, 255}}},  // index 15 past the palette reads black
      {"8 bit",
       {.width = 1, .height = 1, .bpp = 8, .colours_used = 2, .extra = palette2, .rows = {1, 0, 0, 0}},
       {{0xC0, 0x80, 0x40, 255}}},
      {"core header, 3-byte palette",
       {.width = 2,
        .height = 1,
        .bpp = 8,
        .header_size = 12,
        .extra = cat({Bytes(3 * 255, 0), {7, 8, 9}}),
        .rows = {255, 0, 0, 0}},
       {{9, 8, 7, 255}, {0, 0, 0, 255}}},
      {"16 bit 555", {.width = 1, .height = 1, .bpp = 16, .rows = {0x1F, 0x7C, 0, 0}}, {{255, 0, 255, 255}}},
      {"16 bit 565 masks",
       {.width = 1,
        .height = 1,
        .bpp = 16,
        .compression = 3,
        .extra = cat({le32(0xF800), le32(0x07E0), le32(0x001F)}),
        .rows = {0xE0, 0x07, 0, 0}},
       {{0, 255, 0, 255}}},
      {"32 bit plain: the fourth byte is no alpha",
       {.width = 1, .height = 1, .bpp = 32, .rows = {1, 2, 3, 0}},
       {{3, 2, 1, 255}}},
      {"32 bit with an alpha mask in a v5 header",
       {.width = 1,
        .height = 1,
        .bpp = 32,
        .compression = 3,
        .header_size = 124,
        .header_masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
        .rows = {1, 2, 3, 0x80}},
       {{3, 2, 1, 0x80}}},
  };
  for (const auto& c : cases) {
    const auto image = decode_bmp(fixtures::bmp(c.spec));
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.error();
    for (std::uint32_t x = 0; x < c.want.size(); ++x) EXPECT_EQ(at(*image, x, 0), c.want[x]) << c.name << " x=" << x;
  }
}

TEST(TemplateBmpTest, RefusesWhatItCannotReadSafely) {
  // The 4x4 file needs 4 rows of 12 bytes, 48 in all, and brings 30. The mask 0x00F0F000 has bits
  // 12 to 15 and 20 to 23 set with a hole between them, so no single shift and width describes it.
  // The cut header announces 40 bytes at offset 14, but the file ends after 20.
  const struct {
    const char* name;
    Bytes file;
    std::string error;
  } cases[] = {
      {"no magic", {'X', 'M', 0, 0}, "Not a BMP file"},
      {"rows missing", fixtures::bmp({.width = 4, .height = 4, .rows = Bytes(30, 0)}), "BMP pixel data is truncated"},
      {"run-length coded", fixtures::bmp({.width = 1, .height = 1, .bpp = 8, .compression = 1, .rows = {0, 0, 0, 0}}),
       "Unsupported BMP compression 1"},
      {"zero width", fixtures::bmp({.width = 0, .height = 1}), "Invalid BMP size 0x1"},
      {"odd depth", fixtures::bmp({.width = 1, .height = 1, .bpp = 7, .rows = {0, 0, 0, 0}}),
       "Unsupported BMP bit depth 7"},
      {"gapped mask",
       fixtures::bmp({.width = 1,
                      .height = 1,
                      .bpp = 32,
                      .compression = 3,
                      .header_size = 56,
                      .header_masks = {0x00F0F000, 0x0000FF00, 0xFF, 0},
                      .rows = {0, 0, 0, 0}}),
       "BMP channel mask 0x00f0f000 is not contiguous"},
      {"header cut", Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0},
       "BMP header is truncated"},
  };
  for (const auto& c : cases) {
    const auto image = decode_bmp(c.file);
    ASSERT_FALSE(image.ok()) << c.name;
    EXPECT_EQ(image.error(), c.error) << c.name;
  }
}

// Each header names a size whose pixels would pass 512 MiB and holds none of them: the
// refusal must come from the header, before anything is decoded or allocated.
TEST(TemplateSizeLimitTest, OversizedTemplatesAreRefusedFromTheirHeader) {
  // Valid files whose size fields are then overwritten, so the size is what gets them refused and
  // not a malformed header.
  const Bytes small_png = fixtures::png({1, 1, 8, PNG_COLOR_TYPE_GRAY, {0}});
  const Bytes small_jpeg = fixtures::jpeg(8, 8, Bytes(8 * 8 * 3, 0));
  // 20000 x 20000 pixels of four bytes are 1,600,000,000 bytes against a limit of 536,870,912. For
  // the JPEG, 65000 x 65000 x 4 is 16,900,000,000, which no longer fits 32 bits. The BMP's height
  // is negative, yet the message names it as 20000.
  const struct {
    const char* name;
    Bytes file;
    std::string error;
  } cases[] = {
      {"png", fixtures::with_png_size(small_png, 20000, 20000), "Image too large: 20000x20000 (more than 512 MiB)"},
      {"jpeg", fixtures::with_jpeg_size(small_jpeg, 65000, 65000), "Image too large: 65000x65000 (more than 512 MiB)"},
      {"bmp", fixtures::bmp({.width = 20000, .height = -20000}), "Image too large: 20000x20000 (more than 512 MiB)"},
  };
  for (const auto& c : cases) {
    const auto image = decode_template_bytes(c.file);
    ASSERT_FALSE(image.ok()) << c.name;
    EXPECT_EQ(image.error(), c.error) << c.name;
  }
  // Just inside the limit is no refusal of size (the data then is what is missing).
  EXPECT_TRUE(check_template_size(16384, 8192).ok());
  // 16384 x 8192 x 4 is exactly 512 MiB and still allowed; one more row adds 65,536 bytes and is
  // refused.
  EXPECT_FALSE(check_template_size(16384, 8193).ok());
}

TEST(TemplateFormatTest, FilesByExtensionAndBytesBySignature) {
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("qv-template-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const Bytes png = fixtures::png({1, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3}});
  fixtures::write_file(dir / "button.PNG", png);
  // The same PNG bytes under three names: since only the extension differs, a refusal below shows
  // that a file's content is not consulted to choose its format.
  fixtures::write_file(dir / "button.gif", png);
  fixtures::write_file(dir / "button", png);
  fixtures::write_file(dir / "photo.JPEG", fixtures::jpeg(8, 8, Bytes(8 * 8 * 3, 0)));

  // Upper-case extensions must work too, here and for photo.JPEG.
  const auto upper = load_template_file(dir / "button.PNG");
  ASSERT_TRUE(upper.ok()) << upper.error();
  EXPECT_EQ(at(*upper, 0, 0), (Px{1, 2, 3, 255}));
  EXPECT_TRUE(load_template_file(dir / "photo.JPEG").ok());
  const auto gif = load_template_file(dir / "button.gif");
  ASSERT_FALSE(gif.ok());
  EXPECT_EQ(gif.error(), "Unsupported image format \"gif\" (png, jpg, jpeg or bmp)");
  const auto bare = load_template_file(dir / "button");
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error(), "Unsupported image format: the file has no extension (png, jpg, jpeg or bmp)");
  const auto missing = load_template_file(dir / "missing.png");
  ASSERT_FALSE(missing.ok());
  // Looks for the system's own wording inside the message, leaving the text around it free to
  // change.
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

  EXPECT_EQ(format_from_magic(png), ImageFormat::Png);
  // Signatures alone are enough here, since format_from_magic names the format without decoding
  // anything.
  EXPECT_EQ(format_from_magic(Bytes{0xFF, 0xD8, 0xFF, 0xE0}), ImageFormat::Jpeg);
  EXPECT_EQ(format_from_magic(Bytes{'B', 'M'}), ImageFormat::Bmp);
  const auto gif_bytes = decode_template_bytes(Bytes{'G', 'I', 'F', '8', '9', 'a'});
  ASSERT_FALSE(gif_bytes.ok());
  EXPECT_EQ(gif_bytes.error(), "Unrecognised image format (PNG, JPEG or BMP expected)");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vornic::scripting::api
