// Template images for the image search: PNG (libpng), JPEG (libjpeg-turbo) and BMP (ours),
// always delivered as 8-bit RGBA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vornic::scripting::api {

// 8-bit RGBA, rows from the top. Grey samples are copied into R, G and B, a missing alpha
// channel is opaque (255), samples of more than 8 bits are scaled to 8.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// No decoder allocates for an image whose pixels would take more than this: the size is
// checked from the header, before any pixel is decoded.
inline constexpr std::uint64_t kMaxTemplateBytes = std::uint64_t{512} << 20;

enum class ImageFormat { Png, Jpeg, Bmp };

// By the file's extension, without regard to case: png, jpg or jpeg, bmp.
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);
// By the first bytes: the PNG signature, a JPEG start-of-image marker, "BM".
std::optional<ImageFormat> format_from_magic(std::span<const std::uint8_t> bytes);

// "Image too large: {w}x{h} (more than 512 MiB)" when the header names such a size.
Status check_template_size(std::uint64_t width, std::uint64_t height);

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);
Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes);
Result<RgbaImage> decode_bmp(std::span<const std::uint8_t> bytes);
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, ImageFormat format);

// The file's format by its extension; errors are the decoder's (or the file system's) text.
Result<RgbaImage> load_template_file(const std::filesystem::path& path);
// Bytes whose format is told by their first bytes.
Result<RgbaImage> decode_template_bytes(std::span<const std::uint8_t> bytes);

}  // namespace vornic::scripting::api
