// The image search on whole screens, beside OpenCV's masked normalised cross-correlation
// (matchTemplate with TM_CCORR_NORMED and a mask, then minMaxLoc) on the same screens and
// templates. Both must find the same place; the table gives the best of three times of each
// and the ratio, with the machine's load.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "bench_rows.h"
#include "desktop_picture.h"
#include "scripting/api/image_search.h"
#include "shell/log.h"

#ifdef QV_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

using namespace vornic::scripting::api;
using vornic::bench::draw_text;
using vornic::bench::make_screen;

namespace {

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

// A copy of a region elsewhere with a few pixels changed: a near-duplicate decoy.
void place_decoy(LumaImage& screen, std::uint32_t sx, std::uint32_t sy, std::uint32_t w, std::uint32_t h,
                 std::uint32_t dx, std::uint32_t dy) {
  std::mt19937 rng(w * 31 + h);
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      std::uint8_t p = screen.pixels[std::size_t(sy + r) * screen.width + sx + c];
      if (rng() % 50 == 0) p = std::uint8_t(p > 128 ? p - 60 : p + 60);
      screen.pixels[std::size_t(dy + r) * screen.width + dx + c] = p;
    }
}

// The template's place on the screen changed, a few pixels at a time, until it scores just
// under `threshold`: a similar patch, as a button looks before it shows. Nothing then reaches
// the threshold, and the search must rule out the near miss as well as the rest.
void blur_into_near_miss(LumaImage& screen, const SearchTemplate& tmpl, std::uint32_t x, std::uint32_t y,
                         float threshold) {
  std::mt19937 rng(tmpl.luma.width * 7 + screen.width);
  const std::uint32_t w = tmpl.luma.width, h = tmpl.luma.height;
  const std::size_t batch = std::max<std::size_t>(1, std::size_t(w) * h / 400);
  while (reference_score(screen, tmpl.luma, tmpl.mask, x, y) >= threshold - 0.002f)
    for (std::size_t i = 0; i < batch; ++i) {
      const std::uint32_t c = rng() % w, r = rng() % h;
      std::uint8_t& p = screen.pixels[std::size_t(y + r) * screen.width + x + c];
      p = std::uint8_t(p > 128 ? p - 40 : p + 40);
    }
}

// The least of `runs` times: other work sharing the cores only ever adds to a run, so the
// least is the nearest to what the search itself costs, for both searches alike.
template <class F>
double least_ms(F&& f, int runs) {
  double least = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    least = std::min(least, vornic::bench::ms_since(start));
  }
  return least;
}

struct Case {
  const char* name;
  std::uint32_t W, H, w, h;
  enum Kind { kPresent, kText, kDecoy, kAbsent, kNearMiss } kind;
};

}  // namespace

int main() {
  const Case cases[] = {
      {"40x20", 1920, 1080, 40, 20, Case::kPresent},
      {"100x100", 1920, 1080, 100, 100, Case::kPresent},
      {"200x200", 1920, 1080, 200, 200, Case::kPresent},
      {"absent 100x100", 1920, 1080, 100, 100, Case::kAbsent},
      {"absent 200x200", 1920, 1080, 200, 200, Case::kAbsent},
      {"40x20", 2560, 1440, 40, 20, Case::kPresent},
      {"100x100", 2560, 1440, 100, 100, Case::kPresent},
      {"200x200", 2560, 1440, 200, 200, Case::kPresent},
      {"decoy 100x100", 2560, 1440, 100, 100, Case::kDecoy},
      {"absent 100x100", 2560, 1440, 100, 100, Case::kAbsent},
      {"absent 200x200", 2560, 1440, 200, 200, Case::kAbsent},
      {"text 40x20", 3840, 2160, 40, 20, Case::kText},
      {"100x100", 3840, 2160, 100, 100, Case::kPresent},
      {"decoy 100x100", 3840, 2160, 100, 100, Case::kDecoy},
      {"decoy 40x20", 3840, 2160, 40, 20, Case::kDecoy},
      {"absent 100x100", 3840, 2160, 100, 100, Case::kAbsent},
      {"absent 200x200", 3840, 2160, 200, 200, Case::kAbsent},
      // Absent, with a similar patch just under the threshold where a script waits for it.
      {"near miss 100x100", 1920, 1080, 100, 100, Case::kNearMiss},
      {"near miss 200x200", 1920, 1080, 200, 200, Case::kNearMiss},
      {"near miss 100x100", 2560, 1440, 100, 100, Case::kNearMiss},
      {"near miss 200x200", 2560, 1440, 200, 200, Case::kNearMiss},
      {"near miss 100x100", 3840, 2160, 100, 100, Case::kNearMiss},
      {"near miss 200x200", 3840, 2160, 200, 200, Case::kNearMiss},
  };
  // OpenCV's masked matching runs on one thread whatever it is told; both get each count.
  const std::size_t thread_counts[] = {1, 8};
#ifdef QV_WITH_OPENCV
  std::printf("%-11s %-17s %7s %10s %10s %8s %s\n", "screen", "template", "threads", "ours ms", "opencv ms", "ratio",
              "same place");
#else
  std::printf("(OpenCV not installed: `make bench` installs libopencv-imgproc-dev)\n");
#endif
  // QV_SEARCH_LOG=1 prints the search's own phase times; QV_SEARCH_ONLY=2560x1440 runs one
  // size, QV_SEARCH_CASE=decoy the cases whose name holds it.
  if (std::getenv("QV_SEARCH_LOG"))
    vornic::log::add_sink([](const vornic::log::Record& r) { std::fprintf(stderr, "%s\n", r.message.c_str()); });
  const char* only = std::getenv("QV_SEARCH_ONLY");
  const char* named = std::getenv("QV_SEARCH_CASE");
  bool all_met = true;
  for (const Case& k : cases) {
    if (only && fmt::format("{}x{}", k.W, k.H) != only) continue;
    if (named && !std::strstr(k.name, named)) continue;
    LumaImage screen = make_screen(k.W, k.H, k.W + k.kind);
    const std::uint32_t tx = k.W * 3 / 5, ty = k.H * 2 / 5;
    if (k.kind == Case::kText) draw_text(screen, tx, ty, k.w, k.h, k.W);
    // A button with a label, of which the screen shows a near copy: unlike a patch of the
    // desktop's own texture, nowhere else comes near it.
    if (k.kind == Case::kNearMiss) draw_text(screen, tx, ty, k.w, k.h, k.W);
    SearchTemplate tmpl = cut(screen, tx, ty, k.w, k.h);
    if (k.kind == Case::kText) std::fill(tmpl.mask.pixels.begin(), tmpl.mask.pixels.end(), 255);
    // The decoy sits above and left of the match, so that the first-in-scan-order tie rule
    // cannot hand it the win.
    if (k.kind == Case::kDecoy) place_decoy(screen, tx, ty, k.w, k.h, k.W / 5, k.H / 5);
    // An absent template: cut from another screen, so it is nowhere on this one.
    if (k.kind == Case::kAbsent) {
      std::mt19937 rng(k.W);
      for (auto& p : tmpl.luma.pixels) p = std::uint8_t(rng() % 256);
    }
    const bool absent = k.kind == Case::kAbsent || k.kind == Case::kNearMiss;
    const float threshold = absent ? 0.99f : 0.9f;
    if (k.kind == Case::kNearMiss) blur_into_near_miss(screen, tmpl, tx, ty, threshold);
    for (const std::size_t threads : thread_counts) {
      MatchOptions options;
      options.threads = threads;
      std::optional<ImageMatch> ours;
      const int runs = 3;
      const double ours_ms =
          least_ms([&] { ours = search_capture(screen, 0, 0, tmpl, threshold, "bench", options); }, runs);
      const std::string place = fmt::format("{}x{}", k.W, k.H);
      const std::string measure =
          fmt::format("image search {} in {}, {} thread{}", k.name, place, threads, threads == 1 ? "" : "s");
      // Where it must answer: the centre of the cut, or nothing for an absent template.
      const bool right = absent ? !ours : ours && ours->x == int(tx + k.w / 2) && ours->y == int(ty + k.h / 2);
#ifdef QV_WITH_OPENCV
      cv::setNumThreads(int(threads));
      cv::Mat img(int(k.H), int(k.W), CV_8U, const_cast<std::uint8_t*>(screen.pixels.data()));
      cv::Mat templ(int(k.h), int(k.w), CV_8U, const_cast<std::uint8_t*>(tmpl.luma.pixels.data()));
      // A copy: OpenCV rewrites a byte mask in place (255 becomes 1).
      const cv::Mat mask =
          cv::Mat(int(k.h), int(k.w), CV_8U, const_cast<std::uint8_t*>(tmpl.mask.pixels.data())).clone();
      cv::Point at;
      double cv_best = 0;
      const double cv_ms = least_ms(
          [&] {
            cv::Mat result;
            cv::matchTemplate(img, templ, result, cv::TM_CCORR_NORMED, mask);
            cv::minMaxLoc(result, nullptr, &cv_best, nullptr, &at);
          },
          runs);
      // The same answer: the same place, or both below the threshold.
      const bool cv_found = cv_best >= threshold;
      const bool same = absent ? !ours && !cv_found
                               : ours && cv_found && ours->x == at.x + int(k.w / 2) && ours->y == at.y + int(k.h / 2);
      const double ratio = cv_ms / ours_ms;
      const bool met = right && same && ratio >= 1.5;
      all_met = all_met && met;
      std::printf("%-11s %-17s %7zu %10.1f %10.1f %7.2fx %s\n", place.c_str(), k.name, threads, ours_ms, cv_ms, ratio,
                  same ? "yes" : "NO");
      if (!same || !right)
        std::printf("  ours %s (%d, %d) %.4f, OpenCV (%d, %d) %.4f, expected (%u, %u)\n", ours ? "match" : "none",
                    ours ? ours->x : 0, ours ? ours->y : 0, ours ? ours->score : 0.0f, at.x + int(k.w / 2),
                    at.y + int(k.h / 2), cv_best, tx + k.w / 2, ty + k.h / 2);
      double load = 0;
      (void)getloadavg(&load, 1);
      vornic::bench::table_row(measure,
                               fmt::format("{:.1f} ms, OpenCV {:.1f} ms ({:.2f}x){}{}; load {:.1f}", ours_ms, cv_ms,
                                           ratio, same ? "" : ", other answer", right ? "" : ", wrong place", load),
                               ">= 1.5x OpenCV, same answer", met);
#else
      all_met = all_met && right;
      vornic::bench::table_row_not_measured(
          measure,
          fmt::format("OpenCV is not installed (`make bench` installs it); ours {:.1f} ms{}", ours_ms,
                      right ? "" : ", wrong place"),
          ">= 1.5x OpenCV, same answer");
#endif
    }
  }
  std::printf("image search goals %s\n", all_met ? "met" : "NOT met");
  return 0;
}
