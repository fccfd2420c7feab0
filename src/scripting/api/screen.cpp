/*
 * Carries out pixel reads, debug captures and template searches once the script's arguments are
 * plain C++ values. Both searches take the same path: get an image, reduce it to luma and mask,
 * log its size and threshold, then hand it to `find_template_on_screen`. They differ in where the
 * image comes from, in the label, and in how much of a failure the caller is told. Nothing is kept
 * between calls here; the asset folder, region and match options arrive as arguments.
 */
#include "scripting/api/screen.h"

#include <fmt/format.h>

#include <system_error>

#include "core/base64.h"
#include "platform/screen.h"
#include "scripting/api/template_image.h"
#include "shell/log.h"

namespace vornic::scripting::api {

namespace fs = std::filesystem;

std::string get_pixel_color(std::int32_t x, std::int32_t y) {
  const auto rgb = platform::screen().pixel(x, y);
  if (!rgb) {
    log::warn(kScreenLogTarget,
              "GetPixelColor({}, {}): the pixel could not be read (outside every monitor?); "
              "reporting #FFFFFF",
              x, y);
    return "#FFFFFF";
  }
  // Red sits in bits 16 to 23, green in 8 to 15, blue in 0 to 7, and the masks drop anything
  // higher. Two padded digits per channel keep the length fixed: 0x00FF800A gives "#FF800A", with
  // the blue 10 written as "0A".
  return fmt::format("#{:02X}{:02X}{:02X}", (*rgb >> 16) & 0xFF, (*rgb >> 8) & 0xFF, *rgb & 0xFF);
}

Result<std::string> debug_capture() {
  auto capture = capture_virtual_screen();
  if (!capture) return err(capture.error());
  // Passing a ScreenCapture pointer selects the colour branch of the saver. The name is constant,
  // so each capture replaces the one before it in the same debug folder.
  auto path = save_debug_image("screen-capture", &*capture);
  if (!path) return path;
  log::info(kScreenLogTarget, "Debug capture saved to {}", *path);
  return path;
}

std::optional<fs::path> script_asset_dir(const std::optional<fs::path>& data_dir) {
  // Only the path is built; the folder is neither created nor checked, and an absent data folder
  // carries through as none.
  if (!data_dir) return std::nullopt;
  return *data_dir / "script-assets";
}

std::string unreadable_template_text(std::string_view image_path) {
  return fmt::format("Failed to load template: \"{}\" cannot be read as a PNG, JPEG or BMP image", image_path);
}

Result<fs::path> resolve_template_path(std::string_view image_path, const std::optional<fs::path>& asset_dir) {
  fs::path path(image_path);
  if (!path.is_absolute()) {
    // This failure depends on the configuration alone, so its own text reveals nothing about which
    // files exist.
    if (!asset_dir) return err("Script asset directory is not configured; use an absolute path");
    path = *asset_dir / path;
  }
  std::error_code ec;
  // The error_code overload turns a missing file or broken link into `ec`; the other overload
  // would throw. With the asset folder /data/script-assets, "ui/ok.png" is looked up as
  // /data/script-assets/ui/ok.png.
  fs::path resolved = fs::canonical(path, ec);
  if (ec) {
    log::warn(kScreenLogTarget, "FindImage: \"{}\" does not resolve: {}", image_path, ec.message());
    return err(unreadable_template_text(image_path));
  }
  return resolved;
}

float threshold_from(std::optional<double> converted) {
  // Only an absent value takes the default. A converted 0 or NaN is kept, and nothing is clamped
  // to the range 0 to 1.
  return converted ? static_cast<float>(*converted) : kDefaultThreshold;
}

Result<std::optional<ImageMatch>> find_image(std::string_view image_path, float threshold,
                                             const std::optional<SearchRegion>& region,
                                             const std::optional<fs::path>& asset_dir, const MatchOptions& match) {
  auto path = resolve_template_path(image_path, asset_dir);
  if (!path) return err(path.error());
  // A folder (or a device) is no image; reading one as a file would throw.
  std::error_code kind;
  // If the file's type cannot be queried, is_regular_file gives false, so that case ends in the
  // same refusal as a folder.
  auto image = fs::is_regular_file(*path, kind) ? load_template_file(*path)
                                                : Result<RgbaImage>(err(std::string("not a regular file")));
  if (!image) {
    // Why goes to the log only: a script must not tell a file that exists from one that does not.
    log::warn(kScreenLogTarget, "FindImage: \"{}\" cannot be loaded: {}", image_path, image.error());
    return err(unreadable_template_text(image_path));
  }
  const SearchTemplate tmpl = template_luma_and_mask(*image);
  if (region)
    log::info(kScreenLogTarget, "FindImage: template=\"{}\" ({}x{}), threshold={:.2f}, region=({},{} {}x{})",
              path->string(), image->width, image->height, threshold, region->x, region->y, region->width,
              region->height);
  else
    log::info(kScreenLogTarget, "FindImage: template=\"{}\" ({}x{}), threshold={:.2f}", path->string(), image->width,
              image->height, threshold);
  // The stem comes from the resolved path, so a link named a.png that points to button.png is
  // labelled "button".
  return find_template_on_screen(tmpl, threshold, path->stem().string(), region, match);
}

Result<std::optional<ImageMatch>> find_image_base64(std::string_view base64_data, float threshold,
                                                    const std::optional<SearchRegion>& region,
                                                    const MatchOptions& match) {
  auto bytes = core::base64_decode(base64_data);
  // Decoding details may go back to the script here, unlike in `find_image`: they describe data
  // the script itself supplied, not the file system.
  if (!bytes) return err("Base64 decode failed: " + bytes.error());
  auto image = decode_template_bytes(*bytes);
  if (!image) return err("Image decode failed: " + image.error());
  const SearchTemplate tmpl = template_luma_and_mask(*image);
  log::info(kScreenLogTarget, "FindImageBase64: template ({}x{}), threshold={:.2f}", image->width, image->height,
            threshold);
  return find_template_on_screen(tmpl, threshold, "base64", region, match);
}

}  // namespace vornic::scripting::api
