#include "scripting/api/screen_capture.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>

#include <png.h>

#include "core/png_encode.h"
#include "platform/screen.h"
#include "shell/log.h"

namespace vornic::scripting::api {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::mutex g_debug_mutex;
std::filesystem::path g_debug_dir;

constexpr std::uint64_t kMaxSide = std::numeric_limits<std::int32_t>::max();

}  // namespace

Result<ScreenCapture> capture_screen_region(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  // A negative width from a script arrives here as about four billion: refuse it before the
  // buffer is sized from it.
  if (width > kMaxSide || height > kMaxSide || std::uint64_t{width} * height * 4 > kMaxSide)
    return err("Region too large");
  const auto start = Clock::now();
  ScreenCapture out;
  out.width = width;
  out.height = height;
  out.origin_x = x;
  out.origin_y = y;
  out.pixels.assign(std::size_t(width) * height * 4, 0);
  if (!platform::screen().copy_region(x, y, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                      out.pixels))
    return err("BitBlt failed");
  const double t1 = ms_since(start);
  const double t2 = t1;  // the copy and the read are one step here
  std::uint8_t* p = out.pixels.data();
  for (std::size_t i = 0, n = out.pixels.size(); i < n; i += 4) std::swap(p[i], p[i + 2]);
  const double t3 = ms_since(start);
  log::info(kScreenLogTarget, "capture {}x{}: BitBlt={:.0f}ms GetDIBits={:.0f}ms swap+total={:.0f}ms", width, height,
            t1, t2 - t1, t3);
  return out;
}

Result<ScreenCapture> capture_virtual_screen() {
  const auto b = platform::screen().virtual_screen();
  if (b.width <= 0 || b.height <= 0) return err("Failed to get virtual screen dimensions");
  return capture_screen_region(b.x, b.y, static_cast<std::uint32_t>(b.width), static_cast<std::uint32_t>(b.height));
}

void set_debug_dir(std::filesystem::path dir) {
  std::lock_guard lock(g_debug_mutex);
  g_debug_dir = std::move(dir);
}

std::filesystem::path debug_dir() {
  std::lock_guard lock(g_debug_mutex);
  if (!g_debug_dir.empty()) return g_debug_dir;
  return std::filesystem::temp_directory_path() / "quorvanel-screen-debug";
}

namespace {

std::optional<std::vector<std::uint8_t>> encode_png_gray(const LumaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_GRAY;
  // Written on every miss, a whole screen at a time: quick compression, and one pass into a
  // buffer of the largest size it can take (asking for the size first compresses it twice).
  png.flags = PNG_IMAGE_FLAG_FAST;
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

Result<std::string> save_debug_image(const std::string& name,
                                     const std::variant<const LumaImage*, const ScreenCapture*>& image) {
  const auto dir = debug_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return err("Failed to create debug dir: " + ec.message());
  // What the search saw can be private (a window's contents): only the user may read it.
  ::chmod(dir.c_str(), 0700);
  const auto path = dir / (name + ".png");

  std::optional<std::vector<std::uint8_t>> png;
  if (auto luma = std::get_if<const LumaImage*>(&image)) {
    png = encode_png_gray(**luma);
  } else {
    const ScreenCapture& capture = *std::get<const ScreenCapture*>(image);
    // The fourth byte of a capture is left at 0 by the device read: written as alpha it would
    // make the picture invisible.
    std::vector<std::uint8_t> rgba = capture.pixels;
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    png = core::encode_png_rgba(capture.width, capture.height, rgba);
  }
  if (!png) return err("Failed to save debug image: PNG encoding failed");
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return err("Failed to save debug image: " + std::string(std::strerror(errno)));
  file.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  file.close();
  if (!file) return err("Failed to save debug image: " + std::string(std::strerror(errno)));
  ::chmod(path.c_str(), 0600);
  return path.string();
}

}  // namespace vornic::scripting::api
