// What the script object `Screen` does, apart from reading and making script values: the
// pixel colour text, the debug capture, the template's path and decoding, and the searches.
// Each failure text is the one the script's Error carries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "scripting/api/image_search.h"
#include "scripting/api/screen_capture.h"

namespace vornic::scripting::api {

inline constexpr float kDefaultThreshold = 0.8f;

// "#RRGGBB" of the pixel at (x, y) in virtual-screen coordinates. A point that cannot be read
// (outside every monitor, or a failed read) gives "#FFFFFF", which scripts rely on, and logs a
// warning saying so.
std::string get_pixel_color(std::int32_t x, std::int32_t y);

// Captures the whole virtual screen and saves it as "screen-capture.png" in the debug folder;
// returns the file's path.
Result<std::string> debug_capture();

// <data folder>/script-assets, or none without a data folder. Only ever read.
std::optional<std::filesystem::path> script_asset_dir(const std::optional<std::filesystem::path>& data_dir);

// The one text for every template path that cannot be read as an image, whether the file
// exists or not, so that a script cannot probe the file system through the error.
std::string unreadable_template_text(std::string_view image_path);

// The template's path: an absolute one as given, any other below the asset folder, then its
// final form through the file system (links followed; the file must exist). A path that does
// not resolve fails with unreadable_template_text.
Result<std::filesystem::path> resolve_template_path(std::string_view image_path,
                                                    const std::optional<std::filesystem::path>& asset_dir);

// The threshold argument: none when the script passed nothing or undefined, or when its
// conversion to a number threw; else the converted number (null converts to 0).
float threshold_from(std::optional<double> converted);

// `FindImage` after its arguments are converted: the path resolved, the file decoded by its
// extension, the search labelled with the file's stem.
Result<std::optional<ImageMatch>> find_image(std::string_view image_path, float threshold,
                                             const std::optional<SearchRegion>& region,
                                             const std::optional<std::filesystem::path>& asset_dir,
                                             const MatchOptions& match = {});

// `FindImageBase64` after its arguments are converted: strict Base64, the format told by the
// decoded bytes, the search labelled "base64".
Result<std::optional<ImageMatch>> find_image_base64(std::string_view base64_data, float threshold,
                                                    const std::optional<SearchRegion>& region,
                                                    const MatchOptions& match = {});

}  // namespace vornic::scripting::api
