// Built with -ffp-contract=off and without fast-math: a fused multiply-add would skip the
// rounding of each product that the scores depend on.
#include "scripting/api/masked_match.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "runtime/compute_pool.h"

namespace vornic::scripting::api {

namespace {

constexpr double kUnit = 1.0 / 16777216.0;  // unit roundoff of f32

// Bound on the relative error of a recursive f32 sum of n non-negative rounded terms.
double gamma(std::size_t n) {
  const double nu = double(n) * kUnit;
  return nu / (1.0 - nu);
}

float final_score(float a, float n, float b) {
  const float ab = a * b;
  return ab > 0.0f ? n / std::sqrt(ab) : n;
}

// Scores ahead of the current best; several rows are searched at once.
struct SharedBest {
  std::atomic<float> value{-std::numeric_limits<float>::infinity()};
  void raise(float s) {
    float cur = value.load(std::memory_order_relaxed);
    while (s > cur && !value.compare_exchange_weak(cur, s, std::memory_order_relaxed)) {
    }
  }
  float get() const { return value.load(std::memory_order_relaxed); }
};

// What one search knows to skip placements: an upper bound on the score a placement can still
// reach, given its partial sums after k of n terms, by Cauchy-Schwarz on the remaining terms
// with slack for every rounding. A placement whose bound is below an achieved score cannot be
// the first maximum, so skipping it never changes the answer.
// Sums of I and of I^2 over the box of a template tile at every place of the image: a
// placement's tiles then cost a look-up each.
struct Boxes {
  std::uint32_t width = 0;  // places across: image width - tile width + 1
  std::vector<std::int32_t> sum;
  std::vector<std::int32_t> squares;
};

// The largest tile whose sums fit: its I^2 sum must stay below 2^31.
constexpr std::uint64_t kMaxTileArea = 33000;

void fill_boxes(const MatchImage& image, std::uint32_t tw, std::uint32_t th, std::size_t threads, Boxes& out) {
  const std::uint32_t bw = image.width - tw + 1, bh = image.height - th + 1;
  out.width = bw;
  out.sum.resize(std::size_t(bw) * bh);
  out.squares.resize(out.sum.size());
  // Across each image row first, then down each column band: exact integer sums.
  // Kept per thread like the image: fresh pages for a whole screen cost more than the sums.
  // (Named here: in the workers' lambdas the names would be the workers' own copies.)
  thread_local std::vector<std::int32_t> kept_sum, kept_squares;
  std::vector<std::int32_t>& row_sum = kept_sum;
  std::vector<std::int32_t>& row_squares = kept_squares;
  row_sum.resize(std::size_t(bw) * image.height);
  row_squares.resize(row_sum.size());
  runtime::parallel_for(
      image.height,
      [&](std::size_t y) {
        const float* in = image.value.data() + y * image.width;
        std::int32_t s = 0, q = 0;
        for (std::uint32_t x = 0; x < tw; ++x) {
          const auto p = static_cast<std::int32_t>(in[x]);
          s += p;
          q += p * p;
        }
        std::int32_t* rs = row_sum.data() + y * bw;
        std::int32_t* rq = row_squares.data() + y * bw;
        rs[0] = s;
        rq[0] = q;
        for (std::uint32_t x = 1; x < bw; ++x) {
          const auto add = static_cast<std::int32_t>(in[x + tw - 1]), drop = static_cast<std::int32_t>(in[x - 1]);
          s += add - drop;
          q += add * add - drop * drop;
          rs[x] = s;
          rq[x] = q;
        }
      },
      threads);
  // Down each band of columns a row at a time, so that every step reads and writes rows
  // in order.
  constexpr std::uint32_t kBand = 256;
  runtime::parallel_for((bw + kBand - 1) / kBand,
                        [&](std::size_t band) {
                          const std::uint32_t x0 = std::uint32_t(band) * kBand, x1 = std::min(bw, x0 + kBand);
                          std::int32_t* s = out.sum.data();
                          std::int32_t* q = out.squares.data();
                          for (std::uint32_t x = x0; x < x1; ++x) s[x] = q[x] = 0;
                          for (std::uint32_t y = 0; y < th; ++y) {
                            const std::int32_t* rs = row_sum.data() + std::size_t(y) * bw;
                            const std::int32_t* rq = row_squares.data() + std::size_t(y) * bw;
                            for (std::uint32_t x = x0; x < x1; ++x) {
                              s[x] += rs[x];
                              q[x] += rq[x];
                            }
                          }
                          for (std::uint32_t y = 1; y < bh; ++y) {
                            const std::int32_t* add_s = row_sum.data() + std::size_t(y + th - 1) * bw;
                            const std::int32_t* drop_s = row_sum.data() + std::size_t(y - 1) * bw;
                            const std::int32_t* add_q = row_squares.data() + std::size_t(y + th - 1) * bw;
                            const std::int32_t* drop_q = row_squares.data() + std::size_t(y - 1) * bw;
                            const std::int32_t* above_s = s + std::size_t(y - 1) * bw;
                            const std::int32_t* above_q = q + std::size_t(y - 1) * bw;
                            std::int32_t* here_s = s + std::size_t(y) * bw;
                            std::int32_t* here_q = q + std::size_t(y) * bw;
                            for (std::uint32_t x = x0; x < x1; ++x) {
                              here_s[x] = above_s[x] + add_s[x] - drop_s[x];
                              here_q[x] = above_q[x] + add_q[x] - drop_q[x];
                            }
                          }
                        },
                        threads);
}

// The template as runs of opaque pixels along its rows, for exact integer partial sums:
// N' = sum T*I two pixels at a time, and B' = sum I^2 from each image row's prefix sums.
// Integer adds have no rounding to bound and no long chain of latencies, so most placements
// are ruled out at a fraction of the cost of the float sums, which are then taken only for
// the placements that remain.
struct ExactSums {
  std::uint32_t width = 0;            // the image's
  std::vector<std::int16_t> value;    // I, padded past the end for the last pair's read
  std::vector<std::int32_t> squares;  // per image row, width + 1 prefix sums of I^2
  struct Pair {
    std::uint32_t offset;  // of the pair's first pixel, row * width + column
    std::int32_t coef;     // T of the pair's two pixels (the second 0 past a run's end)
  };
  struct Run {
    std::uint32_t row, column, length;
    std::uint32_t pairs_end;  // pairs of this run and those before it
    bool check;               // whether the bound is tested after this run
    double rest;              // exact sum T^2 over the pixels after this run
  };
  std::vector<Pair> pairs;
  std::vector<Run> runs;
  double a = 0;  // exact sum T^2
};

// The largest opaque count whose sums stay below 2^31 (each term at most 255 * 255).
constexpr std::size_t kMostExactTerms = 33000;

struct Pruner {
  const MatchTemplate* tmpl;
  const ExactSums* exact = nullptr;  // set when the template and image allow exact sums
  SharedBest* best;
  const Boxes* boxes = nullptr;                 // the image's tile sums, when the template has tiles
  const std::function<bool()>* stop = nullptr;  // the search's stop request, if any
  bool raise = true;                            // scored blocks raise the bar; false when another rule sets it

  bool stopped() const { return stop != nullptr && *stop && (*stop)(); }
  double a_total = 0;
  double final_slack = 0;
  std::size_t step = 0;  // terms between checks; 0: never

  Pruner(const MatchTemplate& t, SharedBest* b, bool enabled) : tmpl(&t), best(b) {
    const std::size_t n = t.coef.size();
    a_total = n ? t.a_prefix[n] : 0.0;
    final_slack = 1.0 + 4.0 * gamma(n + 2) + 8.0 * kUnit;
    if (enabled && b && a_total > 0 && n >= 64) step = std::max<std::size_t>(16, n / 256);
  }

  // The test for a lane after k terms, as two constants: the lane cannot reach `best_now`
  // when n^2 * c1 <= r * b for its partial sums n and b. That is the bound
  //   sqrt((n'^2 / b' + rest) / A) * slack < best
  // with n' = n (1 + g) and b' = b (1 - g) the partial sums' worst cases and rest the exact
  // A of the terms still to come, rearranged so that a lane costs two multiplies. The float
  // constants are rounded towards keeping lanes (c1 up, r down). r <= 0: nothing can go.
  struct Test {
    float c1 = 0;
    float r = 0;
  };
  // Whether every one of `lanes` placements from (u, v) on is proven below `best_now` by its
  // tiles alone, before any of its sums is taken. Within a tile, with means t, i and
  // deviations T', I', sum T*I = n t i + sum T'*I' <= n t i + |T'| |I'| (Cauchy-Schwarz);
  // the pixels outside the tiles are bounded as the partial sums are, by their A alone.
  bool tiles_below(std::uint32_t u, std::uint32_t v, std::uint32_t lanes, float best_now) const;

  Test test(std::size_t k, float best_now) const {
    Test out;
    if (!(best_now > 0)) return out;
    const double g = 2.0 * gamma(k + 2);
    const double rest = a_total - tmpl->a_prefix[k];
    const double limit = double(best_now) * double(best_now) * a_total / (final_slack * final_slack) - rest;
    if (limit <= 0) return out;
    out.c1 = float((1.0 + g) * (1.0 + g) / (1.0 - g) * (1.0 + 1e-5));
    out.r = float(limit * (1.0 - 1e-5));
    return out;
  }
};

__attribute__((target("avx2"))) bool avx2_tiles_below(const MatchTemplate& t, const Boxes& boxes, std::uint32_t u,
                                                      std::uint32_t v, std::uint32_t lanes, double limit) {
  const double inv_n = 1.0 / (double(t.tile_width) * double(t.tile_height));
  const __m256d zero = _mm256_setzero_pd(), tiny = _mm256_set1_pd(1e-12), rest = _mm256_set1_pd(t.rest_squares);
  const __m256d inv = _mm256_set1_pd(inv_n), bar = _mm256_set1_pd(limit);
  for (std::uint32_t l = 0; l < lanes; l += 4) {
    __m256d nb = zero, b = zero;
    for (const auto& tile : t.tiles) {
      const std::size_t at = std::size_t(v + tile.y) * boxes.width + u + l + tile.x;
      const __m256d si = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(boxes.sum.data() + at)));
      const __m256d sq =
          _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(boxes.squares.data() + at)));
      // The deviations' square sum, never below what rounding could have taken from it.
      const __m256d spread = _mm256_sqrt_pd(_mm256_add_pd(
          _mm256_max_pd(zero, _mm256_sub_pd(sq, _mm256_mul_pd(_mm256_mul_pd(si, si), inv))), _mm256_mul_pd(sq, tiny)));
      nb = _mm256_add_pd(nb, _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(tile.mean_t), si),
                                           _mm256_mul_pd(_mm256_set1_pd(tile.spread_t), spread)));
      b = _mm256_add_pd(b, sq);
    }
    // (nb^2 / b + rest), with b = 0 (a black place) leaving the rest alone.
    const __m256d has_b = _mm256_cmp_pd(b, zero, _CMP_GT_OQ);
    const __m256d ratio =
        _mm256_and_pd(has_b, _mm256_div_pd(_mm256_mul_pd(nb, nb), _mm256_max_pd(b, _mm256_set1_pd(1))));
    const __m256d reach = _mm256_add_pd(ratio, rest);
    if (_mm256_movemask_pd(_mm256_cmp_pd(reach, bar, _CMP_LT_OQ)) != 0xF) return false;
  }
  return true;
}

bool Pruner::tiles_below(std::uint32_t u, std::uint32_t v, std::uint32_t lanes, float best_now) const {
  if (boxes == nullptr || !(best_now > 0) || lanes % 4 != 0) return false;
  // score <= sqrt(reach / A) * slack: below best_now when reach < best_now^2 A / slack^2,
  // with a margin for the bound's own rounding.
  const double slack = final_slack * (1.0 + 1e-6);
  const double limit = double(best_now) * double(best_now) * tmpl->t_squares / (slack * slack);
  return avx2_tiles_below(*tmpl, *boxes, u, v, lanes, limit);
}

// Whether any of the 16 placements from (u, v) on may still reach the best, by their exact
// partial sums after each checked run: the Cauchy-Schwarz bound of the float test without
// the partial sums' rounding, then the final score's slack.
__attribute__((target("avx2"))) bool avx2_exact_alive(const ExactSums& e, const Pruner& pruner, std::uint32_t u,
                                                      std::uint32_t v) {
  const std::int16_t* value = e.value.data() + std::size_t(v) * e.width + u;
  const std::size_t stride = std::size_t(e.width) + 1;
  __m256i n_lo = _mm256_setzero_si256(), n_hi = n_lo, b0 = n_lo, b1 = n_lo;
  const double slack = pruner.final_slack * pruner.final_slack;
  const __m256 c1 = _mm256_set1_ps(float(1.0 + 1e-5));
  std::size_t pi = 0;
  for (const ExactSums::Run& run : e.runs) {
    for (; pi < run.pairs_end; ++pi) {
      const std::int16_t* q = value + e.pairs[pi].offset;
      const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
      const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
      const __m256i c = _mm256_set1_epi32(e.pairs[pi].coef);
      // Lanes 0-3 and 8-11 in the low half, 4-7 and 12-15 in the high one.
      n_lo = _mm256_add_epi32(n_lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(first, second), c));
      n_hi = _mm256_add_epi32(n_hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(first, second), c));
    }
    const std::int32_t* p = e.squares.data() + std::size_t(v + run.row) * stride + u + run.column;
    const auto* at = reinterpret_cast<const __m256i*>(p);
    const auto* end = reinterpret_cast<const __m256i*>(p + run.length);
    b0 = _mm256_add_epi32(b0, _mm256_sub_epi32(_mm256_loadu_si256(end), _mm256_loadu_si256(at)));
    b1 = _mm256_add_epi32(b1, _mm256_sub_epi32(_mm256_loadu_si256(end + 1), _mm256_loadu_si256(at + 1)));
    if (!run.check) continue;
    const float best_now = pruner.best->get();
    if (!(best_now > 0)) continue;
    const double limit = double(best_now) * double(best_now) * e.a / slack - run.rest;
    if (limit <= 0) continue;
    const __m256 r = _mm256_set1_ps(float(limit * (1.0 - 1e-5)));
    const __m256 b_lo = _mm256_cvtepi32_ps(_mm256_permute2x128_si256(b0, b1, 0x20));
    const __m256 b_hi = _mm256_cvtepi32_ps(_mm256_permute2x128_si256(b0, b1, 0x31));
    const __m256 nl = _mm256_cvtepi32_ps(n_lo), nh = _mm256_cvtepi32_ps(n_hi);
    const int gone_lo =
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(_mm256_mul_ps(nl, nl), c1), _mm256_mul_ps(r, b_lo), _CMP_LE_OQ));
    const int gone_hi =
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(_mm256_mul_ps(nh, nh), c1), _mm256_mul_ps(r, b_hi), _CMP_LE_OQ));
    if (gone_lo == 0xFF && gone_hi == 0xFF) return false;
  }
  return true;
}

struct RowBest {
  bool found = false;
  std::uint32_t u = 0;
  float score = 0;
  void offer(std::uint32_t at, float s) {
    if (!found || s > score) {
      found = true;
      u = at;
      score = s;
    }
  }
};

// --- scalar -------------------------------------------------------------------------------

void scalar_sums(const MatchImage& img, const MatchTemplate& t, std::size_t base, float& n, float& b) {
  float nn = 0, bb = 0;
  const float* value = img.value.data() + base;
  const float* energy = img.energy.data() + base;
  for (std::size_t k = 0, count = t.coef.size(); k < count; ++k) {
    nn = nn + t.coef[k] * value[t.offset[k]];
    bb = bb + energy[t.offset[k]];
  }
  n = nn;
  b = bb;
}

void scalar_row(const MatchImage& img, const MatchTemplate& t, const Pruner& pruner, std::uint32_t v, std::uint32_t u0,
                std::uint32_t u1, RowBest& row) {
  for (std::uint32_t u = u0; u < u1; ++u) {
    if ((u - u0) % kPlacementsPerStopCheck == 0 && pruner.stopped()) return;
    float n, b;
    scalar_sums(img, t, std::size_t(v) * img.width + u, n, b);
    row.offer(u, final_score(t.a, n, b));
  }
}

// --- SIMD: each lane is one placement, and adds its terms in the scalar order ---------------

template <int Vecs>
__attribute__((target("avx2"))) void avx2_block(const MatchImage& img, const MatchTemplate& t, const Pruner& pruner,
                                                std::size_t base, float* n_out, float* b_out, bool* pruned) {
  __m256 n[Vecs], b[Vecs];
#pragma GCC unroll 8
  for (int q = 0; q < Vecs; ++q) n[q] = b[q] = _mm256_setzero_ps();
  const float* value = img.value.data() + base;
  const float* energy = img.energy.data() + base;
  const std::size_t count = t.coef.size();
  const std::uint32_t* offset = t.offset.data();
  const float* coef = t.coef.data();
  constexpr std::uint32_t kAll = Vecs == 4 ? 0xFFFFFFFFu : (1u << (Vecs * 8)) - 1;
  std::uint32_t gone = 0;
  std::size_t k = 0;
  while (k < count) {
    const std::size_t stop = pruner.step ? std::min(count, k + pruner.step) : count;
    for (; k < stop; ++k) {
      const __m256 c = _mm256_set1_ps(coef[k]);
      const float* vp = value + offset[k];
      const float* ep = energy + offset[k];
#pragma GCC unroll 8
      for (int q = 0; q < Vecs; ++q) {
        n[q] = _mm256_add_ps(n[q], _mm256_mul_ps(c, _mm256_loadu_ps(vp + 8 * q)));
        b[q] = _mm256_add_ps(b[q], _mm256_loadu_ps(ep + 8 * q));
      }
    }
    if (k < count && pruner.step) {
      const Pruner::Test test = pruner.test(k, pruner.best->get());
      if (test.r > 0) {
        const __m256 c1 = _mm256_set1_ps(test.c1), r = _mm256_set1_ps(test.r);
#pragma GCC unroll 8
        for (int q = 0; q < Vecs; ++q) {
          const __m256 lhs = _mm256_mul_ps(_mm256_mul_ps(n[q], n[q]), c1);
          const __m256 rhs = _mm256_mul_ps(r, b[q]);
          gone |= std::uint32_t(_mm256_movemask_ps(_mm256_cmp_ps(lhs, rhs, _CMP_LE_OQ))) << (8 * q);
        }
        if ((gone & kAll) == kAll) break;
      }
    }
  }
#pragma GCC unroll 8
  for (int q = 0; q < Vecs; ++q) {
    _mm256_storeu_ps(n_out + 8 * q, n[q]);
    _mm256_storeu_ps(b_out + 8 * q, b[q]);
  }
  for (int l = 0; l < Vecs * 8; ++l) pruned[l] = (gone >> l) & 1u;
}

template <int Vecs>
void simd_row_blocks(const MatchImage& img, const MatchTemplate& t, const Pruner& pruner, std::uint32_t v,
                     std::uint32_t u0, std::uint32_t u1, RowBest& row) {
  constexpr std::uint32_t kLanes = Vecs * 8;
  float n[kLanes], b[kLanes];
  bool pruned[kLanes];
  static_assert(kLanes <= kPlacementsPerStopCheck);
  for (std::uint32_t start = u0; start < u1; start += kLanes) {
    if (pruner.stopped()) return;
    // The last block ends at the last placement and overlaps the one before: a lane computed
    // twice gives the same score, and the row's first maximum keeps the earlier position.
    const std::uint32_t block = std::min(start, u1 - kLanes);
    if (pruner.boxes && pruner.tiles_below(block, v, kLanes, pruner.best->get())) continue;
    if constexpr (Vecs == 2)
      if (pruner.exact && !avx2_exact_alive(*pruner.exact, pruner, block, v)) continue;
    avx2_block<Vecs>(img, t, pruner, std::size_t(v) * img.width + block, n, b, pruned);
    float block_best = -std::numeric_limits<float>::infinity();
    for (std::uint32_t l = 0; l < kLanes; ++l) {
      if (pruned[l]) continue;
      const float s = final_score(t.a, n[l], b[l]);
      row.offer(block + l, s);
      block_best = std::max(block_best, s);
    }
    if (pruner.best && pruner.raise) pruner.best->raise(block_best);
  }
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

void search_row(const MatchImage& img, const MatchTemplate& t, const Pruner& pruner, bool simd, std::uint32_t v,
                std::uint32_t u0, std::uint32_t u1, RowBest& row) {
  const std::uint32_t span = u1 - u0;
  // Blocks of 16 placements: two sums in flight per term hide the adds' latency, and a block
  // ends as soon as all of its placements are ruled out, which wider blocks near a close
  // match seldom are.
  if (simd && have_avx2() && span >= 16) return simd_row_blocks<2>(img, t, pruner, v, u0, u1, row);
  if (simd && have_avx2() && span >= 8) return simd_row_blocks<1>(img, t, pruner, v, u0, u1, row);
  scalar_row(img, t, pruner, v, u0, u1, row);
  if (pruner.best && pruner.raise && row.found) pruner.best->raise(row.score);
}

// Box-averages by `d` (the image's ragged edge dropped); a reduced mask pixel counts when at
// least half of its block does.
LumaImage box_reduce(const LumaImage& image, std::uint32_t d, bool as_mask) {
  LumaImage out{image.width / d, image.height / d, {}};
  out.pixels.resize(std::size_t(out.width) * out.height);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x) {
      unsigned sum = 0;
      for (std::uint32_t r = 0; r < d; ++r)
        for (std::uint32_t c = 0; c < d; ++c) {
          const unsigned p = image.pixels[std::size_t(y * d + r) * image.width + x * d + c];
          sum += as_mask ? (p ? 1 : 0) : p;
        }
      out.pixels[std::size_t(y) * out.width + x] =
          as_mask ? (2 * sum >= d * d ? 255 : 0) : static_cast<std::uint8_t>((sum + d * d / 2) / (d * d));
    }
  return out;
}

MatchImage reduced_image(const MatchImage& image, std::uint32_t d) {
  // Box-averages the image's own values (bytes held as floats), as box_reduce does.
  MatchImage out;
  out.width = image.width / d;
  out.height = image.height / d;
  out.value.resize(std::size_t(out.width) * out.height);
  out.energy.resize(out.value.size());
  std::vector<unsigned> sums(out.width);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (std::uint32_t r = 0; r < d; ++r) {
      const float* in = image.value.data() + std::size_t(y * d + r) * image.width;
      for (std::uint32_t x = 0; x < out.width; ++x)
        for (std::uint32_t c = 0; c < d; ++c) sums[x] += static_cast<unsigned>(in[x * d + c]);
    }
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const unsigned p = (sums[x] + d * d / 2) / (d * d);
      out.value[std::size_t(y) * out.width + x] = float(p);
      out.energy[std::size_t(y) * out.width + x] = float(p * p) * 65025.0f;
    }
  }
  return out;
}

// Raises the shared best before the full pass, so that pruning bites from its first row: a
// search at 1/d of the size names a few likely places, whose neighbourhoods are then scored
// exactly. Only the speed depends on how good the guesses are.
void seed_best(const MatchImage& image, const MatchTemplate& tmpl, const Pruner& pruner, bool simd,
               std::size_t threads) {
  const std::uint32_t d = std::min<std::uint32_t>(8, std::min(tmpl.width, tmpl.height) / 8);
  if (d < 2) return;
  LumaImage luma = {tmpl.width, tmpl.height, std::vector<std::uint8_t>(std::size_t(tmpl.width) * tmpl.height)};
  LumaImage mask = luma;
  for (std::size_t k = 0; k < tmpl.offset.size(); ++k) {
    const std::size_t at =
        std::size_t(tmpl.offset[k] / tmpl.image_width) * tmpl.width + tmpl.offset[k] % tmpl.image_width;
    luma.pixels[at] = static_cast<std::uint8_t>(tmpl.coef[k] / 65025.0f);
    mask.pixels[at] = 255;
  }
  const LumaImage small_luma = box_reduce(luma, d, false), small_mask = box_reduce(mask, d, true);
  const MatchImage small = reduced_image(image, d);
  if (small.width < small_luma.width || small.height < small_luma.height) return;
  const MatchTemplate small_tmpl = make_match_template(small_luma, small_mask, small.width);
  if (small_tmpl.coef.empty()) return;
  const std::vector<float> map =
      score_map(small, small_tmpl, simd, pruner.stop ? *pruner.stop : std::function<bool()>{});
  if (pruner.stopped()) return;
  const std::uint32_t cols = small.width - small_luma.width + 1;
  std::vector<std::uint32_t> order(map.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  constexpr std::size_t kGuesses = 12;
  std::vector<std::uint32_t> picked;
  std::partial_sort(order.begin(), order.begin() + std::min<std::size_t>(order.size(), 256), order.end(),
                    [&](std::uint32_t a, std::uint32_t b) { return map[a] > map[b]; });
  for (std::size_t i = 0; i < std::min<std::size_t>(order.size(), 256) && picked.size() < kGuesses; ++i) {
    const std::uint32_t u = order[i] % cols, v = order[i] / cols;
    bool near = false;
    for (auto p : picked)
      near = near || (std::abs(int(p % cols) - int(u)) <= 1 && std::abs(int(p / cols) - int(v)) <= 1);
    if (!near) picked.push_back(order[i]);
  }
  const std::uint32_t full_cols = image.width - tmpl.width + 1, full_rows = image.height - tmpl.height + 1;
  const std::uint32_t span = 2 * d + 1;
  runtime::parallel_for(
      picked.size() * span,
      [&](std::size_t item) {
        const std::uint32_t guess = picked[item / span];
        const std::int64_t v = std::int64_t(guess / cols) * d - d + std::int64_t(item % span);
        if (v < 0 || v >= full_rows) return;
        const std::int64_t u0 = std::max<std::int64_t>(0, std::int64_t(guess % cols) * d - d);
        const std::int64_t u1 = std::min<std::int64_t>(full_cols, std::int64_t(guess % cols) * d + d + 1);
        RowBest row;
        search_row(image, tmpl, pruner, simd, std::uint32_t(v), std::uint32_t(u0), std::uint32_t(u1), row);
      },
      threads);
}

// Raises the shared best from the places where the template's pixels appear as they are: a
// screen holds most templates as an exact copy, whose score then bars nearly every other
// placement from the start, where a reduced screen may rank a near copy or a smooth patch
// above it. A few spread opaque pixels, within a luma step or two (the template's luma may be
// a step below the screen's), pick the places; each is scored whole. Only the speed depends
// on it.
void seed_copies(const MatchImage& image, const MatchTemplate& tmpl, const Pruner& pruner, bool simd,
                 std::size_t threads) {
  constexpr std::size_t kProbes = 16;
  constexpr float kTolerance = 2.0f;
  // Past this many places the pixels are not telling (a flat template on a flat screen).
  constexpr std::uint32_t kMostPlaces = 64;
  const std::size_t n = tmpl.coef.size();
  if (n < kProbes) return;
  std::uint32_t at[kProbes];
  float want[kProbes];
  for (std::size_t i = 0; i < kProbes; ++i) {
    const std::size_t k = i * (n - 1) / (kProbes - 1);
    at[i] = tmpl.offset[k];
    want[i] = tmpl.coef[k] / 65025.0f;
  }
  const std::uint32_t cols = image.width - tmpl.width + 1, rows = image.height - tmpl.height + 1;
  std::atomic<std::uint32_t> places{0};
  runtime::parallel_for(
      rows,
      [&](std::size_t v) {
        if (places.load(std::memory_order_relaxed) > kMostPlaces || pruner.stopped()) return;
        const float* row = image.value.data() + v * image.width;
        for (std::uint32_t u = 0; u < cols; ++u) {
          std::size_t i = 0;
          while (i < kProbes && std::abs(row[u + at[i]] - want[i]) <= kTolerance) ++i;
          if (i < kProbes) continue;
          if (places.fetch_add(1, std::memory_order_relaxed) >= kMostPlaces) return;
          RowBest one;
          search_row(image, tmpl, pruner, simd, std::uint32_t(v), u, u + 1, one);
        }
      },
      threads);
}

// The largest rectangle of opaque pixels (by the rows' runs of opaque pixels above each
// column), cut into up to 4 x 4 equal tiles; nothing when the mask is not all 0 and 255 or
// the rectangle is too small to pay.
void add_tiles(const LumaImage& luma, const LumaImage& mask, MatchTemplate& out) {
  const std::uint32_t w = luma.width, h = luma.height;
  for (const auto m : mask.pixels)
    if (m != 0 && m != 255) return;
  std::vector<std::uint32_t> up(w, 0);
  std::uint64_t best_area = 0;
  std::uint32_t bx = 0, by = 0, bw = 0, bh = 0;
  std::vector<std::uint32_t> stack;
  for (std::uint32_t r = 0; r < h; ++r) {
    for (std::uint32_t c = 0; c < w; ++c) up[c] = mask.pixels[std::size_t(r) * w + c] ? up[c] + 1 : 0;
    stack.clear();
    for (std::uint32_t c = 0; c <= w; ++c) {
      const std::uint32_t height = c < w ? up[c] : 0;
      while (!stack.empty() && up[stack.back()] >= height) {
        const std::uint32_t top = up[stack.back()];
        stack.pop_back();
        const std::uint32_t left = stack.empty() ? 0 : stack.back() + 1;
        const std::uint64_t area = std::uint64_t(top) * (c - left);
        if (area > best_area) {
          best_area = area;
          bx = left;
          bw = c - left;
          by = r + 1 - top;
          bh = top;
        }
      }
      stack.push_back(c);
    }
  }
  double total = 0;
  std::size_t opaque = 0;
  for (std::size_t i = 0; i < luma.pixels.size(); ++i)
    if (mask.pixels[i]) {
      total += double(luma.pixels[i]) * double(luma.pixels[i]);
      ++opaque;
    }
  out.t_squares = total;
  if (bw < 8 || bh < 8 || 4 * best_area < opaque) return;
  const std::uint32_t gx = std::clamp<std::uint32_t>(bw / 12, 1, 4), gy = std::clamp<std::uint32_t>(bh / 12, 1, 4);
  const std::uint32_t tw = bw / gx, th = bh / gy;
  if (std::uint64_t(tw) * th > kMaxTileArea) return;
  out.tile_width = tw;
  out.tile_height = th;
  double tiled = 0;
  for (std::uint32_t j = 0; j < gy; ++j)
    for (std::uint32_t i = 0; i < gx; ++i) {
      MatchTemplate::Tile tile;
      tile.x = bx + i * tw;
      tile.y = by + j * th;
      double sum = 0, squares = 0;
      for (std::uint32_t r = 0; r < th; ++r)
        for (std::uint32_t c = 0; c < tw; ++c) {
          const double t = luma.pixels[std::size_t(tile.y + r) * w + tile.x + c];
          sum += t;
          squares += t * t;
        }
      const double n = double(tw) * double(th);
      tile.mean_t = sum / n;
      // Rounded up a little: the bound must never fall below the true sums.
      tile.spread_t = std::sqrt(std::max(0.0, squares - sum * sum / n) + squares * 1e-12) * (1.0 + 1e-12);
      tile.t_squares = squares;
      tiled += squares;
      out.tiles.push_back(tile);
    }
  out.rest_squares = std::max(0.0, total - tiled) * (1.0 + 1e-12);
}

// The image's tile sums when they can skip placements: a pruned vector search of a template
// with tiles, over enough placements to pay for the sums.
const Boxes* tile_boxes(const MatchImage& image, const MatchTemplate& tmpl, const Pruner& pruner,
                        const MatchOptions& options, Boxes& boxes) {
  if (!pruner.step || tmpl.tiles.empty() || !options.simd || !have_avx2()) return nullptr;
  if (std::uint64_t(image.width - tmpl.width + 1) * (image.height - tmpl.height + 1) < 4096) return nullptr;
  fill_boxes(image, tmpl.tile_width, tmpl.tile_height, options.threads, boxes);
  return &boxes;
}

// The exact sums of an image and template, when they can rule out placements: a pruned
// vector search of a template with a plain mask, few enough opaque pixels for the sums to fit
// and runs long enough to pay for each run's look-ups.
const ExactSums* exact_sums(const MatchImage& image, const MatchTemplate& tmpl, const Pruner& pruner,
                            const MatchOptions& options, ExactSums& out) {
  const std::size_t n = tmpl.coef.size();
  if (!pruner.step || !options.simd || !have_avx2() || !tmpl.binary_mask || n > kMostExactTerms) return nullptr;
  // The rows' prefix sums of I^2 must fit too.
  if (tmpl.image_width != image.width || image.width - tmpl.width + 1 < 16 || image.width > kMostExactTerms)
    return nullptr;
  out.pairs.clear();
  out.runs.clear();
  const double a_total = tmpl.a_prefix[n] / 65025.0;
  for (std::size_t k = 0, since_check = 0; k < n;) {
    const std::uint32_t start = tmpl.offset[k], row = start / image.width;
    std::size_t end = k + 1;
    while (end < n && tmpl.offset[end] == tmpl.offset[end - 1] + 1 && tmpl.offset[end] / image.width == row) ++end;
    for (std::size_t j = k; j < end; j += 2) {
      const auto t0 = static_cast<std::int32_t>(tmpl.coef[j] / 65025.0f);
      const auto t1 = j + 1 < end ? static_cast<std::int32_t>(tmpl.coef[j + 1] / 65025.0f) : 0;
      out.pairs.push_back({tmpl.offset[j], t0 | (t1 << 16)});
    }
    since_check += end - k;
    const bool check = since_check >= pruner.step || end == n;
    if (check) since_check = 0;
    out.runs.push_back({row, start % image.width, std::uint32_t(end - k), std::uint32_t(out.pairs.size()), check,
                        a_total - tmpl.a_prefix[end] / 65025.0});
    k = end;
  }
  if (n < 8 * out.runs.size()) return nullptr;
  out.a = a_total;
  out.width = image.width;
  // Room for the 16 lanes' reads past the last pixel (the second of a run's last pair).
  out.value.resize(image.value.size() + 32);
  out.squares.resize(std::size_t(image.width + 1) * image.height + 16);
  runtime::parallel_for(
      image.height,
      [&](std::size_t y) {
        const float* in = image.value.data() + y * image.width;
        std::int16_t* v = out.value.data() + y * image.width;
        std::int32_t* q = out.squares.data() + y * (image.width + 1);
        q[0] = 0;
        for (std::uint32_t x = 0; x < image.width; ++x) {
          const auto p = static_cast<std::int32_t>(in[x]);
          v[x] = static_cast<std::int16_t>(p);
          q[x + 1] = q[x] + p * p;
        }
      },
      options.threads);
  std::fill(out.value.end() - 32, out.value.end(), 0);
  std::fill(out.squares.end() - 16, out.squares.end(), 0);
  return &out;
}

}  // namespace

MatchImage make_match_image(const LumaImage& luma) {
  MatchImage out;
  fill_match_image(luma, out);
  return out;
}

void fill_match_image(const LumaImage& luma, MatchImage& out) {
  out.width = luma.width;
  out.height = luma.height;
  out.value.resize(luma.pixels.size());
  out.energy.resize(luma.pixels.size());
  for (std::size_t i = 0; i < luma.pixels.size(); ++i) {
    const unsigned p = luma.pixels[i];
    out.value[i] = float(p);
    // (I*255)^2 rounded once, as the product of the exact I*I and 255*255.
    out.energy[i] = float(p * p) * 65025.0f;
  }
}

MatchTemplate make_match_template(const LumaImage& luma, const LumaImage& mask, std::uint32_t image_width) {
  MatchTemplate out;
  out.width = luma.width;
  out.height = luma.height;
  out.image_width = image_width;
  out.a_prefix.push_back(0.0);
  float a = 0;
  double exact = 0;
  for (std::uint32_t r = 0; r < luma.height; ++r) {
    for (std::uint32_t c = 0; c < luma.width; ++c) {
      const std::size_t i = std::size_t(r) * luma.width + c;
      const unsigned t = luma.pixels[i], m = mask.pixels[i];
      if (m != 0 && m != 255) out.binary_mask = false;
      const float tm = float(t * m);
      a = a + tm * tm;
      if (m == 0) continue;
      out.offset.push_back(r * image_width + c);
      out.coef.push_back(float(t * m * m));
      exact += double(t * m) * double(t * m);
      out.a_prefix.push_back(exact);
    }
  }
  out.a = a;
  add_tiles(luma, mask, out);
  return out;
}

BestPlacement best_placement(const MatchImage& image, const MatchTemplate& tmpl, const MatchOptions& options) {
  const std::uint32_t cols = image.width - tmpl.width + 1;
  const std::uint32_t rows = image.height - tmpl.height + 1;
  SharedBest best;
  best.raise(options.floor);
  Pruner pruner(tmpl, &best, options.prune);
  pruner.stop = &options.stop;
  thread_local Boxes boxes;
  pruner.boxes = tile_boxes(image, tmpl, pruner, options, boxes);
  thread_local ExactSums exact;
  pruner.exact = exact_sums(image, tmpl, pruner, options, exact);
  std::vector<RowBest> row_best(rows);
  if (pruner.step) {
    seed_copies(image, tmpl, pruner, options.simd, options.threads);
    seed_best(image, tmpl, pruner, options.simd, options.threads);
  }
  runtime::parallel_for(
      rows,
      [&](std::size_t v) { search_row(image, tmpl, pruner, options.simd, std::uint32_t(v), 0, cols, row_best[v]); },
      options.threads);
  // Rows are reduced in order, so the answer is the same for any number of threads.
  BestPlacement out;
  bool found = false;
  for (std::uint32_t v = 0; v < rows; ++v) {
    const RowBest& r = row_best[v];
    if (r.found && (!found || r.score > out.score)) {
      out = {r.u, v, r.score};
      found = true;
    }
  }
  return out;
}

std::vector<float> score_map(const MatchImage& image, const MatchTemplate& tmpl, bool simd,
                             const std::function<bool()>& stop) {
  const std::uint32_t cols = image.width - tmpl.width + 1;
  const std::uint32_t rows = image.height - tmpl.height + 1;
  std::vector<float> out(std::size_t(cols) * rows);
  Pruner none(tmpl, nullptr, false);
  none.stop = &stop;
  const bool vector = simd && have_avx2() && cols >= 8;
  runtime::parallel_for(rows, [&](std::size_t v) {
    float* row = out.data() + v * cols;
    if (!vector) {
      for (std::uint32_t u = 0; u < cols; ++u) {
        if (u % kPlacementsPerStopCheck == 0 && none.stopped()) return;
        float n, b;
        scalar_sums(image, tmpl, v * image.width + u, n, b);
        row[u] = final_score(tmpl.a, n, b);
      }
      return;
    }
    float n[8], b[8];
    bool pruned[8];
    for (std::uint32_t start = 0; start < cols; start += 8) {
      if (start % kPlacementsPerStopCheck == 0 && none.stopped()) return;
      const std::uint32_t block = std::min(start, cols - 8);
      avx2_block<1>(image, tmpl, none, v * image.width + block, n, b, pruned);
      for (std::uint32_t l = 0; l < 8; ++l) row[block + l] = final_score(tmpl.a, n[l], b[l]);
    }
  });
  return out;
}

float reference_score(const LumaImage& image, const LumaImage& tmpl, const LumaImage& mask, std::uint32_t u,
                      std::uint32_t v) {
  float n = 0, a = 0, b = 0;
  for (std::uint32_t i = 0; i < tmpl.height; ++i) {
    for (std::uint32_t j = 0; j < tmpl.width; ++j) {
      const float t = tmpl.pixels[std::size_t(i) * tmpl.width + j];
      const float m = mask.pixels[std::size_t(i) * tmpl.width + j];
      const float x = image.pixels[std::size_t(v + i) * image.width + u + j];
      n = n + t * x * m * m;
      a = a + (t * m) * (t * m);
      b = b + (x * m) * (x * m);
    }
  }
  return final_score(a, n, b);
}

}  // namespace vornic::scripting::api
