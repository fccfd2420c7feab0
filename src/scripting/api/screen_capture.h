// Copies of the screen's pixels for the image search and for debug captures, and the folder
// where a search leaves the images it saw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"

namespace vornic::scripting::api {

inline constexpr const char* kScreenLogTarget = "vornic::scripting::api::screen";

// Pixels R, G, B and a fourth byte that the capture neither sets nor reads; rows from the top.
struct ScreenCapture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
};

// A rectangle a script names, in virtual-screen coordinates.
struct SearchRegion {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const SearchRegion&, const SearchRegion&) = default;
};

// An 8-bit one-channel image, rows from the top.
struct LumaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Refuses sizes whose pixels could not be addressed with 32-bit signed sizes
// ("Region too large") before anything is allocated; a failed read is "BitBlt failed".
Result<ScreenCapture> capture_screen_region(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);
Result<ScreenCapture> capture_virtual_screen();

// <local application folder>/screen-debug; created private (0700) on first write.
void set_debug_dir(std::filesystem::path dir);
std::filesystem::path debug_dir();

// Writes `image` as <debug dir>/<name>.png (greyscale, or RGBA with alpha 255 for a capture,
// whose fourth byte carries nothing); returns the path.
Result<std::string> save_debug_image(const std::string& name,
                                     const std::variant<const LumaImage*, const ScreenCapture*>& image);

}  // namespace vornic::scripting::api
