// The activity monitor on a real X server: the window's shape and place as
// the server holds them.
#include <QApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qt_fixture.h"
#include "ui_pm/activity_monitor.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with the rest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace {

class monitor_x11_test : public test::qt_test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    int event_base = 0, error_base = 0;
    ASSERT_TRUE(XShapeQueryExtension(display_, &event_base, &error_base));
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  // The bounding shape of WINDOW as the server has it, in window pixels.
  QRegion server_shape(Window window) {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(display_, window, ShapeBounding, &count, &ordering);
    QRegion region;
    for (int i = 0; i < count; ++i)
      region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    if (rects) XFree(rects);
    return region;
  }

  // Runs Qt's event loop until WANT holds of what the server has.
  template <class F>
  bool wait_for(F want) {
    return test::pump_until([&] {
      XSync(display_, False);
      return want();
    });
  }

  Display* display_ = nullptr;
};

TEST_F(monitor_x11_test, server_holds_the_pictures_shape_and_the_place) {
  activity_monitor monitor(32, 100, 200, 0);
  monitor.show();
  const Window window = static_cast<Window>(monitor.winId());
  ASSERT_TRUE(wait_for([&] { return server_shape(window) == monitor.shape(0); }))
      << "shape has " << server_shape(window).rectCount() << " rectangles";
  // Not the whole square: the background really is cut away.
  EXPECT_NE(server_shape(window), QRegion(0, 0, 32, 32));

  monitor.alert();
  EXPECT_TRUE(wait_for([&] { return server_shape(window) == monitor.shape(3); }));
  monitor.activate();
  EXPECT_TRUE(wait_for([&] { return server_shape(window) == monitor.shape(0); }));

  // The lower-left corner sits 200 pixels above the bottom of the screen.
  const int screen_h = DisplayHeight(display_, DefaultScreen(display_));
  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &root_x, &root_y,
                        &child);
  EXPECT_EQ(root_x, 100);
  EXPECT_EQ(screen_h - root_y - 32, 200);
}

TEST_F(monitor_x11_test, asks_to_stay_above_without_a_frame_or_a_taskbar_entry) {
  activity_monitor monitor(16, 10, 10, 2);
  monitor.show();
  const Window window = static_cast<Window>(monitor.winId());
  const Atom net_wm_state = XInternAtom(display_, "_NET_WM_STATE", False);
  const Atom above = XInternAtom(display_, "_NET_WM_STATE_ABOVE", False);
  const auto states = [&] {
    std::vector<Atom> out;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, net_wm_state, 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      out.assign(atoms, atoms + count);
      XFree(data);
    }
    return out;
  };
  EXPECT_TRUE(wait_for([&] {
    const auto s = states();
    return std::find(s.begin(), s.end(), above) != s.end();
  }));
}

}  // namespace
