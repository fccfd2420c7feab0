#include "platform/x11/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/x11/x_errors.h"

namespace vornic::platform::x11 {

std::unique_ptr<X11Screen> X11Screen::open(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return nullptr;
  install_error_handlers();
  // Our requests on it may fail (a rectangle the root does not cover): not fatal.
  watch_connection(display, [] {});
  return std::unique_ptr<X11Screen>(new X11Screen(display));
}

X11Screen::X11Screen(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
  // Shared memory only works with a server on this machine; it says so through the extension.
  shm_ = XShmQueryExtension(display_) == True;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, root_, &attributes)) {
    root_width_ = attributes.width;
    root_height_ = attributes.height;
  }
}

X11Screen::~X11Screen() { XCloseDisplay(display_); }

bool X11Screen::Layout::inside_monitor(int root_x, int root_y) const {
  for (const auto& m : monitors)
    if (root_x >= m.x && root_y >= m.y && root_x < m.x + m.width && root_y < m.y + m.height) return true;
  return false;
}

X11Screen::Layout X11Screen::layout() {
  Layout out;
  int count = 0;
  // Monitors can come and go while we run: ask each time.
  XRRMonitorInfo* monitors = XRRGetMonitors(display_, root_, True, &count);
  for (int i = 0; i < count; ++i) {
    const auto& m = monitors[i];
    out.monitors.push_back({m.x, m.y, m.width, m.height});
    if (m.primary || i == 0) {
      out.primary_x = m.x;
      out.primary_y = m.y;
    }
  }
  if (monitors) XRRFreeMonitors(monitors);
  if (out.monitors.empty()) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, root_, &attributes)) {
      root_width_ = attributes.width;
      root_height_ = attributes.height;
    }
    out.monitors.push_back({0, 0, root_width_, root_height_});
  }
  int left = out.monitors[0].x, top = out.monitors[0].y, right = left, bottom = top;
  for (const auto& m : out.monitors) {
    left = std::min<int>(left, m.x);
    top = std::min<int>(top, m.y);
    right = std::max<int>(right, m.x + m.width);
    bottom = std::max<int>(bottom, m.y + m.height);
  }
  out.bounds = {left - out.primary_x, top - out.primary_y, right - left, bottom - top};
  return out;
}

ScreenBounds X11Screen::virtual_screen() {
  std::lock_guard lock(mutex_);
  return layout().bounds;
}

namespace {

// Large copies through a shared segment skip the socket: the server writes the pixels
// straight into our memory. Small ones are not worth the segment.
constexpr long kShmMinPixels = 64 * 1024;

struct ShmImage {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;

  ~ShmImage() {
    if (attached) {
      XShmDetach(display, &segment);
      XSync(display, False);
    }
    if (segment.shmaddr != nullptr && segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
    if (image != nullptr) {
      image->data = nullptr;  // the segment, not Xlib's to free
      XDestroyImage(image);
    }
  }

  // False when any step fails; the caller then copies through the socket.
  bool get(Window root, int rx, int ry, int width, int height) {
    const int screen = DefaultScreen(display);
    image =
        XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                        ZPixmap, nullptr, &segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image == nullptr) return false;
    segment.shmid =
        shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * std::size_t(image->height), IPC_CREAT | 0600);
    if (segment.shmid < 0) return false;
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    // Marked for removal at once: it goes when both sides have detached, even if we crash.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) return false;
    segment.readOnly = False;
    if (!XShmAttach(display, &segment)) return false;
    attached = true;
    return XShmGetImage(display, root, image, rx, ry, AllPlanes) == True;
  }
};

}  // namespace

// Copies a rectangle that lies inside the root window into rows of `out`.
bool X11Screen::copy_root(int rx, int ry, int width, int height, std::uint8_t* out, std::size_t out_stride) {
  ShmImage shm{display_};
  XImage* image = nullptr;
  bool own = false;
  const bool try_shm = shm_ && long{width} * height >= kShmMinPixels;
  if (try_shm && shm.get(root_, rx, ry, width, height)) {
    image = shm.image;
  } else {
    // A server that offers the extension but cannot share our memory (a remote one) keeps
    // failing: stop asking it.
    if (try_shm) shm_ = false;
    image = XGetImage(display_, root_, rx, ry, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                      ZPixmap);
    own = true;
  }
  if (!image) return false;
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
                      image->green_mask == 0x00FF00 && image->blue_mask == 0x0000FF;
  for (int r = 0; r < height; ++r) {
    std::uint8_t* row = out + std::size_t(r) * out_stride;
    if (direct) {
      // Already blue, green, red and a fourth byte, as the core's device order is.
      std::memcpy(row, image->data + std::size_t(r) * image->bytes_per_line, std::size_t(width) * 4);
      for (int c = 0; c < width; ++c) row[c * 4 + 3] = 0;
      continue;
    }
    for (int c = 0; c < width; ++c) {
      const unsigned long p = XGetPixel(image, c, r);
      auto channel = [&](unsigned long mask) -> std::uint8_t {
        if (!mask) return 0;
        const int shift = __builtin_ctzl(mask);
        const unsigned long max = mask >> shift;
        return static_cast<std::uint8_t>(((p & mask) >> shift) * 255 / max);
      };
      row[c * 4 + 0] = channel(image->blue_mask);
      row[c * 4 + 1] = channel(image->green_mask);
      row[c * 4 + 2] = channel(image->red_mask);
      row[c * 4 + 3] = 0;
    }
  }
  if (own) XDestroyImage(image);
  return true;
}

bool X11Screen::copy_region(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                            std::span<std::uint8_t> bgrx) {
  if (width <= 0 || height <= 0 || bgrx.size() < std::size_t(width) * std::size_t(height) * 4) return false;
  std::lock_guard lock(mutex_);
  const Layout l = layout();
  // The part of the request that the root window covers; the rest reads black, as pixels
  // outside every monitor do.
  const std::int64_t rx = std::int64_t{x} + l.primary_x, ry = std::int64_t{y} + l.primary_y;
  const std::int64_t x0 = std::max<std::int64_t>(rx, 0), y0 = std::max<std::int64_t>(ry, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rx + width, root_width_),
                     y1 = std::min<std::int64_t>(ry + height, root_height_);
  std::fill(bgrx.begin(), bgrx.begin() + std::ptrdiff_t(std::size_t(width) * height * 4), 0);
  if (x0 >= x1 || y0 >= y1) return true;
  const std::size_t stride = std::size_t(width) * 4;
  std::uint8_t* first = bgrx.data() + std::size_t(y0 - ry) * stride + std::size_t(x0 - rx) * 4;
  if (!copy_root(int(x0), int(y0), int(x1 - x0), int(y1 - y0), first, stride)) return false;
  XSync(display_, False);
  return true;
}

std::optional<std::uint32_t> X11Screen::pixel(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mutex_);
  const Layout l = layout();
  const std::int64_t rx = std::int64_t{x} + l.primary_x, ry = std::int64_t{y} + l.primary_y;
  if (rx < 0 || ry < 0 || rx >= root_width_ || ry >= root_height_ || !l.inside_monitor(int(rx), int(ry)))
    return std::nullopt;
  std::uint8_t p[4];
  if (!copy_root(int(rx), int(ry), 1, 1, p, 4)) return std::nullopt;
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

}  // namespace vornic::platform::x11
