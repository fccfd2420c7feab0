// The Mouse global on a real X display: the cursor, the virtual screen and every synthesised
// move, click and wheel turn, seen by a test window of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "platform/screen.h"
#include "platform/x11/install.h"
#include "scripting/api/modules.h"
#include "scripting/js_test_support.h"
#include "x_session.h"
// Last: Xlib defines None and Status as macros.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace vornic {
namespace {

using scripting::js::testing::eval;
using x11test::TestWindow;

class X11MouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X_SESSION();
    started_ = platform::x11::install(x11test::session().display, {});
    ASSERT_TRUE(started_.running) << started_.why;
    display_ = XOpenDisplay(x11test::session().display.c_str());
    ASSERT_NE(display_, nullptr);
    window_ = std::make_unique<TestWindow>("Target");
    ASSERT_TRUE(window_->activate());
    registry_ = std::make_shared<scripting::ScriptCallbacks>();
    scripting::api::install_mouse(ctx_.get(), token_, "script:x11-mouse-test#1", registry_);
  }
  void TearDown() override {
    registry_.reset();
    window_.reset();
    if (display_) XCloseDisplay(display_);
  }
  std::string js(const std::string& source) { return eval(ctx_.get(), source); }

  // The window's top-left corner on the root window.
  std::pair<int, int> window_origin() {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, window_->id(), DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }
  int count(const std::string& line) {
    const auto lines = window_->lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
  }

  platform::x11::Started started_;
  Display* display_ = nullptr;
  std::unique_ptr<TestWindow> window_;
  runtime::CancellationToken token_;
  scripting::js::Context ctx_;
  scripting::ScriptCallbacksPtr registry_;
};

TEST_F(X11MouseTest, MovesClicksAndWheelTurnsReachTheWindowWhereTheCursorIs) {
  const auto [wx, wy] = window_origin();
  const int x = wx + 50, y = wy + 40;
  js(fmt::format("Mouse.Move({}, {}); Mouse.Click()", x, y));
  ASSERT_TRUE(window_->wait_for(fmt::format("at {} {}", x, y)));
  EXPECT_EQ(count("button 1"), 1);
  EXPECT_EQ(js("const p = Mouse.GetPos(); p.x + ',' + p.y"), fmt::format("{},{}", x, y));

  js("Mouse.Click('right'); Mouse.Scroll(2); Mouse.Scroll(-1); Mouse.Down('x1'); Mouse.Up('x1')");
  ASSERT_TRUE(window_->wait_for("button 8"));
  EXPECT_EQ(count("button 3"), 1);
  EXPECT_EQ(count("button 4"), 2);  // two lines up: two steps of the wheel
  EXPECT_EQ(count("button 5"), 1);

  // A glide and a drag end where they were asked to.
  js(fmt::format("Mouse.Move({}, {}, true); Mouse.Click('middle')", x + 30, y + 20));
  ASSERT_TRUE(window_->wait_for(fmt::format("at {} {}", x + 30, y + 20)));
  js(fmt::format("Mouse.Drag({}, {}, {}, {})", x + 10, y + 10, x + 90, y + 60));
  ASSERT_TRUE(window_->wait_for(fmt::format("at {} {}", x + 10, y + 10)));
  EXPECT_EQ(js("const q = Mouse.GetPos(); q.x + ',' + q.y"), fmt::format("{},{}", x + 90, y + 60));
}

// Two monitors side by side, the primary one on the right: screen coordinates start at the
// primary monitor's corner, so the left monitor's pixels are negative.
TEST_F(X11MouseTest, ThePrimaryMonitorsCornerIsTheOrigin) {
  ::Window root = DefaultRootWindow(display_);
  int major = 0, minor = 0;
  if (!XRRQueryVersion(display_, &major, &minor) || major * 100 + minor < 105)
    GTEST_SKIP() << "the server has no RandR monitors";
  XWindowAttributes root_attributes{};
  XGetWindowAttributes(display_, root, &root_attributes);
  const int half = root_attributes.width / 2, height = root_attributes.height;
  auto define = [&](const char* name, int x, bool primary) {
    XRRMonitorInfo* m = XRRAllocateMonitor(display_, 0);
    m->name = XInternAtom(display_, name, False);
    m->primary = primary;
    m->x = x;
    m->y = 0;
    m->width = half;
    m->height = height;
    m->mwidth = 100;
    m->mheight = 100;
    XRRSetMonitor(display_, root, m);
    XRRFreeMonitors(m);
  };
  define("QV-LEFT", 0, false);
  define("QV-RIGHT", half, true);
  XSync(display_, False);
  int count = 0;
  XRRMonitorInfo* now = XRRGetMonitors(display_, root, True, &count);
  bool primary_right = false;
  for (int i = 0; i < count; ++i) primary_right = primary_right || (now[i].primary && now[i].x == half);
  XRRFreeMonitors(now);
  struct Restore {
    Display* d;
    ::Window root;
    ~Restore() {
      XRRDeleteMonitor(d, root, XInternAtom(d, "QV-LEFT", False));
      XRRDeleteMonitor(d, root, XInternAtom(d, "QV-RIGHT", False));
      XSync(d, False);
    }
  } restore{display_, root};
  if (!primary_right) GTEST_SKIP() << "the server does not take a primary monitor of ours";

  const platform::ScreenBounds bounds = platform::screen().virtual_screen();
  EXPECT_EQ(bounds.x, -half);
  EXPECT_EQ(bounds.y, 0);
  EXPECT_EQ(bounds.width, 2 * half);
  EXPECT_EQ(bounds.height, height);

  const auto [wx, wy] = window_origin();
  const int rx = wx + 20, ry = wy + 30;  // where the window is, on the root
  js(fmt::format("Mouse.Move({}, {}); Mouse.Click()", rx - half, ry));
  ASSERT_TRUE(window_->wait_for(fmt::format("at {} {}", rx, ry)));
  EXPECT_EQ(js("const p = Mouse.GetPos(); p.x + ',' + p.y"), fmt::format("{},{}", rx - half, ry));
}

}  // namespace
}  // namespace vornic
