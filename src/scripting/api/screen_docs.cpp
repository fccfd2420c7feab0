// The documentation record of the Screen global.
#include "scripting/api/module_docs.h"

namespace vornic::scripting::api {

// Builds the record by hand: a type entry first, then one entry for each method, gathered at the
// end. Nothing here is derived from the code that does the work, so a change in a default, a
// parameter or a result must be repeated in these texts.
ApiModuleDoc screen_docs() {
  ApiModuleDoc doc;
  doc.name = "Screen";

  // The return types of both searches name this type as text, so renaming it means changing those
  // strings too.
  ApiTypeDoc match{"ImageMatchResult", "Result of a successful template image match on screen.", {}};
  match = std::move(match)
              .field("x", "number", "X coordinate of the center of the matched region.")
              .field("y", "number", "Y coordinate of the center of the matched region.")
              .field("score", "number", "Correlation score between 0 and 1. Higher means a better match.");
  doc.types = {std::move(match)};

  // The three shared texts serve `FindImage` and `FindImageBase64` alike, which keeps their
  // descriptions identical. The `0.8` is plain text and has to follow `kDefaultThreshold`.
  const char* threshold_text = "Minimum correlation score to consider a match, between 0 and 1. Defaults to `0.8`.";
  const char* region_text =
      "Search region `{ x, y, width, height }` in virtual screen coordinates. Omit to search all monitors.";
  const char* match_returns =
      "An `ImageMatchResult` with the center coordinates and score, or `null` if no match meets the threshold.";

  auto pixel = ApiMethodDoc("GetPixelColor")
                   .param("x", "number", "Pixel X coordinate.")
                   .param("y", "number", "Pixel Y coordinate.");
  pixel.description = "Returns the color of a single pixel on screen as a hex string.";
  // The type has no null alternative because `get_pixel_color` gives a string even for a point it
  // cannot read, namely "#FFFFFF".
  pixel.returns = "string";
  pixel.returns_description = "Hex color string, e.g. `\"#FF0000\"` for red.";
  pixel.examples = {
      "const color = Screen.GetPixelColor(100, 200);\nif (color === \"#FF0000\") Console.Log(\"red pixel\");"};

  // Parameter order is the calling order: a script that wants a region without choosing a
  // threshold passes undefined second, which selects the default.
  auto find = ApiMethodDoc("FindImage")
                  .param("imagePath", "string", "Absolute path to a PNG template with transparent background.")
                  .optional_param("threshold", "number", threshold_text)
                  .optional_param("region", "WindowBounds", region_text);
  find.description =
      "Searches the screen for a template image loaded from a file path.\nUses masked normalized cross-correlation: "
      "transparent pixels in the template PNG are ignored, so only opaque regions (text, borders) contribute to the "
      "match score.";
  find.remarks =
      "ALWAYS check for `null` before accessing `.x` or `.y` \u2014 the return value is `null` when no match meets "
      "the threshold.\nUSE CASE: Pass a `region` from `Window.Find()` bounds to restrict the search area; this is "
      "significantly faster on multi-monitor setups.";
  // Null stands for a search that ran and found nothing. A template that cannot be loaded is an
  // error instead, so the null check in the example does not cover it.
  find.returns = "ImageMatchResult | null";
  find.returns_description = match_returns;
  // The last call can pass a window's bounds directly because the region reader accepts any object
  // and reads x, y, width and height from it.
  find.examples = {
      "const match = Screen.FindImage(\"/home/me/templates/button.png\");\n"
      "if (match !== null) {\n"
      "  Mouse.Move(match.x, match.y);\n"
      "  Mouse.Click();\n"
      "}\n"
      "// Restrict search to a specific window's area\n"
      "const browser = Window.Find({ process: \"browser.exe\" })[0];\n"
      "const icon = Screen.FindImage(\"/home/me/templates/icon.png\", 0.9, browser.bounds);"};

  // No parameters to chain, so the entry is constructed directly.
  ApiMethodDoc capture("DebugCapture");
  capture.description =
      "Captures the current screen and saves it to the debug directory.\nUseful for diagnosing why `FindImage` "
      "cannot find a template.";
  capture.returns = "string";
  // The path stays the same from call to call while the debug folder does, since the file name is
  // fixed; a script that wants to keep a capture has to copy it before the next one.
  capture.returns_description = "The file path where the screenshot was saved.";
  capture.examples = {"const path = Screen.DebugCapture();\nConsole.Log(\"Saved to: \" + path);"};

  auto base64 = ApiMethodDoc("FindImageBase64")
                    .param("base64Data", "string", "Base64-encoded PNG image data with transparent background.")
                    .optional_param("threshold", "number", threshold_text)
                    .optional_param("region", "WindowBounds", region_text);
  base64.description =
      "Searches the screen for a template image provided as Base64-encoded PNG data.\nTransparent pixels are masked "
      "out; only opaque regions contribute to the score.";
  base64.remarks =
      "ALWAYS check for `null` before accessing `.x` or `.y`.\nUSE CASE: Embed template images directly in the "
      "script without relying on external files \u2014 encode the PNG to Base64 once and store as a constant.";
  base64.returns = "ImageMatchResult | null";
  base64.returns_description = match_returns;
  // The Base64 text is cut short for display, so the example works only after a whole encoded
  // image is put in its place.
  base64.examples = {
      "const BUTTON = \"iVBORw0KGgoAAAANSUhEUgAA...\"; // your Base64 PNG\n"
      "const match = Screen.FindImageBase64(BUTTON, 0.85);\n"
      "if (match !== null) {\n"
      "  Mouse.Move(match.x, match.y);\n"
      "  Mouse.Click();\n"
      "}"};

  // The locals are moved from here on, so any change to an entry belongs above this line.
  doc.methods = {std::move(pixel), std::move(find), std::move(capture), std::move(base64)};
  return doc;
}

}  // namespace vornic::scripting::api
