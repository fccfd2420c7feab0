// Pictures the image search is measured and tested on: a desktop of windows, and text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "scripting/api/screen_capture.h"

namespace vornic::bench {

using scripting::api::LumaImage;

// A desktop-like picture: a gradient, windows of flat colour with a textured body, noise.
// Reduced, its flat areas score within a few thousandths of a match, and a near copy of a
// template can outscore the template itself.
inline LumaImage make_screen(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  LumaImage out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      out.pixels[std::size_t(y) * w + x] = std::uint8_t(40 + (x + y) * 120 / (w + h));
  std::uniform_int_distribution<int> px(0, int(w) - 1), py(0, int(h) - 1), size(80, 700), tone(0, 255);
  for (int i = 0; i < 40; ++i) {
    const int x0 = px(rng), y0 = py(rng), ww = size(rng), hh = size(rng) / 2, base = tone(rng);
    for (int y = y0; y < std::min<int>(int(h), y0 + hh); ++y)
      for (int x = x0; x < std::min<int>(int(w), x0 + ww); ++x) {
        const bool border = y < y0 + 24 || x == x0 || x == x0 + ww - 1;
        const int texture = ((x / 7 + y / 11) % 5) * 9 + int(rng() % 17);
        out.pixels[std::size_t(y) * w + x] = std::uint8_t(std::clamp(border ? base / 2 : base + texture - 40, 0, 255));
      }
  }
  return out;
}

// Text-like strokes, one and two pixels wide, dark on a light box: the kind of template a
// reduced screen blurs away.
inline void draw_text(LumaImage& screen, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                      std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) screen.pixels[std::size_t(y + r) * screen.width + x + c] = 235;
  for (std::uint32_t gx = 2; gx + 5 < w; gx += 6) {
    const std::uint32_t top = 3 + rng() % 4, bottom = h - 3 - rng() % 3, width = 1 + rng() % 2;
    for (std::uint32_t r = top; r < bottom; ++r)
      for (std::uint32_t c = 0; c < width; ++c) screen.pixels[std::size_t(y + r) * screen.width + x + gx + c] = 30;
    const std::uint32_t bar = top + rng() % (bottom - top);
    for (std::uint32_t c = 0; c < 4; ++c) screen.pixels[std::size_t(y + bar) * screen.width + x + gx + c] = 30;
  }
}

}  // namespace vornic::bench
