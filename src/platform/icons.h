// Program icons from the shell and the bitmap calls that turn one into pixels: the file's
// icon, its colour and mask bitmaps, a bitmap's size, and its pixels as a 32-bit DIB.
// Every handle handed out must be released by the caller with the matching call
// (destroy_icon, delete_object, delete_dc).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace vornic::platform {

using IconHandle = std::uintptr_t;    // zero is "no icon"
using BitmapHandle = std::uintptr_t;  // zero is "no bitmap"
using DcHandle = std::uintptr_t;      // zero is "no device context" (or "the screen" as input)

// The two bitmaps behind an icon; both are new handles owned by the caller.
struct IconInfo {
  bool is_icon = true;
  std::uint32_t hotspot_x = 0;
  std::uint32_t hotspot_y = 0;
  BitmapHandle mask = 0;
  BitmapHandle color = 0;  // zero for a monochrome icon
};

// A bitmap's description.
struct BitmapObject {
  std::int32_t type = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t width_bytes = 0;
  std::uint16_t planes = 0;
  std::uint16_t bits_per_pixel = 0;
};

// The header that says what get_dib_bits delivers.
struct DibHeader {
  std::uint32_t size = 40;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows from the top down; positive: from the bottom up
  std::uint16_t planes = 1;
  std::uint16_t bit_count = 32;
  std::uint32_t compression = 0;  // kBiRgb
  std::uint32_t size_image = 0;
  std::int32_t x_pels_per_meter = 0;
  std::int32_t y_pels_per_meter = 0;
  std::uint32_t colors_used = 0;
  std::uint32_t colors_important = 0;
};
inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kDibRgbColors = 0;

class Icons {
 public:
  // The handle value the shell uses for "invalid" (all bits set).
  static constexpr std::uintptr_t kInvalidHandle = ~std::uintptr_t{0};

  virtual ~Icons() = default;

  // The large icon of the file at `path`. Answers 0 when the shell has nothing for it;
  // otherwise non-zero with `*icon` set, which may still be 0 or kInvalidHandle.
  virtual std::uintptr_t file_icon(std::u16string_view path, IconHandle* icon) = 0;
  // The icon's bitmaps, as new handles. False on failure (no handle is made).
  virtual bool icon_info(IconHandle icon, IconInfo* info) = 0;
  // Describes a bitmap. False on failure.
  virtual bool bitmap_object(BitmapHandle bitmap, BitmapObject* out) = 0;
  // A memory device context compatible with `dc` (0: the screen). 0 on failure.
  virtual DcHandle create_compatible_dc(DcHandle dc) = 0;
  // Copies `lines` scan lines from `start` of `bitmap` into `bits` in the layout `header`
  // asks for: 32 bits per pixel, kBiRgb, bytes blue, green, red, alpha; rows top-down when
  // header->height is negative, bottom-up (scan line 0 = the bottom row) otherwise. The
  // header's width and height must match the bitmap. Answers the number of lines copied,
  // 0 on failure. `bits` must hold them all: a smaller buffer fails instead of overflowing.
  virtual int dib_bits(DcHandle dc, BitmapHandle bitmap, std::uint32_t start, std::uint32_t lines,
                       std::span<std::uint8_t> bits, DibHeader* header, std::uint32_t usage) = 0;
  virtual bool delete_dc(DcHandle dc) = 0;
  virtual bool delete_object(BitmapHandle bitmap) = 0;
  virtual bool destroy_icon(IconHandle icon) = 0;

  // The name the desktop shows for the program at `path` whose window has the class
  // `window_class` (may be empty): on Linux its desktop entry's Name. None where the
  // desktop names none.
  virtual std::optional<std::string> program_title(std::u16string_view path, std::u16string_view window_class) {
    (void)path;
    (void)window_class;
    return std::nullopt;
  }
};

// The icon service in use: the simulated one unless a real backend was installed.
Icons& icons();
// Installs `backend` (kept by the caller, which must outlive its use); null goes back to
// the simulated one. Meant for start-up, before any thread uses it.
void set_icons(Icons* backend);

}  // namespace vornic::platform
