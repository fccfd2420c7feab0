// The simulated screen: monitors with pixel buffers, and failures on demand.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/screen.h"

namespace vornic::platform::sim {

class SimScreen final : public platform::Screen {
 public:
  ScreenBounds virtual_screen() override;
  bool copy_region(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                   std::span<std::uint8_t> bgrx) override;
  std::optional<std::uint32_t> pixel(std::int32_t x, std::int32_t y) override;

  // --- controls ---
  // Replaces every monitor by one of the given size at (0, 0), filled with `rgb`.
  void reset(std::int32_t width = 1920, std::int32_t height = 1080, std::uint32_t rgb = 0x000000);
  // Adds a monitor at (x, y) filled with `rgb`; the virtual screen grows to cover it.
  void add_monitor(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t rgb = 0);
  // Paints a rectangle (clipped to the monitors) with `rgb`.
  void fill(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t rgb);
  // Paints RGBA pixels (width x height, rows from the top) at (x, y); alpha is ignored.
  void paint(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
             std::span<const std::uint8_t> rgba);
  void fail_copies(bool fail);
  void fail_bounds(bool fail);
  std::uint64_t copy_calls();

 private:
  struct Monitor {
    std::int32_t x, y, width, height;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, rows from the top
  };
  Monitor* monitor_at(std::int32_t x, std::int32_t y);

  std::mutex mutex_;
  std::vector<Monitor> monitors_{Monitor{0, 0, 1920, 1080, std::vector<std::uint32_t>(1920 * 1080)}};
  bool fail_copies_ = false;
  bool fail_bounds_ = false;
  std::uint64_t copy_calls_ = 0;
};

SimScreen& screen();

}  // namespace vornic::platform::sim
