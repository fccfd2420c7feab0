/*
 * Calls the pixel, capture and image search functions directly, without a script, and checks their
 * results, error texts and log lines. A patch of known pixels is painted on the simulated screen
 * and the same pixels are encoded as a template, so the right answer of a search can be worked out
 * by hand. File templates pass through path resolution and the asset folder, base64 ones through
 * strict decoding, and both end in the same matching. The screen and the debug folder are
 * process-wide settings, so each test of the fixture sets them up again.
 */
#include "scripting/api/screen.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>

#include "core/base64.h"
#include "platform/sim/screen.h"
#include "scripting/api/image_search.h"
#include "scripting/image_fixtures.h"
#include "shell/log.h"

namespace vornic::scripting::api {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// A 12x8 pattern of many colours, opaque: as a screen patch and as a template.
Bytes pattern_rgba() {
  // Red reaches 11 * 21 = 231 and green 7 * 31 = 217, both within a byte. Blue can exceed it, so
  // it wraps: 11 * 7 * 13 = 1001 gives 233.
  Bytes out;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      out.push_back(static_cast<std::uint8_t>(x * 21));
      out.push_back(static_cast<std::uint8_t>(y * 31));
      out.push_back(static_cast<std::uint8_t>((x * y * 13) % 256));
      out.push_back(255);
    }
  return out;
}

Bytes pattern_png() {
  const Bytes rgba = pattern_rgba();
  return fixtures::png({12, 8, 8, PNG_COLOR_TYPE_RGB_ALPHA, std::vector<std::uint16_t>(rgba.begin(), rgba.end())});
}

// The patch is 12x8 with its corner at (50, 30), so a correct match reports the centre (56, 34).
// The rest of the 200x100 screen is one flat grey.
class ScreenObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-screen-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    set_debug_dir(dir_ / "screen-debug");
    // The folder templates are looked up in. Tests pass it on explicitly, or pass nullopt to act
    // as if none were configured.
    assets_ = script_asset_dir(dir_ / "data");
    platform::sim::screen().reset(200, 100, 0x202020);
    platform::sim::screen().paint(50, 30, 12, 8, pattern_rgba());
  }
  void TearDown() override {
    scripting::api::wait_for_debug_images();  // a miss's images land after it
    fs::remove_all(dir_);
    platform::sim::screen().reset();
  }
  fs::path dir_;
  std::optional<fs::path> assets_;
};

TEST_F(ScreenObjectTest, PixelColourIsUpperCaseHexAndWhiteWhereNothingReads) {
  platform::sim::screen().fill(3, 4, 1, 1, 0xFF8000);
  EXPECT_EQ(get_pixel_color(3, 4), "#FF8000");
  EXPECT_EQ(get_pixel_color(0, 0), "#202020");

  // Set up after the readable pixels, so what it holds comes from the failing reads.
  log::CaptureSink sink;
  EXPECT_EQ(get_pixel_color(-5, 10), "#FFFFFF");
  // Columns run from 0 to 199, so 200 is the first one outside.
  EXPECT_EQ(get_pixel_color(200, 0), "#FFFFFF");
  const auto warned = sink.matching("GetPixelColor(-5, 10): the pixel could not be read");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(warned[0].target, kScreenLogTarget);
  // This pixel read as orange above, so white now can only come from the failed copy.
  platform::sim::screen().fail_copies(true);
  EXPECT_EQ(get_pixel_color(3, 4), "#FFFFFF");
}

TEST_F(ScreenObjectTest, DebugCaptureReplacesOneFile) {
  log::CaptureSink sink;
  const auto first = debug_capture();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(fs::path(*first), dir_ / "screen-debug" / "screen-capture.png");
  const auto size = fs::file_size(*first);
  // One flat colour compresses differently from the patterned screen, so a changed file size shows
  // that the second capture really replaced the contents.
  platform::sim::screen().fill(0, 0, 200, 100, 0x123456);
  const auto second = debug_capture();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_NE(fs::file_size(*second), size);
  EXPECT_EQ(sink.matching("Debug capture saved to " + *first).size(), 2u);

  platform::sim::screen().fail_copies(true);
  const auto failed = debug_capture();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "BitBlt failed");
}

TEST_F(ScreenObjectTest, DebugCaptureReportsAFolderThatCannotBeMade) {
  // A regular file stands where a parent folder is needed, so creating the debug folder below it
  // must fail.
  fixtures::write_file(dir_ / "blocker", {1});
  set_debug_dir(dir_ / "blocker" / "screen-debug");
  const auto failed = debug_capture();
  ASSERT_FALSE(failed.ok());
  // Compares just the start of the text, because the rest is the system's own wording.
  EXPECT_EQ(failed.error().rfind("Failed to create debug dir: ", 0), 0u) << failed.error();
}

TEST_F(ScreenObjectTest, TemplatePathsResolveBelowTheAssetFolder) {
  // The upper-case extension is deliberate: extensions must be recognised whatever their case.
  fixtures::write_file(*assets_ / "button.PNG", pattern_png());
  const struct {
    const char* name;
    std::string path;
    std::optional<fs::path> assets;
    std::string error;  // empty: resolves
  } cases[] = {
      {"relative", "button.PNG", assets_, ""},
      {"absolute", (*assets_ / "button.PNG").string(), std::nullopt, ""},
      {"dot segments", "../script-assets/./button.PNG", assets_, ""},
      {"no asset folder", "button.PNG", std::nullopt, "Script asset directory is not configured; use an absolute path"},
      {"missing", "undefined", assets_, unreadable_template_text("undefined")},
  };
  for (const auto& c : cases) {
    const auto resolved = resolve_template_path(c.path, c.assets);
    if (c.error.empty()) {
      ASSERT_TRUE(resolved.ok()) << c.name << ": " << resolved.error();
      // Compared in canonical form, since the temporary folder may itself lie behind a symbolic
      // link.
      EXPECT_EQ(*resolved, fs::canonical(*assets_ / "button.PNG")) << c.name;
    } else {
      ASSERT_FALSE(resolved.ok()) << c.name;
      EXPECT_EQ(resolved.error(), c.error) << c.name;
    }
  }
}

TEST_F(ScreenObjectTest, FindImageFindsAFileTemplateByItsCentre) {
  fixtures::write_file(*assets_ / "button.PNG", pattern_png());
  log::CaptureSink sink;
  const auto hit = find_image("button.PNG", kDefaultThreshold, std::nullopt, assets_);
  ASSERT_TRUE(hit.ok()) << hit.error();
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((**hit).x, 56);
  EXPECT_EQ((**hit).y, 34);
  const std::string resolved = fs::canonical(*assets_ / "button.PNG").string();
  EXPECT_EQ(sink.matching("FindImage: template=\"" + resolved + "\" (12x8), threshold=0.80").size(), 1u);
  // The tag in brackets is the file name without its extension.
  EXPECT_EQ(sink.matching("FindImage[button]: MATCH").size(), 1u);

  // Covers x 40 to 99 and y 20 to 59, so the whole patch lies inside. The hit must still be 56,
  // counted from the screen's edge and not the region's.
  const SearchRegion region{40, 20, 60, 40};
  sink.clear();
  const auto in_region = find_image("button.PNG", 0.9f, region, assets_);
  ASSERT_TRUE(in_region.ok() && in_region->has_value());
  EXPECT_EQ((**in_region).x, 56);
  EXPECT_EQ(sink.matching("threshold=0.90, region=(40,20 60x40)").size(), 1u);
}

TEST_F(ScreenObjectTest, FindImageErrorsComeInTheirOrder) {
  fixtures::write_file(*assets_ / "broken.png", {0x89, 'P', 'N', 'G'});
  // Ten high but zero wide, so the area is zero. Paired with an unreadable template, it shows
  // which of the two errors wins.
  const SearchRegion empty{0, 0, 0, 10};
  // The template is read before the region's area is looked at.
  for (const char* path : {"broken.png", "none.png"}) {
    const auto result = find_image(path, kDefaultThreshold, empty, assets_);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), unreadable_template_text(path)) << path;
  }
  fixtures::write_file(*assets_ / "button.png", pattern_png());
  const auto zero = find_image("button.png", kDefaultThreshold, empty, assets_);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "Region has zero area");
}

// Whether the file is there or not, and whatever is wrong with it, a script hears the same
// text for its path; the reason goes to the log.
TEST_F(ScreenObjectTest, EveryPathThatIsNoReadableImageGetsOneText) {
  // The bytes are a valid PNG, so this file and noext can be refused only for their names.
  fixtures::write_file(*assets_ / "button.gif", pattern_png());
  // Has an accepted extension but stops after the first four bytes of the PNG signature.
  fixtures::write_file(*assets_ / "broken.png", {0x89, 'P', 'N', 'G'});
  fixtures::write_file(*assets_ / "text.jpg", {'h', 'i'});
  fixtures::write_file(*assets_ / "noext", pattern_png());
  fs::create_directories(*assets_ / "folder.png");
  // The link's target is never created, so the name exists in the folder but cannot be opened.
  fs::create_symlink(*assets_ / "gone.png", *assets_ / "dangling.png");
  const std::string cases[] = {
      "missing.png",     "button.gif", "broken.png", "text.jpg", "noext", "folder.png", "dangling.png",
      "noext/under.png",  // below a file
  };
  log::CaptureSink sink;
  for (const auto& path : cases) {
    const auto result = find_image(path, kDefaultThreshold, std::nullopt, assets_);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error(), "Failed to load template: \"" + path + "\" cannot be read as a PNG, JPEG or BMP image")
        << path;
  }
  // One log line for each path, eight in all. The quote in the pattern keeps out the lines that
  // begin with "FindImage: template=".
  EXPECT_EQ(sink.matching("FindImage: \"").size(), std::size(cases));
}

// Absent or unconvertible: 0.8. Null converts to 0, which accepts the best placement of a
// single pass whatever it scores; NaN accepts nothing.
TEST_F(ScreenObjectTest, ThresholdRules) {
  EXPECT_EQ(threshold_from(std::nullopt), 0.8f);
  EXPECT_EQ(threshold_from(0.0), 0.0f);
  EXPECT_EQ(threshold_from(0.1), 0.1f);

  // A template that matches nothing on the screen well.
  Bytes rgba;
  // Alternates red and black pixels. The width of 12 is even, so each row starts with the same
  // colour and the result is vertical stripes one pixel wide.
  for (int i = 0; i < 12 * 8; ++i) rgba.insert(rgba.end(), {std::uint8_t(i % 2 ? 255 : 0), 0, 0, 255});
  fixtures::write_file(*assets_ / "odd.png", fixtures::png({12, 8, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                                                            std::vector<std::uint16_t>(rgba.begin(), rgba.end())}));
  const auto strict = find_image("odd.png", threshold_from(std::nullopt), std::nullopt, assets_);
  ASSERT_TRUE(strict.ok());
  EXPECT_FALSE(strict->has_value());
  const auto any = find_image("odd.png", threshold_from(0.0), std::nullopt, assets_);
  ASSERT_TRUE(any.ok());
  ASSERT_TRUE(any->has_value());
  // Confirms that the hit was accepted because of the zero threshold and would have missed the
  // default.
  EXPECT_LT((**any).score, 0.8f);
  // Any ordered comparison with NaN is false, so no score can reach it.
  const auto nan = find_image("odd.png", threshold_from(std::nan("")), std::nullopt, assets_);
  ASSERT_TRUE(nan.ok());
  EXPECT_FALSE(nan->has_value());
}

TEST_F(ScreenObjectTest, FindImageBase64DecodesStrictlyAndTellsTheFormatByItsBytes) {
  log::CaptureSink sink;
  const auto hit = find_image_base64(core::base64_encode(pattern_png()), kDefaultThreshold, std::nullopt);
  ASSERT_TRUE(hit.ok()) << hit.error();
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((**hit).x, 56);
  EXPECT_EQ(sink.matching("FindImageBase64: template (12x8), threshold=0.80").size(), 1u);
  EXPECT_EQ(sink.matching("FindImage[base64]: MATCH").size(), 1u);

  // The three rows fail at successive stages: a symbol outside the alphabet, seven characters
  // where padding to eight is required, and clean base64 whose bytes are no known image format.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"data:image/png;base64," + core::base64_encode(pattern_png()),
       "Base64 decode failed: Invalid symbol 58, offset 4."},
      {"aGVsbG8", "Base64 decode failed: Invalid padding"},
      {core::base64_encode(Bytes{'G', 'I', 'F', '8'}),
       "Image decode failed: Unrecognised image format (PNG, JPEG or BMP expected)"},
  };
  for (const auto& c : cases) {
    const auto result = find_image_base64(c.text, kDefaultThreshold, std::nullopt);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.error);
  }
}

// A JPEG has no alpha: its template is opaque everywhere, so the grey around the patch counts.
TEST_F(ScreenObjectTest, JpegTemplateSearchesWithAnOpaqueMask) {
  platform::sim::screen().fill(120, 60, 16, 16, 0xFFFFFF);
  // The black square is inset by 4 on each side of the white one, matching the template's layout.
  // The 16x16 area at (120, 60) has its centre at (128, 68).
  platform::sim::screen().fill(124, 64, 8, 8, 0x000000);
  Bytes rgb;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const std::uint8_t v = (x >= 4 && x < 12 && y >= 4 && y < 12) ? 0 : 255;
      rgb.insert(rgb.end(), {v, v, v});
    }
  const Bytes jpeg = fixtures::jpeg(16, 16, rgb);
  const auto image = decode_template_bytes(jpeg);
  ASSERT_TRUE(image.ok());
  const auto tmpl = template_luma_and_mask(*image);
  // All 256 mask values must be 255; a hole would let the white border drop out of the comparison.
  EXPECT_EQ(std::count(tmpl.mask.pixels.begin(), tmpl.mask.pixels.end(), 255), 16 * 16);
  // JPEG is lossy, so decoded samples may differ slightly from the screen and the threshold stays
  // a little below 1.
  const auto hit = find_image_base64(core::base64_encode(jpeg), 0.95f, std::nullopt);
  ASSERT_TRUE(hit.ok()) << hit.error();
  ASSERT_TRUE(hit->has_value());
  EXPECT_EQ((**hit).x, 128);
  EXPECT_EQ((**hit).y, 68);
}

}  // namespace
}  // namespace vornic::scripting::api
