// The Screen global as scripts see it, on the simulated screen.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include "core/base64.h"
#include "platform/sim/screen.h"
#include "scripting/api/image_search.h"
#include "scripting/api/modules.h"
#include "scripting/api/screen_capture.h"
#include "scripting/api_docs.h"
#include "scripting/image_fixtures.h"
#include "scripting/js_test_support.h"

namespace vornic::scripting::api {
namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using js::testing::eval;

// Ten by six opaque pixels, row by row. Red rises with x to 225 and green with y to 200, so no
// value overflows a byte and no two pixels are alike.
Bytes patch_rgba() {
  Bytes out;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) out.insert(out.end(), {std::uint8_t(x * 25), std::uint8_t(y * 40), 90, 255});
  return out;
}

// Puts one known patch on the simulated screen and the same pixels in button.png, so a search has
// exactly one perfect answer. The screen is shared by the whole process, hence the reset on both
// sides of a test.
class ScreenGlobalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run in parallel out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("qv-screen-js-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    set_debug_dir(dir_ / "screen-debug");
    platform::sim::screen().reset(160, 90, 0x101010);
    // Painted with its corner at (30, 40), the 10x6 patch has its centre at (30 + 5, 40 + 3) =
    // (35, 43), the position the tests expect.
    platform::sim::screen().paint(30, 40, 10, 6, patch_rgba());
    // The PNG fixture takes 16-bit samples even at a depth of 8, so the bytes are widened one by
    // one.
    const Bytes rgba = patch_rgba();
    png_ = fixtures::png({10, 6, 8, PNG_COLOR_TYPE_RGB_ALPHA, std::vector<std::uint16_t>(rgba.begin(), rgba.end())});
    fixtures::write_file(dir_ / "data" / "script-assets" / "button.png", png_);
  }
  void TearDown() override {
    scripting::api::wait_for_debug_images();  // a miss's images land after it
    fs::remove_all(dir_);
    platform::sim::screen().reset();
  }
  // A script context with Screen installed for the data folder (or none).
  std::string run(const std::string& source, bool with_data = true) {
    // A fresh context for each call lets several snippets declare the same const m. A thrown value
    // comes back as text with the prefix "threw: ", so errors are compared like results.
    js::Context ctx;
    install_screen(ctx.get(), with_data ? DataDir(dir_ / "data") : DataDir(), runtime::CancellationToken());
    return eval(ctx.get(), source);
  }
  fs::path dir_;
  Bytes png_;
};

TEST_F(ScreenGlobalTest, MethodsStandInTheirOrder) {
  // Object.keys lists names in the order they were added, which makes the installation order
  // visible to scripts.
  EXPECT_EQ(run("Object.keys(Screen).join()"), "GetPixelColor,DebugCapture,FindImage,FindImageBase64");
}

TEST_F(ScreenGlobalTest, GetPixelColorConvertsItsArguments) {
  // The two marked pixels tell the conversions apart: 10.7 and '20' must land on (10, 20), and
  // absent arguments become 0 and land on (0, 0).
  platform::sim::screen().fill(10, 20, 1, 1, 0xFF8000);
  platform::sim::screen().fill(0, 0, 1, 1, 0x0000FE);
  EXPECT_EQ(run("Screen.GetPixelColor(10.7, '20')"), "#FF8000");
  EXPECT_EQ(run("Screen.GetPixelColor()"), "#0000FE");
  EXPECT_EQ(run("Screen.GetPixelColor(-1, 0)"), "#FFFFFF");
  EXPECT_EQ(run("Screen.GetPixelColor(Symbol())"), "threw: TypeError: Cannot convert a symbol to a number");
}

TEST_F(ScreenGlobalTest, FindImageReturnsTheCentreOrNull) {
  EXPECT_EQ(run("const m = Screen.FindImage('button.png'); Object.keys(m).join() + ' ' + m.x + ',' + m.y"),
            "x,y,score 35,43");
  // The region starts at x = 20, yet the result is still 35 and not 15: matches are given in
  // screen coordinates.
  EXPECT_EQ(run("Screen.FindImage('button.png', 0.9, {x: 20, y: 30, width: 40, height: 30}).x"), "35");
  // A black screen scores 0 everywhere: null accepts the top-left placement anyway, the
  // default and NaN accept nothing.
  platform::sim::screen().reset(160, 90, 0);
  EXPECT_EQ(run("Screen.FindImage('button.png')"), "null");
  EXPECT_EQ(run("Screen.FindImage('button.png', undefined)"), "null");
  // The top-left placement of a 10x6 template has its centre at (5, 3).
  EXPECT_EQ(run("const m = Screen.FindImage('button.png', null); [m.x, m.y, m.score].join()"), "5,3,0");
  EXPECT_EQ(run("Screen.FindImage('button.png', 'high')"), "null");
}

TEST_F(ScreenGlobalTest, FailuresAreThrownInTheirOrder) {
  // Several rows are wrong in two ways, and the message shows which check comes first. The first
  // has no data folder and a bad region, and must complain about the region. In the data URL row
  // the colon, character code 58 at offset 4, is the first symbol outside the base64 alphabet.
  const struct {
    const char* source;
    bool with_data;
    std::string want;
  } cases[] = {
      // The region's type is checked before the path is looked at.
      {"Screen.FindImage('missing.png', 0.8, 'region')", false,
       "threw: TypeError: region must be an object with { x, y, width, height }"},
      {"Screen.FindImageBase64('not base64', 0.8, 5)", true,
       "threw: TypeError: region must be an object with { x, y, width, height }"},
      {"Screen.FindImage('button.png')", false,
       "threw: Error: Script asset directory is not configured; use an absolute path"},
      {"Screen.FindImage()", true,
       "threw: Error: Failed to load template: \"undefined\" cannot be read as a PNG, JPEG or BMP image"},
      {"Screen.FindImage({toString() { throw new RangeError('own'); }})", true, "threw: RangeError: own"},
      // The template is read before the region's area counts.
      {"Screen.FindImage('button.png', 0.8, {width: 0, height: 5})", true, "threw: Error: Region has zero area"},
      {"Screen.FindImageBase64('data:image/png;base64,iVBORw0KGgo=')", true,
       "threw: Error: Base64 decode failed: Invalid symbol 58, offset 4."},
      {"Screen.FindImageBase64('R0lGODlh')", true,
       "threw: Error: Image decode failed: Unrecognised image format (PNG, JPEG or BMP expected)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.source, c.with_data), c.want) << c.source;
}

TEST_F(ScreenGlobalTest, FindImageBase64AndDebugCapture) {
  const std::string b64 = core::base64_encode(png_);
  EXPECT_EQ(run("const m = Screen.FindImageBase64('" + b64 + "', 0.85); m.x + ',' + m.y"), "35,43");
  const std::string path = (dir_ / "screen-debug" / "screen-capture.png").string();
  // Takes three captures in one expression; the last one's path is returned only if the first two
  // agree, otherwise the result would be "false".
  EXPECT_EQ(run("Screen.DebugCapture() === Screen.DebugCapture() && Screen.DebugCapture()"), path);
  EXPECT_TRUE(fs::exists(path));
  platform::sim::screen().fail_copies(true);
  EXPECT_EQ(run("Screen.DebugCapture()"), "threw: Error: BitBlt failed");
}

TEST(ScreenDocsTest, DeclaresTheMatchTypeAndTheFourMethods) {
  const std::string text = render_api_declarations({screen_docs()});
  for (const char* line : {
           "interface ImageMatchResult {",
           "  score: number;",
           "  GetPixelColor(x: number, y: number): string;",
           "  FindImage(imagePath: string, threshold?: number, region?: WindowBounds): ImageMatchResult | null;",
           "  DebugCapture(): string;",
           "  FindImageBase64(base64Data: string, threshold?: number, region?: WindowBounds): ImageMatchResult | null;",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // FindImage is searched with its opening parenthesis, so that FindImageBase64 cannot satisfy the
  // lookup.
  EXPECT_LT(text.find("GetPixelColor("), text.find("FindImage("));
  EXPECT_LT(text.find("FindImage("), text.find("DebugCapture("));
}

}  // namespace
}  // namespace vornic::scripting::api
