// Masked normalised cross-correlation of a template over an image, in single precision:
//   N = sum T*I*M*M,  A = sum (T*M)^2,  B = sum (I*M)^2,  score = N / sqrt(A*B) (N when A*B is 0),
// each sum taken over the template's rows from the top, each row from the left. The scores
// come out bit for bit as that scalar order gives them: the products before the last multiply
// are integers below 2^24 (exact in f32), so each term is one correctly rounded product, and
// each SIMD lane adds its terms in the scalar order.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "scripting/api/screen_capture.h"

namespace vornic::scripting::api {

// The image as the kernel reads it: I and the B term (I*255)^2 of every pixel, as floats.
struct MatchImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> value;
  std::vector<float> energy;
};
MatchImage make_match_image(const LumaImage& luma);
// The same into `out`, reusing its storage: fresh pages for a whole screen cost more than
// the search itself.
void fill_match_image(const LumaImage& luma, MatchImage& out);

// The template's opaque pixels in scan order (transparent ones add exact zeros and are left
// out), laid out for an image of a given width.
struct MatchTemplate {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t image_width = 0;
  std::vector<std::uint32_t> offset;  // row * image_width + column
  std::vector<float> coef;            // T*M*M, exact
  std::vector<double> a_prefix;       // exact sum of (T*M)^2 over the first k opaque pixels
  float a = 0;                        // A as the scalar order gives it
  bool binary_mask = true;            // every mask pixel 0 or 255
  // Equal tiles of one opaque rectangle, for a bound on a placement's score from the image's
  // box sums alone (empty when the mask is not all 0 and 255, or has no rectangle worth it).
  struct Tile {
    std::uint32_t x = 0, y = 0;  // top left, in the template
    double mean_t = 0;           // the mean of T over the tile
    double spread_t = 0;         // sqrt(sum (T - mean)^2) over the tile
    double t_squares = 0;        // sum T^2 over the tile
  };
  std::uint32_t tile_width = 0, tile_height = 0;
  std::vector<Tile> tiles;
  double t_squares = 0;     // sum T^2 over every opaque pixel
  double rest_squares = 0;  // the same outside the tiles
};
MatchTemplate make_match_template(const LumaImage& luma, const LumaImage& mask, std::uint32_t image_width);

struct BestPlacement {
  std::uint32_t u = 0;
  std::uint32_t v = 0;
  float score = 0;
};

struct MatchOptions {
  std::size_t threads = 0;  // 0: every core of the compute pool
  bool prune = true;        // skip placements proven unable to reach the best (same answer)
  bool simd = true;         // false: the scalar reference
  // Asked between blocks of at most kPlacementsPerStopCheck placements, from several threads
  // at once; once it says true the search gives up (its answer then means nothing).
  std::function<bool()> stop;
  // A score the answer must reach: placements proven below it are skipped. When nothing
  // reaches it, the answer is some placement below it (or score 0 when every one was skipped).
  float floor = -std::numeric_limits<float>::infinity();
};

// Placements scored between two looks at MatchOptions::stop by one thread.
inline constexpr std::uint32_t kPlacementsPerStopCheck = 32;

// The first highest score (top row first, then leftmost). The image must be at least as
// large as the template.
BestPlacement best_placement(const MatchImage& image, const MatchTemplate& tmpl, const MatchOptions& options = {});

// Every score, in rows (for tests and the benchmark's cross-check).
std::vector<float> score_map(const MatchImage& image, const MatchTemplate& tmpl, bool simd = true,
                             const std::function<bool()>& stop = {});

// One placement's score by the plain scalar formula over every template pixel.
float reference_score(const LumaImage& image, const LumaImage& tmpl, const LumaImage& mask, std::uint32_t u,
                      std::uint32_t v);

}  // namespace vornic::scripting::api
