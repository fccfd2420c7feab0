/*
 * Checks the template search from the bottom up: the conversion to luma, the scores of single
 * placements, the choice of the best one, and then whole searches on pictures and on a simulated
 * screen. The lower tests compare the fast ways of computing with a plain one, mostly bit for bit.
 * The upper ones plant a template at a known place and expect the centre of that place, often
 * reading the log to see which route was taken. The random pictures come from fixed seeds, so a
 * failure repeats. Debug images are written in the background and have to be waited for.
 */
#include "scripting/api/image_search.h"

#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <tuple>

#include <filesystem>
#include <random>

#include "../../bench/desktop_picture.h"
#include "platform/sim/screen.h"
#include "shell/log.h"

namespace vornic::scripting::api {
namespace {

namespace fs = std::filesystem;

// Each call moves the generator on, so changing the order of calls in a test changes all its later
// pictures.
LumaImage random_luma(std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  LumaImage out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h)};
  // Drawn as int, because the standard does not allow 8-bit types for this distribution.
  std::uniform_int_distribution<int> d(0, 255);
  for (auto& p : out.pixels) p = static_cast<std::uint8_t>(d(rng));
  return out;
}

LumaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  return {w, h, std::vector<std::uint8_t>(std::size_t(w) * h, value)};
}

// The rectangle must lie inside the image. There is no check, and columns past the right edge
// would come from the next row.
LumaImage crop(const LumaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  LumaImage out{w, h, {}};
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) out.pixels.push_back(image.pixels[std::size_t(y + r) * image.width + x + c]);
  return out;
}

// Overwrites in place, so a later paste wins where two overlap. `part` must fit at that position.
void paste(LumaImage& image, const LumaImage& part, std::uint32_t x, std::uint32_t y) {
  for (std::uint32_t r = 0; r < part.height; ++r)
    for (std::uint32_t c = 0; c < part.width; ++c)
      image.pixels[std::size_t(y + r) * image.width + x + c] = part.pixels[std::size_t(r) * part.width + c];
}

// No mask means that every pixel counts.
SearchTemplate gray_template(const LumaImage& luma, const LumaImage* mask = nullptr) {
  return {luma, mask ? *mask : filled(luma.width, luma.height, 255)};
}

class ImageSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test programs that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("qv-search-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left, since some tests check that
    // the folder does not exist.
    fs::remove_all(dir_);
    set_debug_dir(dir_ / "screen-debug");
    platform::sim::screen().reset(1920, 1080, 0);
  }
  void TearDown() override {
    wait_for_debug_images();  // a miss's images are written after it: none may land in the next test's folder
    fs::remove_all(dir_);
    platform::sim::screen().reset();
  }
  fs::path dir_;
};

TEST(LumaTest, TemplateLumaIsOneLowerExactlyForTheKnownGreyLevels) {
  // For these greys the template's luma comes out one below the screen's: grey 37 reads as 37 on
  // the screen and 36 in a template. The list has to stay exact, as the loop checks all 256
  // levels.
  const std::vector<int> lower = {37, 61, 74, 93, 111, 122, 148, 186, 215, 222, 233, 244, 253};
  for (int g = 0; g < 256; ++g) {
    ScreenCapture capture{1, 1, {std::uint8_t(g), std::uint8_t(g), std::uint8_t(g), 0}, 0, 0};
    const auto screen = to_luma(capture);
    // Alpha is 9 here, yet the mask below is expected to be 255: a pixel that is only slightly
    // opaque counts in full. Only the alpha of 0 tried after the loop gives 0.
    const auto tmpl = template_luma_and_mask(RgbaImage{1, 1, {std::uint8_t(g), std::uint8_t(g), std::uint8_t(g), 9}});
    const bool is_lower = std::find(lower.begin(), lower.end(), g) != lower.end();
    EXPECT_EQ(screen.pixels[0], g);
    EXPECT_EQ(tmpl.luma.pixels[0], is_lower ? g - 1 : g) << "grey " << g;
    EXPECT_EQ(tmpl.mask.pixels[0], 255);
  }
  const auto clear = template_luma_and_mask(RgbaImage{1, 1, {255, 255, 255, 0}});
  EXPECT_EQ(clear.mask.pixels[0], 0);
}

// The vector lanes and the pruned search must give the scalar order's scores to the bit.
TEST(MaskedMatchTest, VectorScoresEqualTheScalarReferenceBitForBit) {
  std::mt19937 rng(7);
  struct Case {
    std::uint32_t W, H, w, h;
    bool masked;
  };
  // No template width here is a multiple of 8, so rows also end in pixels that do not fill a group
  // of eight.
  for (const Case& c :
       {Case{97, 41, 13, 9, true}, Case{70, 30, 7, 5, false}, Case{40, 12, 33, 3, true}, Case{18, 18, 11, 11, true}}) {
    const LumaImage image = random_luma(c.W, c.H, rng);
    const LumaImage luma = random_luma(c.w, c.h, rng);
    LumaImage mask = filled(c.w, c.h, 255);
    if (c.masked)
      for (auto& m : mask.pixels) m = (rng() % 3 == 0) ? 0 : 255;
    const MatchImage mi = make_match_image(image);
    const MatchTemplate mt = make_match_template(luma, mask, image.width);
    const auto vector = score_map(mi, mt, true);
    const auto scalar = score_map(mi, mt, false);
    // The number of placements in a row, which turns an index into a position: 97 - 13 + 1 = 85,
    // so index 86 is column 1 of row 1.
    const std::uint32_t cols = c.W - c.w + 1;
    for (std::size_t i = 0; i < vector.size(); ++i) {
      const float ref = reference_score(image, luma, mask, std::uint32_t(i % cols), std::uint32_t(i / cols));
      // Comparing the bits is stricter than comparing the floats, for which 0.0 and -0.0 would be
      // equal.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(vector[i]), std::bit_cast<std::uint32_t>(ref)) << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(scalar[i]), std::bit_cast<std::uint32_t>(ref)) << i;
    }
  }
}

TEST(MaskedMatchTest, PruningAndThreadCountNeverChangeTheAnswer) {
  std::mt19937 rng(11);
  // Masks with holes everywhere (no tiles), fully opaque and an ellipse (their tiles bound
  // placements before their sums); on noise, and on a smooth picture where the tiles' bound
  // is nearly the score itself and many placements come within a hair of the best.
  enum Mask { kHoles, kOpaque, kEllipse };
  // Rounds 0 to 2 use noise and rounds 3 to 5 the smooth picture, so each mask shape meets both.
  for (int round = 0; round < 6; ++round) {
    const Mask shape = Mask(round % 3);
    const bool smooth = round >= 3;
    LumaImage image = random_luma(200, 120, rng);
    // The formula stays within a byte: at its largest it is below 60 + 66 + 70 + 2 = 198 or equal
    // to it, so no value wraps around and makes an edge.
    if (smooth)
      for (std::uint32_t y = 0; y < 120; ++y)
        for (std::uint32_t x = 0; x < 200; ++x)
          image.pixels[y * 200 + x] = std::uint8_t(60 + x / 3 + (y * y) / 200 + (x * y) % 3);
    // Moves with the round but stays inside the picture: in round 5 it covers columns 135 to 182
    // and rows 65 to 100.
    const LumaImage luma = crop(image, 100 + round * 7, 40 + round * 5, 48, 36);
    LumaImage mask = filled(48, 36, 255);
    if (shape == kHoles)
      for (std::uint32_t i = 0; i < 48 * 36; i += 5) mask.pixels[i] = 0;
    if (shape == kEllipse)
      for (std::uint32_t r = 0; r < 36; ++r)
        for (std::uint32_t c = 0; c < 48; ++c) {
          // An ellipse around the middle of the 48 x 36 pixels that touches all four sides and
          // leaves the corners transparent.
          const double dx = (c - 23.5) / 24.0, dy = (r - 17.5) / 18.0;
          mask.pixels[r * 48 + c] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
        }
    const MatchImage mi = make_match_image(image);
    const MatchTemplate mt = make_match_template(luma, mask, image.width);
    EXPECT_EQ(mt.tiles.empty(), shape == kHoles) << round;
    // The plain answer all others are measured by: one thread, no pruning, no vector code.
    const BestPlacement plain = best_placement(mi, mt, {1, false, false});
    // In the smooth picture another placement may score the same after rounding, so there the
    // searches only have to agree with each other.
    if (!smooth) {
      EXPECT_EQ(plain.u, std::uint32_t(100 + round * 7));
      EXPECT_EQ(plain.v, std::uint32_t(40 + round * 5));
    }
    for (std::size_t threads : {1u, 2u, 3u, 8u}) {
      for (bool simd : {true, false}) {
        const BestPlacement got = best_placement(mi, mt, {threads, true, simd});
        EXPECT_EQ(got.u, plain.u) << round;
        EXPECT_EQ(got.v, plain.v) << round;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got.score), std::bit_cast<std::uint32_t>(plain.score)) << round;
        // A floor at the best itself skips everything but it.
        MatchOptions at_best{threads, true, simd};
        // The floor is inclusive: a placement that scores exactly this much must still be found.
        at_best.floor = plain.score;
        const BestPlacement floored = best_placement(mi, mt, at_best);
        EXPECT_EQ(std::tie(floored.u, floored.v), std::tie(plain.u, plain.v)) << round;
      }
    }
  }
}

// Near-white pictures: every placement scores within a hair of the best, and the integer sums
// of a template of 181 x 181 opaque pixels come within 1% of overflowing.
TEST(MaskedMatchTest, PruningKeepsTheAnswerWhereEveryPlacementNearlyTies) {
  struct Case {
    std::uint32_t W, H, w, h;
    int lowest;  // the pixels' range: lowest..255
  };
  std::mt19937 rng(13);
  // 181 x 181 pixels of 255 x 255 add up to 2,130,284,025, just under the signed 32-bit maximum of
  // 2,147,483,647. With 182 x 182 it would be 2,153,888,100 and no longer fit.
  for (const Case& c : {Case{230, 40, 181, 20, 250}, Case{205, 190, 181, 181, 253}, Case{120, 60, 60, 30, 200}}) {
    LumaImage image{c.W, c.H, std::vector<std::uint8_t>(std::size_t(c.W) * c.H)};
    std::uniform_int_distribution<int> d(c.lowest, 255);
    for (auto& p : image.pixels) p = std::uint8_t(d(rng));
    // Puts the template near the right edge, three columns short of the last placement: 205 - 181
    // - 3 = 21 in the second case.
    const std::uint32_t x = c.W - c.w - 3, y = (c.H - c.h) / 2;
    const LumaImage luma = crop(image, x, y, c.w, c.h);
    const MatchImage mi = make_match_image(image);
    const MatchTemplate mt = make_match_template(luma, filled(c.w, c.h, 255), image.width);
    const BestPlacement plain = best_placement(mi, mt, {1, false, false});
    // Nearer ties than the float sums' rounding may crown another placement: only the
    // pruned search's agreement with the plain one is asked there.
    if (c.lowest <= 200) {
      EXPECT_EQ(std::tie(plain.u, plain.v), std::tie(x, y)) << c.w;
    }
    for (std::size_t threads : {1u, 3u}) {
      const BestPlacement got = best_placement(mi, mt, {threads, true, true});
      EXPECT_EQ(std::tie(got.u, got.v), std::tie(plain.u, plain.v)) << c.w;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got.score), std::bit_cast<std::uint32_t>(plain.score)) << c.w;
    }
  }
}

TEST(MaskedMatchTest, TheSearchLooksAtItsStopBetweenBoundedBlocksAndEndsOnIt) {
  std::mt19937 rng(5);
  const LumaImage image = random_luma(300, 60, rng);
  const LumaImage luma = random_luma(20, 10, rng);
  const LumaImage mask = filled(20, 10, 255);
  const MatchImage mi = make_match_image(image);
  const MatchTemplate mt = make_match_template(luma, mask, image.width);
  // 51 rows of 281 placements, 14,331 in all.
  const std::size_t rows = 60 - 10 + 1, placements = (300 - 20 + 1) * rows;
  struct Case {
    bool simd, prune;
  };
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    MatchOptions options{.threads = 1, .prune = c.prune, .simd = c.simd};
    const BestPlacement plain = best_placement(mi, mt, options);
    std::atomic<std::size_t> asked{0};
    // Counts the question and always answers no, so the search runs to its end and must give the
    // same result as without a stop.
    options.stop = [&] { return ++asked > 0 && false; };
    const BestPlacement watched = best_placement(mi, mt, options);
    EXPECT_EQ(std::tie(watched.u, watched.v, watched.score), std::tie(plain.u, plain.v, plain.score));
    // On average there must be at least one look for every kPlacementsPerStopCheck placements, or
    // a stop could go unnoticed for too long.
    EXPECT_GE(asked.load(), placements / kPlacementsPerStopCheck) << c.simd << c.prune;
    // Once it says stop, each row looks once more and gives up.
    asked = 0;
    // Says no three times and yes from the fourth question on.
    options.stop = [&] { return ++asked > 3; };
    (void)best_placement(mi, mt, options);
    // Allows two looks for each of the 51 rows after the first three, 105 in all. A search that
    // carried on despite the stop could go over this.
    EXPECT_LE(asked.load(), 3 + 2 * rows) << c.simd << c.prune;
  }
}

TEST(MaskedMatchTest, TiesGoToTheTopRowThenTheLeftmost) {
  std::mt19937 rng(3);
  const LumaImage part = random_luma(10, 6, rng);
  // Black around the copies, so nothing but them comes near the best score.
  LumaImage image = filled(120, 60, 0);
  paste(image, part, 90, 10);  // upper copy, right
  paste(image, part, 20, 40);  // lower copy, left
  // Pasted last on purpose: the winner must follow from the position and not from the order in
  // which the copies were made.
  paste(image, part, 60, 10);  // upper copy, left: the winner
  const MatchImage mi = make_match_image(image);
  const MatchTemplate mt = make_match_template(part, filled(10, 6, 255), image.width);
  for (bool prune : {false, true}) {
    const auto best = best_placement(mi, mt, {0, prune, true});
    EXPECT_EQ(best.u, 60u);
    EXPECT_EQ(best.v, 10u);
  }
}

TEST_F(ImageSearchTest, TransparentAndBlackTemplatesScoreZero) {
  std::mt19937 rng(5);
  const LumaImage screen = random_luma(64, 48, rng);
  // No pixel counts under this mask, so all placements score 0 and the tie goes to the top left.
  // Its centre is 8 / 2 = 4 in both directions.
  const SearchTemplate clear{random_luma(8, 8, rng), filled(8, 8, 0)};
  // Accepted only with a threshold of 0, at the top-left placement.
  auto hit = search_capture(screen, 0, 0, clear, 0.0f, "clear");
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (ImageMatch{4, 4, 0.0f}));
  EXPECT_FALSE(search_capture(screen, 0, 0, clear, 0.01f, "clear"));
  // Fully opaque this time, but without any brightness to compare; it must give a score of 0 and
  // not a division by zero.
  const SearchTemplate black = gray_template(filled(8, 8, 0));
  EXPECT_FALSE(search_capture(screen, 0, 0, black, 0.01f, "black"));
}

TEST_F(ImageSearchTest, StrategyAndSizesFollowTheScreenAndTemplate) {
  struct Case {
    std::uint32_t W, H, w, h;
    const char* line;  // the coarse line, or null for a single pass
  };
  // The reduced 3840 x 2160 screen keeps about two million pixels, 1886 x 1061 = 2,001,046. The 10
  // x 10 template holds the reduction at 80%, where it is 8 x 8, and the 8 x 9 one is searched in
  // a single pass. So is the 2000 x 1000 screen, which has two million pixels to begin with.
  const Case cases[] = {
      {1920, 1080, 40, 20, nullptr},
      {3840, 2160, 40, 20, "coarse pass at 49% (1886x1061, template 20x10)"},
      {2560, 1440, 10, 10, "coarse pass at 80% (2048x1152, template 8x8)"},
      {2560, 1440, 8, 9, nullptr},
      {2000, 1000, 10, 10, nullptr},
  };
  for (const Case& c : cases) {
    // A new sink for each case, so the counts below do not include lines from earlier ones.
    log::CaptureSink sink;
    const LumaImage screen = filled(c.W, c.H, 0);
    std::mt19937 rng(1);
    (void)search_capture(screen, 0, 0, gray_template(random_luma(c.w, c.h, rng)), 0.9f, "t");
    if (c.line) {
      EXPECT_EQ(sink.matching(c.line).size(), 1u) << c.W << "x" << c.H;
      EXPECT_EQ(sink.matching("single_pass").size(), 0u);
    } else {
      EXPECT_EQ(sink.matching("coarse pass").size(), 0u) << c.W << "x" << c.H;
      EXPECT_EQ(sink.matching("FindImage[t]: single_pass match=").size(), 1u);
    }
  }
}

TEST_F(ImageSearchTest, SkippingPlacementsBelowTheThresholdKeepsTheAnswer) {
  // Placements proven below the threshold are skipped; one that reaches it exactly, or the
  // first of two equal ones, must still win.
  std::mt19937 rng(11);
  LumaImage screen = random_luma(300, 200, rng);
  const LumaImage part = crop(screen, 170, 90, 24, 16);
  paste(screen, part, 40, 150);  // an equal copy later in scan order
  LumaImage near = part;
  // Changes one pixel of 384 by 64, so this copy scores only just below an exact one. Being first
  // in scan order, it would win if the search stopped at the first good placement.
  near.pixels[5] = std::uint8_t(near.pixels[5] ^ 0x40);
  paste(screen, near, 20, 10);  // a near copy earlier in scan order
  struct Case {
    float threshold;
    bool found;
  };
  // An exact match scores 1, so a threshold of 1.0 must still accept it and 1.01 can accept
  // nothing.
  for (const Case& c : {Case{1.0f, true}, Case{0.9f, true}, Case{0.0f, true}, Case{1.01f, false}}) {
    const auto hit = search_capture(screen, 0, 0, gray_template(part), c.threshold, "floor");
    ASSERT_EQ(hit.has_value(), c.found) << c.threshold;
    if (!hit) continue;
    // Half the template's size is added to its corner. The equal copy at (40, 150) would give 52
    // here.
    EXPECT_EQ(hit->x, 170 + 12) << c.threshold;
    EXPECT_EQ(hit->y, 90 + 8) << c.threshold;
    EXPECT_EQ(hit->score, 1.0f) << c.threshold;
  }
  // The same placement with and without a floor below the best.
  const MatchImage image = make_match_image(screen);
  const MatchTemplate tmpl = make_match_template(part, filled(24, 16, 255), screen.width);
  MatchOptions floored;
  floored.floor = 0.999f;
  // The first search uses the default options; in the second the floor lies just below the score
  // of the exact copies.
  const BestPlacement a = best_placement(image, tmpl), b = best_placement(image, tmpl, floored);
  EXPECT_EQ(std::tie(a.u, a.v, a.score), std::tie(b.u, b.v, b.score));
}

TEST_F(ImageSearchTest, TheExactMatchWinsOverNearDuplicatesOnLargeScreens) {
  struct Case {
    std::uint32_t W, H, w, h;
    bool text;   // strokes, fully opaque; else an ellipse of opaque pixels cut from the screen
    bool decoy;  // a copy with one pixel in fifty changed, above and left of the match
  };
  const Case cases[] = {
      {3840, 2160, 100, 100, false, true}, {3840, 2160, 40, 20, false, true},    {2560, 1440, 100, 100, false, true},
      {3840, 2160, 40, 20, true, false},   {3840, 2160, 100, 100, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.W << "x" << c.H << " template " << c.w << "x" << c.h
                                      << (c.text ? " text" : "") << (c.decoy ? " decoy" : ""));
    // Each kind of case gets its own seed, so the text and decoy cases do not share a picture with
    // the plain one of the same size.
    LumaImage screen = bench::make_screen(c.W, c.H, c.W + (c.text ? 1 : c.decoy ? 2 : 0));
    const std::uint32_t tx = c.W * 3 / 5, ty = c.H * 2 / 5;
    // Drawn before the crop, so that the template holds the strokes and matches the screen
    // exactly.
    if (c.text) bench::draw_text(screen, tx, ty, c.w, c.h, c.W);
    const LumaImage part = crop(screen, tx, ty, c.w, c.h);
    LumaImage mask = filled(c.w, c.h, 255);
    if (!c.text)
      for (std::uint32_t r = 0; r < c.h; ++r)
        for (std::uint32_t k = 0; k < c.w; ++k) {
          const double dx = (k - (c.w - 1) / 2.0) / (c.w / 2.0), dy = (r - (c.h - 1) / 2.0) / (c.h / 2.0);
          mask.pixels[std::size_t(r) * c.w + k] = dx * dx + dy * dy <= 1.0 ? 255 : 0;
        }
    if (c.decoy) {
      std::mt19937 rng(c.w * 31 + c.h);
      LumaImage copy = part;
      // Bright pixels go down by 60 and dark ones up, so the result stays between 60 and 188 for
      // the changed pixels and never wraps around.
      for (auto& p : copy.pixels)
        if (rng() % 50 == 0) p = std::uint8_t(p > 128 ? p - 60 : p + 60);
      // Pasted after the crop and earlier in scan order: at (768, 432) on the 3840 x 2160 screen,
      // with the real match at (2304, 864).
      paste(screen, copy, c.W / 5, c.H / 5);
    }
    const auto hit = search_capture(screen, 0, 0, gray_template(part, &mask), 0.9f, "decoy");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->x, int(tx + c.w / 2));
    EXPECT_EQ(hit->y, int(ty + c.h / 2));
    // Exactly 1, although these screens are large enough for a reduced pass: the score reported
    // must be the one at full size.
    EXPECT_EQ(hit->score, 1.0f);
  }
}

// A near copy of the template, nothing else close: at its own score it is found, one step
// above it is a miss whose images are written after the search has answered.
TEST_F(ImageSearchTest, ANearMissJustUnderTheThresholdStaysAMissAndJustOverIsFound) {
  std::mt19937 rng(21);
  LumaImage screen = random_luma(320, 200, rng);
  const LumaImage part = crop(screen, 170, 90, 40, 40);
  // Changes twelve pixels on a diagonal of the screen, after the crop, so the template keeps the
  // old values. The last one is at 33, still inside the 40 x 40 area.
  for (std::uint32_t i = 0; i < 12; ++i) {
    std::uint8_t& p = screen.pixels[std::size_t(90 + i * 3) * screen.width + 170 + i * 3];
    p = std::uint8_t(p ^ 0x55);
  }
  const LumaImage mask = filled(40, 40, 255);
  // Worked out by the reference and not written down as a number, so that the thresholds below lie
  // exactly on the score and one float above it.
  const float near = reference_score(screen, part, mask, 170, 90);
  ASSERT_LT(near, 1.0f);
  struct Case {
    float threshold;
    bool found;
  };
  for (const Case& c : {Case{near, true}, Case{std::nextafter(near, 2.0f), false}}) {
    // Removes the images of an earlier case, or the check for their absence would see them.
    fs::remove_all(debug_dir());
    const auto hit = search_capture(screen, 0, 0, gray_template(part), c.threshold, "near");
    ASSERT_EQ(hit.has_value(), c.found) << c.threshold;
    // Needed for the case that is found as well: without the wait, an image still being written
    // would pass for one never made.
    wait_for_debug_images();
    EXPECT_EQ(fs::exists(debug_dir() / "screen-gray-near.png"), !c.found) << c.threshold;
    if (!hit) continue;
    EXPECT_EQ(hit->x, 190);
    EXPECT_EQ(hit->y, 110);
    EXPECT_EQ(hit->score, near);
  }
}

TEST_F(ImageSearchTest, GateFollowsTheThreshold) {
  struct Case {
    float threshold;
    const char* gate;
  };
  // The gate is half the threshold but at least 0.05: 0.8 gives 0.40, while 0.1 and 0 give 0.05.
  // NaN must end at the lower bound too.
  for (const Case& c : {Case{0.8f, "(gate=0.40)"}, Case{0.1f, "(gate=0.05)"}, Case{0.0f, "(gate=0.05)"},
                        Case{std::nanf(""), "(gate=0.05)"}}) {
    log::CaptureSink sink;
    std::mt19937 rng(2);
    (void)search_capture(filled(2400, 1000, 0), 0, 0, gray_template(random_luma(16, 16, rng)), c.threshold, "g");
    // 2400 x 1000 is large enough for a coarse pass, so the gate is named in the log.
    EXPECT_EQ(sink.matching(c.gate).size(), 1u) << c.gate;
    // A black screen scores 0, below every gate.
    EXPECT_EQ(sink.matching("FindImage[g]: rejected in coarse pass").size(), 1u);
  }
}

TEST_F(ImageSearchTest, AMatchThatNoSpreadPlacementSeesStillPassesTheGate) {
  // A black screen but for the template, away from every placement of the grid the gate
  // tries first: only the reduced screen's own best can pass it.
  std::mt19937 rng(6);
  LumaImage screen = filled(2400, 1000, 0);
  const LumaImage part = random_luma(16, 16, rng);
  // Placed after the crop-free template was made, so this is the only part of the screen with any
  // brightness.
  paste(screen, part, 1234, 500);
  log::CaptureSink sink;
  const auto hit = search_capture(screen, 0, 0, gray_template(part), 0.9f, "lone");
  EXPECT_EQ(sink.matching("coarse pass at 91%").size(), 1u);
  EXPECT_EQ(sink.matching("placements spread over the screen").size(), 0u);
  ASSERT_TRUE(hit.has_value());
  // The coarse pass runs at 91%, but position and score are those of the full-size picture.
  EXPECT_EQ(*hit, (ImageMatch{1234 + 8, 500 + 8, 1.0f}));
}

TEST_F(ImageSearchTest, AGatePassedAtFullSizeMakesNoReducedScreen) {
  // A placement of the spread grid on the full-size screen passes the gate: the reduced
  // screen is not made, and the answer is the full-size search's.
  std::mt19937 rng(8);
  LumaImage screen = random_luma(2400, 1000, rng);
  // Half the threshold of 0.95 makes a gate of 0.475. A spread placement reaches that on noise,
  // while on the black screen of the test before none did.
  const LumaImage part = crop(screen, 700, 300, 20, 20);
  log::CaptureSink sink;
  const auto hit = search_capture(screen, 0, 0, gray_template(part), 0.95f, "full");
  EXPECT_EQ(sink.matching("FindImage[full]: gate passed at full size").size(), 1u);
  EXPECT_EQ(sink.matching("coarse pass at").size(), 0u);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, (ImageMatch{710, 310, 1.0f}));
}

TEST_F(ImageSearchTest, CentreCoordinatesAndLogLines) {
  std::mt19937 rng(9);
  LumaImage screen = random_luma(400, 200, rng);
  const LumaImage part = crop(screen, 100, 40, 11, 7);
  log::CaptureSink sink;
  // The offset stands for a capture that begins on a monitor to the left of the primary one.
  auto hit = search_capture(screen, -1920, 0, gray_template(part), 0.99f, "button");
  ASSERT_TRUE(hit);
  // -1920 + 100 + 5: half of the odd width 11 is rounded down, and so is half of 7 in the line
  // below.
  EXPECT_EQ(hit->x, -1815);
  EXPECT_EQ(hit->y, 43);
  EXPECT_EQ(sink.matching("FindImage[button]: screen=400x200 (offset -1920,0) template=11x7").size(), 1u);
  EXPECT_EQ(sink.matching("FindImage[button]: MATCH score=1.0000 at (-1815, 43)").size(), 1u);
}

TEST_F(ImageSearchTest, RegionSearchPlacesTheMatchInVirtualScreenCoordinates) {
  std::mt19937 rng(4);
  const LumaImage part = random_luma(20, 10, rng);
  std::vector<std::uint8_t> rgba;
  // Three equal channels give back the same grey as luma, so the painted pixels match the template
  // exactly.
  for (auto p : part.pixels) rgba.insert(rgba.end(), {p, p, p, 255});
  platform::sim::screen().paint(510, 320, 20, 10, rgba);
  const SearchTemplate tmpl = gray_template(part);
  auto hit = find_template_on_screen(tmpl, 0.99f, "r", SearchRegion{500, 300, 200, 100});
  ASSERT_TRUE(hit.ok()) << hit.error();
  ASSERT_TRUE(*hit);
  // The match lies at (10, 20) inside the region, so its centre is 500 + 10 + 10 = 520 and 300 +
  // 20 + 5 = 325.
  EXPECT_EQ((*hit)->x, 520);
  EXPECT_EQ((*hit)->y, 325);
}

TEST_F(ImageSearchTest, FailuresOfTheRegionAndTheCapture) {
  // Larger than the first regions below, so the error has to come from the region itself and not
  // turn into an ordinary miss.
  const SearchTemplate big = gray_template(filled(5000, 5000, 1));
  struct Case {
    SearchRegion region;
    const char* error;
  };
  for (const Case& c :
       {Case{{0, 0, 0, 10}, "Region has zero area"}, Case{{0, 0, 10, 0}, "Region has zero area"},
        Case{{0, 0, 4294967295u, 10}, "Region too large"}, Case{{0, 0, 50000, 50000}, "Region too large"}}) {
    auto got = find_template_on_screen(big, 0.5f, "f", c.region);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
  }
  // A read that fails is an error, never a black picture searched as if it were the screen.
  platform::sim::screen().fail_copies(true);
  // The threshold is 0, which a black picture would meet; a failed read taken for one would
  // therefore show up as a match.
  auto failed = find_template_on_screen(gray_template(filled(4, 4, 9)), 0.0f, "f", SearchRegion{0, 0, 10, 10});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "BitBlt failed");
  // Copies are still set to fail here, so the error below also shows that the bounds are asked for
  // first.
  platform::sim::screen().fail_bounds(true);
  auto no_bounds = capture_virtual_screen();
  ASSERT_FALSE(no_bounds.ok());
  EXPECT_EQ(no_bounds.error(), "Failed to get virtual screen dimensions");
}

TEST_F(ImageSearchTest, AMissWritesThreeDebugImagesAndAnOversizedTemplateNone) {
  std::mt19937 rng(6);
  const LumaImage screen = random_luma(64, 48, rng);
  log::CaptureSink sink;
  // One pixel wider than the screen, so there is no placement to try and nothing to write.
  EXPECT_FALSE(search_capture(screen, 0, 0, gray_template(filled(65, 4, 7)), 0.5f, "wide"));
  EXPECT_FALSE(fs::exists(debug_dir()));
  // Above the score of 1 that an exact match has, so this is a miss whatever the pixels are.
  EXPECT_FALSE(search_capture(screen, 0, 0, gray_template(random_luma(8, 8, rng)), 1.5f, "button"));
  EXPECT_EQ(sink.matching("FindImage[button]: no match (best=").size(), 1u);
  wait_for_debug_images();
  for (const char* name : {"screen-gray-button.png", "template-luma-button.png", "template-mask-button.png"})
    EXPECT_TRUE(fs::exists(debug_dir() / name)) << name;
  struct stat st{};
  ASSERT_EQ(::stat(debug_dir().c_str(), &st), 0);
  // Only the owner may enter the folder, since its files show what was on the screen.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ImageSearchTest, DebugCaptureIsOpaque) {
  platform::sim::screen().fill(0, 0, 4, 2, 0x336699);
  auto capture = capture_screen_region(0, 0, 4, 2);
  ASSERT_TRUE(capture.ok());
  // Red comes first in a capture: 0x336699 is stored as 33, 66, 99.
  EXPECT_EQ(capture->pixels[0], 0x33);
  EXPECT_EQ(capture->pixels[2], 0x99);
  auto path = save_debug_image("capture", &*capture);
  ASSERT_TRUE(path.ok()) << path.error();
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&png, path->c_str()));
  // The format has to be chosen between the two read calls, as PNG_IMAGE_SIZE and the conversion
  // both depend on it.
  png.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(png));
  ASSERT_TRUE(png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr));
  EXPECT_EQ(rgba[0], 0x33);
  EXPECT_EQ(rgba[3], 255);  // alpha
}

TEST_F(ImageSearchTest, VirtualScreenSpansAMonitorLeftOfThePrimary) {
  platform::sim::screen().add_monitor(-1280, 0, 1280, 1024, 0x112233);
  auto capture = capture_virtual_screen();
  ASSERT_TRUE(capture.ok());
  EXPECT_EQ(capture->origin_x, -1280);
  // 1280 + 1920 columns side by side; the height is that of the taller monitor, 1080 against 1024.
  EXPECT_EQ(capture->width, 3200u);
  EXPECT_EQ(capture->height, 1080u);
  // A region partly outside every monitor is captured at full size.
  auto partly = capture_screen_region(-20 - 1280, 10, 100, 50);
  ASSERT_TRUE(partly.ok());
  // The region starts at -1300, 20 columns left of the monitor's edge at -1280. Those columns
  // still take up space, so the monitor's first pixel is at byte 20 * 4 = 80.
  EXPECT_EQ(partly->width, 100u);
  EXPECT_EQ(partly->pixels[0], 0);                // outside: black
  EXPECT_EQ(partly->pixels[(20) * 4 + 0], 0x11);  // the left monitor's first column
}

}  // namespace
}  // namespace vornic::scripting::api
