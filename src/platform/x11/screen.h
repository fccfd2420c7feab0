// The screen on an X11 display: the monitors of RandR, and region copies of the root window,
// through shared memory when the server offers it. Virtual-screen coordinates put the primary
// monitor's top-left corner at (0, 0), as the core expects; root coordinates are shifted.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/screen.h"

struct _XDisplay;

namespace vornic::platform::x11 {

class X11Screen final : public platform::Screen {
 public:
  // None when the display does not answer.
  static std::unique_ptr<X11Screen> open(const std::string& display_name);
  ~X11Screen() override;

  ScreenBounds virtual_screen() override;
  bool copy_region(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                   std::span<std::uint8_t> bgrx) override;
  std::optional<std::uint32_t> pixel(std::int32_t x, std::int32_t y) override;

 private:
  explicit X11Screen(_XDisplay* display);
  struct Layout {
    int primary_x = 0, primary_y = 0;  // root position of the primary monitor
    ScreenBounds bounds;               // in virtual-screen coordinates
    bool inside_monitor(int root_x, int root_y) const;
    struct Rect {
      int x, y, width, height;
    };
    std::vector<Rect> monitors;  // root coordinates
  };
  Layout layout();
  bool copy_root(int rx, int ry, int width, int height, std::uint8_t* out, std::size_t out_stride);

  std::mutex mutex_;    // one connection, used by any script thread
  _XDisplay* display_;  // Xlib's Display, kept out of this header
  unsigned long root_;
  int root_width_ = 0, root_height_ = 0;
  bool shm_ = false;  // the server offers MIT-SHM
};

}  // namespace vornic::platform::x11
