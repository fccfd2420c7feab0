// The screen's pixels: the virtual screen's bounds, region copies and single pixels.
//
// Coordinates are virtual-screen pixels with (0, 0) at the top-left corner of the primary
// monitor; monitors left of or above it have negative coordinates.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vornic::platform {

struct ScreenBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;  // 0 or less when the bounds cannot be read
  std::int32_t height = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;

  // The bounding box of every monitor.
  virtual ScreenBounds virtual_screen() = 0;
  // Copies width x height pixels from (x, y) into `bgrx`, 4 bytes a pixel in device order
  // (blue, green, red, a fourth byte), rows from the top with no gap. Pixels that no monitor
  // covers read as black. False when the screen cannot be read: the buffer is then no image.
  virtual bool copy_region(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                           std::span<std::uint8_t> bgrx) = 0;
  // The colour at one point as 0xRRGGBB; none outside every monitor or on a failed read.
  virtual std::optional<std::uint32_t> pixel(std::int32_t x, std::int32_t y) = 0;
};

Screen& screen();
void set_screen_backend(Screen* backend);

}  // namespace vornic::platform
