#include "platform/x11/screen.h"

#include <gtest/gtest.h>

#include "platform/screen.h"
#include "scripting/api/image_search.h"
#include "x_session.h"
// Last: Xlib defines None and Status as macros.
#include <X11/Xlib.h>

namespace vornic::platform::x11 {
namespace {

// Paints straight onto the root window, where no program's window covers it.
void paint(Display* d, unsigned long rgb, int x, int y, int w, int h) {
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, DefaultRootWindow(d), gc, x, y, unsigned(w), unsigned(h));
  XFreeGC(d, gc);
}

TEST(X11ScreenTest, CapturesTheRootAndTheSearchFindsKnownRectangles) {
  REQUIRE_X_SESSION();
  const std::string& name = x11test::session().display;
  Display* d = XOpenDisplay(name.c_str());
  ASSERT_NE(d, nullptr);
  paint(d, 0x000000, 0, 0, 800, 600);
  paint(d, 0xFF8000, 300, 200, 30, 20);  // an orange bar
  paint(d, 0x0040FF, 305, 205, 10, 10);  // with a blue square in it
  paint(d, 0x20C020, 600, 100, 16, 16);  // and a green square elsewhere
  XSync(d, False);

  auto screen = X11Screen::open(name);
  ASSERT_NE(screen, nullptr);
  const ScreenBounds bounds = screen->virtual_screen();
  EXPECT_EQ(bounds.x, 0);  // the primary monitor's corner, on a one-monitor display
  EXPECT_EQ(bounds.y, 0);
  EXPECT_GT(bounds.width, 0);
  EXPECT_EQ(screen->pixel(301, 201), 0xFF8000u);
  EXPECT_EQ(screen->pixel(306, 206), 0x0040FFu);
  EXPECT_EQ(screen->pixel(-5, 10), std::nullopt);

  set_screen_backend(screen.get());
  auto capture = scripting::api::capture_screen_region(300, 200, 2, 1);
  ASSERT_TRUE(capture.ok()) << capture.error();
  EXPECT_EQ(capture->pixels[0], 0xFF);  // R, G, B
  EXPECT_EQ(capture->pixels[1], 0x80);
  EXPECT_EQ(capture->pixels[2], 0x00);

  // A template of the bar with its square, cut from what the screen showed.
  auto tmpl_capture = scripting::api::capture_screen_region(298, 198, 34, 24);
  ASSERT_TRUE(tmpl_capture.ok());
  scripting::api::RgbaImage rgba{34, 24, tmpl_capture->pixels};
  for (std::size_t i = 3; i < rgba.pixels.size(); i += 4) rgba.pixels[i] = 255;
  const auto tmpl = scripting::api::template_luma_and_mask(rgba);
  auto hit = scripting::api::find_template_on_screen(tmpl, 0.99f, "x11", scripting::api::SearchRegion{0, 0, 800, 600});
  set_screen_backend(nullptr);
  ASSERT_TRUE(hit.ok()) << hit.error();
  ASSERT_TRUE(*hit);
  EXPECT_EQ((*hit)->x, 298 + 17);
  EXPECT_EQ((*hit)->y, 198 + 12);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace vornic::platform::x11
