/*
 * Turns PNG, JPEG and BMP data into 8-bit RGBA pixels. A file is decoded as its extension says and
 * raw bytes as their leading bytes say; both routes meet in decode_image. For PNG and JPEG, an
 * outer function owns the library state and the buffers, while an inner one holds the setjmp point
 * to which the library's error callback jumps. The inner function checks the size from the header
 * before it allocates pixels, and the outer one frees the library state and turns the outcome into
 * a Result.
 */
#include "scripting/api/template_image.h"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

// jpeglib.h wants the standard types declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace vornic::scripting::api {

namespace {

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F may have.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// --- PNG -------------------------------------------------------------------------------------

struct PngReader {
  // A view, not a copy: the caller's bytes must stay alive for the whole decode. `at` never passes
  // their end.
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  std::string error;
  // Valid only while png_decode_into is running, since that is the frame that fills it.
  std::jmp_buf jump;
};

// libpng requires that an error handler does not return. The message is copied first because the
// jump abandons the library's frames.
void png_fail(png_structp png, png_const_charp message) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  r->error = message;
  std::longjmp(r->jump, 1);
}
void png_ignore_warning(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // Compares with what is left rather than adding to `at`, so a huge `n` cannot wrap. With 100
  // bytes and `at` 96, a request for 8 finds 4 left and fails; png_error does not return.
  if (r->bytes.size() - r->at < n) png_error(png, "PNG data is truncated");
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
}

// Fills `out` within a setjmp frame that holds no object with a destructor: the error
// handler jumps straight back here.
bool png_decode_into(png_structp png, png_infop info, PngReader& r, RgbaImage& out, std::vector<png_bytep>& rows,
                     std::string& size_error) {
  // Gives 0 on the direct call and 1 when png_fail jumps back. The buffers belong to the caller,
  // so they are still destroyed normally after a jump.
  if (setjmp(r.jump)) return false;
  png_set_read_fn(png, &r, png_read_bytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (auto fits = check_template_size(width, height); !fits) {
    // A separate channel for this refusal: no jump happens, so reader.error stays empty and the
    // caller looks at size_error first.
    size_error = fits.error();
    return false;
  }
  const int colour = png_get_color_type(png, info);
  // Everything to 8-bit RGBA: 16-bit samples scaled (not cut), palettes and grey expanded,
  // a transparent colour key turned into alpha, opaque alpha added where there is none.
  png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool keyed = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (keyed) png_set_tRNS_to_alpha(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Skipped when an alpha channel exists or the key has just become one, so each pixel ends up
  // with exactly four bytes.
  if (!(colour & PNG_COLOR_MASK_ALPHA) && !keyed) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the transformations requested above; only after it does the row size describe the
  // converted output.
  png_read_update_info(png, info);
  // The row pointers below are spaced width * 4 bytes apart, so a longer row would run into the
  // next one and, at the last row, past the buffer.
  if (png_get_rowbytes(png, info) != std::size_t(width) * 4) png_error(png, "PNG row layout not supported");
  out.width = width;
  out.height = height;
  out.pixels.resize(std::size_t(width) * height * 4);
  rows.resize(height);
  // These point into out.pixels, which must not be resized until reading is done. The cast keeps
  // the offset from overflowing 32 bits.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.pixels.data() + std::size_t(y) * width * 4;
  png_read_image(png, rows.data());
  // Reads the chunks after the pixels as well, so a file cut off there also fails.
  png_read_end(png, nullptr);
  return true;
}

// --- JPEG ------------------------------------------------------------------------------------

struct JpegErrors {
  // Must stay the first member: the callbacks get a pointer to `mgr` and cast it back to
  // JpegErrors.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  bool truncated = false;
};

// Replaces the library's default handler, which ends the process. The text is formatted before the
// jump, while the error's details are at hand.
void jpeg_fail(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}
// Warnings pass, except the end of the data: a cut-off template would be searched with the
// grey the library fills in.
void jpeg_message(j_common_ptr cinfo, int level) {
  // Negative levels are warnings, the others trace messages. The flag does not stop decoding;
  // decode_jpeg turns it into an error afterwards.
  auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) e->truncated = true;
}

bool jpeg_decode_into(jpeg_decompress_struct& cinfo, JpegErrors& errors, std::span<const std::uint8_t> bytes,
                      RgbaImage& out, std::string& size_error) {
  // Set before the decompressor is created, because creation can already report an error.
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (auto fits = check_template_size(cinfo.image_width, cinfo.image_height); !fits) {
    size_error = fits.error();
    return false;
  }
  // The library does not convert CMYK or YCCK to RGB, so those come out as CMYK and are folded
  // into RGB below. Both outputs take four bytes a pixel, so the buffer layout is the same.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + std::size_t(cinfo.output_scanline) * out.width * 4;
    // Advances output_scanline, which both ends the loop and picks the next row's address.
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  if (cmyk) {
    // Adobe's CMYK JPEGs store the inks inverted: the stored value is already 255 - ink.
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      std::uint8_t* p = &out.pixels[i];
      // Read before p[3] is overwritten with opaque alpha. A stored cyan of 200 with a stored
      // black of 128 gives red 200 * 128 / 255 = 100.
      const unsigned k = p[3];
      p[0] = static_cast<std::uint8_t>(p[0] * k / 255);
      p[1] = static_cast<std::uint8_t>(p[1] * k / 255);
      p[2] = static_cast<std::uint8_t>(p[2] * k / 255);
      p[3] = 255;
    }
  }
  return true;
}

}  // namespace

std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
  // Lower-cased so that "A.PNG" matches. Only the name is looked at; the content is checked by the
  // decoder.
  const std::string ext = lower(path.extension().string());
  if (ext == ".png") return ImageFormat::Png;
  if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
  if (ext == ".bmp") return ImageFormat::Bmp;
  return std::nullopt;
}

std::optional<ImageFormat> format_from_magic(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Length is tested before any byte is read, so empty or very short input simply gives nullopt.
  if (b.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), b.begin())) return ImageFormat::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
  if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return ImageFormat::Bmp;
  return std::nullopt;
}

// The limit is on decoded bytes, four a pixel, and is inclusive. At the 512 MiB named in the
// message, 16384x8192 just fits and one more row does not.
Status check_template_size(std::uint64_t width, std::uint64_t height) {
  // Both sides fit in 32 bits, so the product cannot overflow 64.
  if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || width * height * 4 > kMaxTemplateBytes)
    return err(fmt::format("Image too large: {}x{} (more than 512 MiB)", width, height));
  return {};
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  // A JPEG renamed to .png stops here with a plain message.
  if (!format_from_magic(bytes) || *format_from_magic(bytes) != ImageFormat::Png) return err("Not a PNG file");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return err("PNG decoder could not start");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return err("PNG decoder could not start");
  }
  PngReader reader{bytes};
  // Has to come before png_decode_into, whose errors go through `reader`; libpng keeps the
  // pointer, so `reader` must outlive `png`.
  png_set_error_fn(png, &reader, png_fail, png_ignore_warning);
  // Our own size limit applies, not libpng's million-pixel sides.
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  RgbaImage out;
  std::vector<png_bytep> rows;
  std::string size_error;
  const bool ok = png_decode_into(png, info, reader, out, rows, size_error);
  // Reached after success, refusal and jump alike, so the library state is freed before any return
  // below.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!size_error.empty()) return err(size_error);
  if (!ok) return err(reader.error.empty() ? "PNG decoding failed" : reader.error);
  return out;
}

Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  // Zeroed so that the destroy call below is harmless even if creation failed.
  jpeg_decompress_struct cinfo{};
  JpegErrors errors;
  // Fills in all the default handlers, so the two replacements must follow it.
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.emit_message = jpeg_message;
  RgbaImage out;
  std::string size_error;
  const bool ok = jpeg_decode_into(cinfo, errors, bytes, out, size_error);
  jpeg_destroy_decompress(&cinfo);
  if (!size_error.empty()) return err(size_error);
  if (!ok) return err(errors.message[0] ? std::string(errors.message) : "JPEG decoding failed");
  // The library treats missing data as a warning and still reports success, hence this check after
  // `ok`.
  if (errors.truncated) return err("JPEG data is truncated");
  return out;
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return decode_png(bytes);
    case ImageFormat::Jpeg: return decode_jpeg(bytes);
    case ImageFormat::Bmp: return decode_bmp(bytes);
  }
  // Reached only by a value outside the enumerators handled above.
  return err("Unsupported image format");
}

Result<RgbaImage> load_template_file(const std::filesystem::path& path) {
  // Settled before the file is opened, so an unsupported name fails without touching the disk.
  const auto format = format_from_extension(path);
  if (!format) {
    const std::string ext = path.extension().string();
    if (ext.empty()) return err("Unsupported image format: the file has no extension (png, jpg, jpeg or bmp)");
    // A non-empty extension starts with its dot, so ".gif" is shown as "gif".
    return err(fmt::format("Unsupported image format \"{}\" (png, jpg, jpeg or bmp)", ext.substr(1)));
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return err(fmt::format("Cannot open {}: {}", path.string(), std::strerror(errno)));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return err(fmt::format("Cannot read {}: {}", path.string(), std::strerror(errno)));
  return decode_image(bytes, *format);
}

Result<RgbaImage> decode_template_bytes(std::span<const std::uint8_t> bytes) {
  // There is no file name to go by here, so the leading bytes decide.
  const auto format = format_from_magic(bytes);
  if (!format) return err("Unrecognised image format (PNG, JPEG or BMP expected)");
  return decode_image(bytes, *format);
}

}  // namespace vornic::scripting::api
