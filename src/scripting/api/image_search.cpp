#include "scripting/api/image_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

#include "runtime/task.h"
#include "shell/log.h"

namespace vornic::scripting::api {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr std::uint64_t kSinglePassPixels = 2'000'000;

bool stop_requested(const MatchOptions& options) { return options.stop && options.stop(); }

float gate_of(float threshold) { return std::isnan(threshold) ? 0.05f : std::max(0.5f * threshold, 0.05f); }

// Only a placement that can reach the threshold can be the answer, so the full-size search
// skips every placement proven below it: with the template absent ("wait until it shows"),
// most placements end after a part of their sums. The best is then known only when it
// reaches the threshold.
float threshold_floor(float threshold) {
  return std::isnan(threshold) || !(threshold > 0.0f) ? -std::numeric_limits<float>::infinity() : threshold;
}

BestPlacement score_best(const LumaImage& screen, const LumaImage& luma, const LumaImage& mask,
                         const MatchOptions& options, float floor = -std::numeric_limits<float>::infinity()) {
  // Kept per thread: a script that searches again reuses the pages of its last search.
  thread_local MatchImage image;
  fill_match_image(screen, image);
  const MatchTemplate tmpl = make_match_template(luma, mask, screen.width);
  MatchOptions with_floor = options;
  with_floor.floor = floor;
  return best_placement(image, tmpl, with_floor);
}

ImageMatch accept(const std::string& label, std::int32_t origin_x, std::int32_t origin_y, std::uint32_t u,
                  std::uint32_t v, const LumaImage& luma, float score) {
  // Signed 32-bit arithmetic, wrapping as the position arithmetic of the original does.
  const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(origin_x) + u + luma.width / 2);
  const auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>(origin_y) + v + luma.height / 2);
  log::info(kScreenLogTarget, "FindImage[{}]: MATCH score={:.4f} at ({}, {})", label, score, x, y);
  return {x, y, score};
}

// The best of a grid of placements, each scored whole: a cheap proof that some placement
// reaches a score.
constexpr std::uint32_t kSampledAcross = 8;
constexpr std::uint32_t kSampledPlacements = kSampledAcross * kSampledAcross;

BestPlacement best_sampled(const LumaImage& screen, const LumaImage& luma, const LumaImage& mask) {
  const std::uint32_t cols = screen.width - luma.width, rows = screen.height - luma.height;
  BestPlacement best;
  for (std::uint32_t j = 0; j < kSampledAcross; ++j)
    for (std::uint32_t i = 0; i < kSampledAcross; ++i) {
      const std::uint32_t u = std::uint32_t(std::uint64_t(cols) * i / (kSampledAcross - 1));
      const std::uint32_t v = std::uint32_t(std::uint64_t(rows) * j / (kSampledAcross - 1));
      const float s = reference_score(screen, luma, mask, u, v);
      if (s > best.score) best = {u, v, s};
    }
  return best;
}

std::uint32_t scaled(std::uint32_t size, float s) {
  const float v = std::round(float(size) * s);
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(v));
}

LumaImage nearest(const LumaImage& image, std::uint32_t width, std::uint32_t height) {
  LumaImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto sy = std::min<std::uint32_t>(image.height - 1, std::uint32_t((y + 0.5) * image.height / height));
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto sx = std::min<std::uint32_t>(image.width - 1, std::uint32_t((x + 0.5) * image.width / width));
      out.pixels[std::size_t(y) * width + x] = image.pixels[std::size_t(sy) * image.width + sx] ? 255 : 0;
    }
  }
  return out;
}

std::optional<ImageMatch> full_size(const LumaImage& screen, std::int32_t origin_x, std::int32_t origin_y,
                                    const SearchTemplate& tmpl, float threshold, const std::string& label,
                                    const MatchOptions& match);

std::optional<ImageMatch> coarse_to_fine(const LumaImage& screen, std::int32_t origin_x, std::int32_t origin_y,
                                         const SearchTemplate& tmpl, float threshold, const std::string& label,
                                         double s, const MatchOptions& match) {
  const std::uint32_t W = screen.width, H = screen.height, w = tmpl.luma.width, h = tmpl.luma.height;
  const float s1 = static_cast<float>(s);
  const std::uint32_t W1 = scaled(W, s1), H1 = scaled(H, s1), w1 = scaled(w, s1), h1 = scaled(h, s1);
  auto start = Clock::now();
  const float gate = gate_of(threshold);
  // The gate passes on one placement that reaches it, so a grid of placements on the
  // full-size screen is tried first: most templates pass there, and the reduced screen is
  // then never made (making it costs a good part of a search that finds nothing). Passing
  // only leads to the full-size search, whose answer is exact.
  const BestPlacement full_sampled = best_sampled(screen, tmpl.luma, tmpl.mask);
  if (full_sampled.score >= gate) {
    log::info(kScreenLogTarget,
              "FindImage[{}]: gate passed at full size (best={:.4f} of {} placements spread over the screen, "
              "gate={:.2f}) in {:.0f}ms",
              label, full_sampled.score, kSampledPlacements, gate, ms_since(start));
    return full_size(screen, origin_x, origin_y, tmpl, threshold, label, match);
  }
  log::info(kScreenLogTarget, "FindImage[{}]: coarse pass at {:.0f}% ({}x{}, template {}x{})", label, s1 * 100.0f, W1,
            H1, w1, h1);
  const LumaImage small_screen = resize_triangle(screen, W1, H1);
  const LumaImage small_luma = resize_triangle(tmpl.luma, w1, h1);
  const LumaImage small_mask = nearest(tmpl.mask, w1, h1);
  const double resize_ms = ms_since(start);
  start = Clock::now();
  // The reduced screen only gates the search: the answer comes from the full-size screen,
  // since a reduced one cannot tell a template from its near copies (nor, for a smooth
  // template, from any smooth patch). Passing the gate takes one placement that reaches it,
  // so a grid of placements scored whole is tried before the reduced screen's best.
  BestPlacement coarse = best_sampled(small_screen, small_luma, small_mask);
  const bool sampled = coarse.score >= gate;
  if (!sampled) coarse = score_best(small_screen, small_luma, small_mask, match, gate);
  if (stop_requested(match)) return std::nullopt;
  const double coarse_ms = ms_since(start);
  log::info(
      kScreenLogTarget, "FindImage[{}]: coarse best={:.4f} (gate={:.2f}) resize={:.0f}ms match={:.0f}ms{}", label,
      coarse.score, gate, resize_ms, coarse_ms,
      sampled ? fmt::format(" (the best of {} placements spread over the screen)", kSampledPlacements) : std::string());
  if (!(coarse.score >= gate)) {
    log::info(kScreenLogTarget, "FindImage[{}]: rejected in coarse pass", label);
    dump_match_debug_images(screen, tmpl.luma, tmpl.mask, label);
    return std::nullopt;
  }

  return full_size(screen, origin_x, origin_y, tmpl, threshold, label, match);
}

std::optional<ImageMatch> full_size(const LumaImage& screen, std::int32_t origin_x, std::int32_t origin_y,
                                    const SearchTemplate& tmpl, float threshold, const std::string& label,
                                    const MatchOptions& match) {
  // The whole screen at full size, against the threshold: every placement that cannot reach
  // the best so far is proven so after a part of its sums, most of them from the box sums of
  // its tiles alone, and the places where the template's pixels appear as they are set that
  // best before the scan.
  const auto start = Clock::now();
  const float floor = threshold_floor(threshold);
  const BestPlacement best = score_best(screen, tmpl.luma, tmpl.mask, match, floor);
  if (stop_requested(match)) return std::nullopt;
  log::info(kScreenLogTarget, "FindImage[{}]: full-size pass match={:.0f}ms", label, ms_since(start));
  // A score below the floor is only some placement proven below it.
  if (!(best.score < floor) && threshold <= best.score)
    return accept(label, origin_x, origin_y, best.u, best.v, tmpl.luma, best.score);
  log::info(kScreenLogTarget,
            "FindImage[{}]: no match in fine pass (best={:.4f} of the placements not ruled out, threshold={:.2f})",
            label, best.score, threshold);
  dump_match_debug_images(screen, tmpl.luma, tmpl.mask, label);
  return std::nullopt;
}

// Weights of a triangle filter from `src` samples down (or up) to `dst`: for each output
// sample, the first input index and the normalised weights.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::vector<float>> weights;
};

Taps triangle_taps(std::uint32_t src, std::uint32_t dst) {
  Taps taps;
  const double scale = double(dst) / double(src);
  const double radius = scale < 1.0 ? 1.0 / scale : 1.0;
  for (std::uint32_t x = 0; x < dst; ++x) {
    const double centre = (x + 0.5) / scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - radius)) + 1;
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + radius)) - 1;
    const std::int64_t a = std::clamp<std::int64_t>(lo, 0, src - 1), b = std::clamp<std::int64_t>(hi, 0, src - 1);
    std::vector<float> w;
    double total = 0;
    for (std::int64_t i = a; i <= b; ++i) {
      const double weight = std::max(0.0, 1.0 - std::abs(double(i) - centre) / radius);
      w.push_back(float(weight));
      total += weight;
    }
    if (total <= 0) {  // a sample between taps: take the nearest
      w.assign(1, 1.0f);
      total = 1;
    }
    for (auto& v : w) v = float(v / total);
    taps.first.push_back(static_cast<std::uint32_t>(a));
    taps.weights.push_back(std::move(w));
  }
  return taps;
}

}  // namespace

LumaImage to_luma(const ScreenCapture& capture) {
  LumaImage out{capture.width, capture.height, std::vector<std::uint8_t>(std::size_t(capture.width) * capture.height)};
  const std::uint8_t* p = capture.pixels.data();
  for (std::size_t i = 0; i < out.pixels.size(); ++i, p += 4)
    out.pixels[i] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
  return out;
}

SearchTemplate template_luma_and_mask(const RgbaImage& image) {
  SearchTemplate out;
  const std::size_t n = std::size_t(image.width) * image.height;
  out.luma = {image.width, image.height, std::vector<std::uint8_t>(n)};
  out.mask = {image.width, image.height, std::vector<std::uint8_t>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    const float v = (0.299f * float(p[0]) + 0.587f * float(p[1])) + 0.114f * float(p[2]);
    out.luma.pixels[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    out.mask.pixels[i] = p[3] ? 255 : 0;
  }
  return out;
}

std::optional<ImageMatch> search_capture(const LumaImage& screen, std::int32_t origin_x, std::int32_t origin_y,
                                         const SearchTemplate& tmpl, float threshold, const std::string& label,
                                         const MatchOptions& match) {
  const std::uint32_t W = screen.width, H = screen.height, w = tmpl.luma.width, h = tmpl.luma.height;
  log::info(kScreenLogTarget, "FindImage[{}]: screen={}x{} (offset {},{}) template={}x{}", label, W, H, origin_x,
            origin_y, w, h);
  if (w == 0 || h == 0 || w > W || h > H) return std::nullopt;

  const std::uint64_t area = std::uint64_t{W} * H;
  if (area > kSinglePassPixels) {
    const double s = std::max(8.0 / double(std::min(w, h)), std::sqrt(double(kSinglePassPixels) / double(area)));
    if (s < 0.95) return coarse_to_fine(screen, origin_x, origin_y, tmpl, threshold, label, s, match);
  }
  const auto start = Clock::now();
  const BestPlacement best = score_best(screen, tmpl.luma, tmpl.mask, match, threshold_floor(threshold));
  if (stop_requested(match)) return std::nullopt;
  log::info(kScreenLogTarget, "FindImage[{}]: single_pass match={:.0f}ms", label, ms_since(start));
  if (threshold <= best.score) return accept(label, origin_x, origin_y, best.u, best.v, tmpl.luma, best.score);
  log::info(kScreenLogTarget, "FindImage[{}]: no match (best={:.4f} of the placements not ruled out, threshold={:.2f})",
            label, best.score, threshold);
  dump_match_debug_images(screen, tmpl.luma, tmpl.mask, label);
  return std::nullopt;
}

Result<std::optional<ImageMatch>> find_template_on_screen(const SearchTemplate& tmpl, float threshold,
                                                          const std::string& label,
                                                          const std::optional<SearchRegion>& region,
                                                          const MatchOptions& match) {
  Result<ScreenCapture> capture = err(std::string());
  if (region) {
    if (region->width == 0 || region->height == 0) return err("Region has zero area");
    capture = capture_screen_region(region->x, region->y, region->width, region->height);
  } else {
    capture = capture_virtual_screen();
  }
  if (!capture) return err(std::move(capture).error());
  if (stop_requested(match)) return std::optional<ImageMatch>{};
  const auto start = Clock::now();
  const LumaImage luma = to_luma(*capture);
  log::info(kScreenLogTarget, "to_luma {}x{}: {:.0f}ms", luma.width, luma.height, ms_since(start));
  return search_capture(luma, capture->origin_x, capture->origin_y, tmpl, threshold, label, match);
}

LumaImage resize_triangle(const LumaImage& image, std::uint32_t width, std::uint32_t height) {
  const Taps across = triangle_taps(image.width, width);
  const Taps down = triangle_taps(image.height, height);
  // Kept per thread: fresh pages for a screen's worth of rows cost more than the filter.
  thread_local std::vector<float> rows;
  rows.resize(std::size_t(width) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.pixels.data() + std::size_t(y) * image.width;
    for (std::uint32_t x = 0; x < width; ++x) {
      float sum = 0;
      const auto& w = across.weights[x];
      for (std::size_t k = 0; k < w.size(); ++k) sum += w[k] * float(src[across.first[x] + k]);
      rows[std::size_t(y) * width + x] = sum;
    }
  }
  LumaImage out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& w = down.weights[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      float sum = 0;
      for (std::size_t k = 0; k < w.size(); ++k) sum += w[k] * rows[std::size_t(down.first[y] + k) * width + x];
      out.pixels[std::size_t(y) * width + x] = static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
    }
  }
  return out;
}

namespace {

// Encoding a whole screen as PNG costs more than the search that missed (several times more
// where the template is absent), so a miss only hands its images on and a worker writes
// them. A script that waits for a template misses again and again: a later miss of a label
// replaces its images not yet written, and the files hold the latest miss either way.
struct DebugDumps {
  struct Images {
    LumaImage screen, tmpl, mask;
  };
  std::mutex mutex;
  std::condition_variable idle;
  std::map<std::string, Images> pending;
  bool writing = false;
};

DebugDumps& debug_dumps() {
  static auto* dumps = new DebugDumps;  // never destroyed: a write may end during exit
  return *dumps;
}

void copy_into(LumaImage& to, const LumaImage& from) {
  to.width = from.width;
  to.height = from.height;
  to.pixels.assign(from.pixels.begin(), from.pixels.end());  // the last miss's pages again
}

void write_debug_dumps() {
  DebugDumps& dumps = debug_dumps();
  std::unique_lock lock(dumps.mutex);
  while (!dumps.pending.empty()) {
    auto node = dumps.pending.extract(dumps.pending.begin());
    lock.unlock();
    const std::string& label = node.key();
    // Each write stands alone: a failure is dropped and the next one still runs.
    (void)save_debug_image("screen-gray-" + label, &node.mapped().screen);
    (void)save_debug_image("template-luma-" + label, &node.mapped().tmpl);
    (void)save_debug_image("template-mask-" + label, &node.mapped().mask);
    lock.lock();
  }
  dumps.writing = false;
  dumps.idle.notify_all();
}

}  // namespace

void dump_match_debug_images(const LumaImage& screen, const LumaImage& tmpl, const LumaImage& mask,
                             const std::string& label) {
  DebugDumps& dumps = debug_dumps();
  std::lock_guard lock(dumps.mutex);
  DebugDumps::Images& images = dumps.pending[label];
  copy_into(images.screen, screen);
  copy_into(images.tmpl, tmpl);
  copy_into(images.mask, mask);
  if (dumps.writing) return;
  dumps.writing = true;
  (void)runtime::spawn(write_debug_dumps);
}

void wait_for_debug_images() {
  DebugDumps& dumps = debug_dumps();
  std::unique_lock lock(dumps.mutex);
  dumps.idle.wait(lock, [&] { return !dumps.writing; });
}

}  // namespace vornic::scripting::api
