// The image search on whole screens, beside OpenCV's masked normalised cross-correlation
// (matchTemplate with TM_CCORR_NORMED and a mask, then minMaxLoc) on the same screens and
// templates. Both must find the same place; the table gives the median times and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "runtime/compute_pool.h"
#include "scripting/api/image_search.h"
#include "bench_rows.h"

#ifdef QV_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace vornic::scripting::api;

namespace {

// A desktop-like picture: a gradient, windows of flat colour with a textured body, noise.
LumaImage make_screen(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  LumaImage out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) out.pixels[std::size_t(y) * w + x] = std::uint8_t(40 + (x + y) * 120 / (w + h));
  std::uniform_int_distribution<int> px(0, int(w) - 1), py(0, int(h) - 1), size(80, 700), tone(0, 255);
  for (int i = 0; i < 40; ++i) {
    const int x0 = px(rng), y0 = py(rng), ww = size(rng), hh = size(rng) / 2, base = tone(rng);
    for (int y = y0; y < std::min<int>(h, y0 + hh); ++y)
      for (int x = x0; x < std::min<int>(w, x0 + ww); ++x) {
        const bool border = y < y0 + 24 || x == x0 || x == x0 + ww - 1;
        const int texture = ((x / 7 + y / 11) % 5) * 9 + int(rng() % 17);
        out.pixels[std::size_t(y) * w + x] = std::uint8_t(std::clamp(border ? base / 2 : base + texture - 40, 0, 255));
      }
  }
  return out;
}

SearchTemplate cut(const LumaImage& screen, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  SearchTemplate t{{w, h, {}}, {w, h, {}}};
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      t.luma.pixels.push_back(screen.pixels[std::size_t(y + r) * screen.width + x + c]);
      // An ellipse of opaque pixels, transparent corners: a masked template.
      const double dx = (c - cx) / (w / 2.0), dy = (r - cy) / (h / 2.0);
      t.mask.pixels.push_back(dx * dx + dy * dy <= 1.0 ? 255 : 0);
    }
  return t;
}

template <class F>
double median_ms(F&& f, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  struct Size {
    std::uint32_t w, h;
  };
  const Size screens[] = {{1920, 1080}, {2560, 1440}};
  const Size templates[] = {{40, 20}, {100, 100}, {200, 200}};
  std::printf("image search, %zu threads (OpenCV set to the same)\n", vornic::runtime::compute_threads());
#ifdef QV_WITH_OPENCV
  cv::setNumThreads(int(vornic::runtime::compute_threads()));
  std::printf("%-11s %-9s %12s %12s %8s %6s %s\n", "screen", "template", "ours ms", "opencv ms", "ratio", "goal",
              "same place");
#else
  std::printf("(OpenCV not installed: `make bench` installs libopencv-imgproc-dev)\n");
  std::printf("%-11s %-9s %12s\n", "screen", "template", "ours ms");
#endif
  bool all_met = true;
  for (const Size& s : screens) {
    const LumaImage screen = make_screen(s.w, s.h, s.w);
    for (const Size& t : templates) {
      const std::uint32_t tx = s.w * 3 / 5, ty = s.h * 2 / 5;
      const SearchTemplate tmpl = cut(screen, tx, ty, t.w, t.h);
      std::optional<ImageMatch> ours;
      const int runs = 5;
      const double ours_ms = median_ms([&] { ours = search_capture(screen, 0, 0, tmpl, 0.9f, "bench"); }, runs);
      char screen_name[32], tmpl_name[32];
      std::snprintf(screen_name, sizeof screen_name, "%ux%u", s.w, s.h);
      std::snprintf(tmpl_name, sizeof tmpl_name, "%ux%u", t.w, t.h);
#ifdef QV_WITH_OPENCV
      cv::Mat img(int(s.h), int(s.w), CV_8U, const_cast<std::uint8_t*>(screen.pixels.data()));
      cv::Mat templ(int(t.h), int(t.w), CV_8U, const_cast<std::uint8_t*>(tmpl.luma.pixels.data()));
      cv::Mat mask(int(t.h), int(t.w), CV_8U, const_cast<std::uint8_t*>(tmpl.mask.pixels.data()));
      cv::Point at;
      const double cv_ms = median_ms(
          [&] {
            cv::Mat result;
            cv::matchTemplate(img, templ, result, cv::TM_CCORR_NORMED, mask);
            double best = 0;
            cv::minMaxLoc(result, nullptr, &best, nullptr, &at);
          },
          runs);
      const bool same = ours && ours->x == at.x + int(t.w / 2) && ours->y == at.y + int(t.h / 2);
      const double ratio = cv_ms / ours_ms;
      all_met = all_met && same && ratio >= 1.5;
      std::printf("%-11s %-9s %12.1f %12.1f %7.2fx %6s %s\n", screen_name, tmpl_name, ours_ms, cv_ms, ratio, ">=1.5x",
                  same ? "yes" : "NO");
      vornic::bench::table_row(fmt::format("image search {} in {}", tmpl_name, screen_name),
                               fmt::format("{:.1f} ms, OpenCV {:.1f} ms ({:.2f}x){}", ours_ms, cv_ms, ratio,
                                           same ? "" : ", other place"),
                               ">= 1.5x OpenCV, same place", same && ratio >= 1.5);
#else
      std::printf("%-11s %-9s %12.1f\n", screen_name, tmpl_name, ours_ms);
      vornic::bench::table_row_not_measured(
          fmt::format("image search {} in {}", tmpl_name, screen_name),
          fmt::format("OpenCV is not installed (`make bench` installs it); ours {:.1f} ms", ours_ms),
          ">= 1.5x OpenCV, same place");
      all_met = all_met && ours && ours->x == int(tx + t.w / 2) && ours->y == int(ty + t.h / 2);
#endif
    }
  }
  std::printf("image search goals %s\n", all_met ? "met" : "NOT met");
  return 0;
}
