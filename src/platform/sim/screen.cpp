#include "platform/sim/screen.h"

#include <algorithm>
#include <limits>

namespace vornic::platform::sim {

SimScreen& screen() {
  static SimScreen* instance = new SimScreen();  // lives as long as any thread may capture
  return *instance;
}

SimScreen::Monitor* SimScreen::monitor_at(std::int32_t x, std::int32_t y) {
  for (auto& m : monitors_) {
    if (x >= m.x && y >= m.y && std::int64_t{x} < std::int64_t{m.x} + m.width &&
        std::int64_t{y} < std::int64_t{m.y} + m.height)
      return &m;
  }
  return nullptr;
}

ScreenBounds SimScreen::virtual_screen() {
  std::lock_guard lock(mutex_);
  if (fail_bounds_ || monitors_.empty()) return {};
  std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left;
  std::int64_t right = std::numeric_limits<std::int64_t>::min(), bottom = right;
  for (const auto& m : monitors_) {
    left = std::min<std::int64_t>(left, m.x);
    top = std::min<std::int64_t>(top, m.y);
    right = std::max<std::int64_t>(right, std::int64_t{m.x} + m.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{m.y} + m.height);
  }
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right - left),
          static_cast<std::int32_t>(bottom - top)};
}

bool SimScreen::copy_region(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::span<std::uint8_t> bgrx) {
  std::lock_guard lock(mutex_);
  ++copy_calls_;
  if (fail_copies_ || width <= 0 || height <= 0) return false;
  if (bgrx.size() < std::size_t(width) * std::size_t(height) * 4) return false;
  // Row spans, not a monitor lookup per pixel: a capture of a 4K screen is a search's first
  // step, and a stop cannot interrupt it. Where monitors overlap the first one listed shows, as
  // for a single pixel, so they are written last to first; the fourth byte of a device read
  // carries nothing.
  std::fill_n(bgrx.begin(), std::size_t(width) * std::size_t(height) * 4, std::uint8_t{0});
  const std::int64_t left = x, right = std::int64_t{x} + width;
  for (auto m = monitors_.rbegin(); m != monitors_.rend(); ++m) {
    const std::int64_t c0 = std::max<std::int64_t>(left, m->x),
                       c1 = std::min<std::int64_t>(right, std::int64_t{m->x} + m->width);
    if (c0 >= c1) continue;
    for (std::int32_t r = 0; r < height; ++r) {
      const std::int64_t py = std::int64_t{y} + r;
      if (py < m->y || py >= std::int64_t{m->y} + m->height) continue;
      const std::uint32_t* src =
          m->rgb.data() + std::size_t(py - m->y) * std::size_t(m->width) + std::size_t(c0 - m->x);
      std::uint8_t* out = bgrx.data() + (std::size_t(r) * std::size_t(width) + std::size_t(c0 - left)) * 4;
      for (std::int64_t c = c0; c < c1; ++c, out += 4) {
        const std::uint32_t rgb = *src++;
        out[0] = static_cast<std::uint8_t>(rgb);
        out[1] = static_cast<std::uint8_t>(rgb >> 8);
        out[2] = static_cast<std::uint8_t>(rgb >> 16);
        out[3] = 0;
      }
    }
  }
  return true;
}

std::optional<std::uint32_t> SimScreen::pixel(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mutex_);
  if (fail_copies_) return std::nullopt;
  auto* m = monitor_at(x, y);
  if (!m) return std::nullopt;
  return m->rgb[std::size_t(y - m->y) * std::size_t(m->width) + std::size_t(x - m->x)];
}

void SimScreen::reset(std::int32_t width, std::int32_t height, std::uint32_t rgb) {
  std::lock_guard lock(mutex_);
  monitors_.clear();
  monitors_.push_back(Monitor{0, 0, width, height, std::vector<std::uint32_t>(std::size_t(width) * height, rgb)});
  fail_copies_ = fail_bounds_ = false;
  copy_calls_ = 0;
}

void SimScreen::add_monitor(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::uint32_t rgb) {
  std::lock_guard lock(mutex_);
  monitors_.push_back(Monitor{x, y, width, height, std::vector<std::uint32_t>(std::size_t(width) * height, rgb)});
}

void SimScreen::fill(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height, std::uint32_t rgb) {
  std::lock_guard lock(mutex_);
  for (std::int32_t r = 0; r < height; ++r)
    for (std::int32_t c = 0; c < width; ++c)
      if (auto* m = monitor_at(x + c, y + r))
        m->rgb[std::size_t(y + r - m->y) * std::size_t(m->width) + std::size_t(x + c - m->x)] = rgb & 0xFFFFFF;
}

void SimScreen::paint(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                      std::span<const std::uint8_t> rgba) {
  std::lock_guard lock(mutex_);
  if (rgba.size() < std::size_t(width) * std::size_t(height) * 4) return;
  for (std::int32_t r = 0; r < height; ++r)
    for (std::int32_t c = 0; c < width; ++c)
      if (auto* m = monitor_at(x + c, y + r)) {
        const std::uint8_t* p = &rgba[(std::size_t(r) * std::size_t(width) + std::size_t(c)) * 4];
        m->rgb[std::size_t(y + r - m->y) * std::size_t(m->width) + std::size_t(x + c - m->x)] =
            (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      }
}

void SimScreen::fail_copies(bool fail) {
  std::lock_guard lock(mutex_);
  fail_copies_ = fail;
}

void SimScreen::fail_bounds(bool fail) {
  std::lock_guard lock(mutex_);
  fail_bounds_ = fail;
}

std::uint64_t SimScreen::copy_calls() {
  std::lock_guard lock(mutex_);
  return copy_calls_;
}

}  // namespace vornic::platform::sim
