// The activity monitor's shape, pictures, place and mouse, offscreen.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/desktop.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "qt_fixture.h"
#include "ui_pm/activity_monitor.h"

namespace {

class monitor_test : public test::qt_test {
 protected:
  // The monitor counts its place up from the bottom edge while Qt counts down from the top, so
  // expected positions depend on the height of the screen in use.
  static int screen_height() { return QGuiApplication::primaryScreen()->geometry().height(); }
};

// An image drawn from text rows, top row first: '.' is the lower-left
// pixel's colour in the pictures below, other letters other colours.
QImage from_rows(const std::vector<const char*>& rows) {
  // The width comes from the first row, so all rows must be equally long.
  const int h = static_cast<int>(rows.size()), w = static_cast<int>(std::strlen(rows[0]));
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const char c = rows[y][x];
      image.setPixel(x, y, c == '.' ? 0xff000000u : c == 'a' ? 0xffff0000u : 0xff00ff00u);
    }
  return image;
}

// The slow and plain way to the same answer as shape_of: one rectangle for each visible pixel.
// QRegion merges them as they are added, so a comparison with a region built in larger pieces
// depends on the area covered. The hidden colour is compared with its alpha, as pixel() returns
// it.
QRegion from_pixels(const QImage& image, QRgb hidden) {
  QRegion region;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != hidden) region += QRect(x, y, 1, 1);
  return region;
}

TEST_F(monitor_test, shape_is_every_pixel_unlike_the_lower_left_one) {
  struct {
    const char* name;
    std::vector<const char*> rows;
  } cases[] = {
      {"uniform", {"....", "....", "...."}},
      {"inner figure", {".....", ".ab..", ".bba.", "....."}},
      {"top row only", {"a.a.", "....", "...."}},
      // The corner colour appears nowhere else: all but the corner shows.
      {"full but the corner", {"abab", "baba", ".bab"}},
      // Lower-left is 'a' here: the '.' pixels are visible, 'a' ones not.
      {"other corner colour", {"a.a", ".aa", "a.a"}},
  };
  for (const auto& c : cases) {
    const QImage image = from_rows(c.rows);
    const QRegion want = from_pixels(image, image.pixel(0, image.height() - 1));
    EXPECT_EQ(activity_monitor::shape_of(image), want) << c.name;
  }
  EXPECT_TRUE(activity_monitor::shape_of(from_rows({"...", "..."})).isEmpty());
}

TEST_F(monitor_test, own_pictures_show_their_figure_on_a_hidden_background) {
  // The smallest side a monitor can have, a common one and an odd one. The shape is taken after
  // stretching, so the background has to remain one exact colour at each size.
  for (int size : {10, 32, 57}) {
    for (int i = 0; i < 4; ++i) {
      const QImage image = activity_monitor::stretched(activity_monitor::picture_image(i), size);
      ASSERT_EQ(image.size(), QSize(size, size));
      const QRegion shape = activity_monitor::shape_of(image);
      EXPECT_EQ(shape, from_pixels(image, image.pixel(0, size - 1))) << i << " at " << size;
      // A figure, not a square and not nothing: the corners are background.
      EXPECT_FALSE(shape.isEmpty()) << i;
      EXPECT_FALSE(shape.contains(QPoint(0, 0))) << i;
      EXPECT_FALSE(shape.contains(QPoint(size - 1, size - 1))) << i;
      EXPECT_TRUE(shape.contains(QPoint(size / 2, size / 2))) << i;
    }
  }
}

TEST_F(monitor_test, pictures_follow_alert_activation_and_status) {
  activity_monitor monitor(32, 0, 0, 1);
  // Checks the picture together with the visible region, since a change of picture that left the
  // old shape in place would cut the new figure wrongly.
  const auto shows = [&](int picture) {
    EXPECT_EQ(monitor.picture(), picture);
    EXPECT_EQ(monitor.visible_region(), monitor.shape(picture));
  };
  shows(1);
  monitor.alert();
  shows(3);
  monitor.alert();
  shows(3);
  monitor.activate();
  shows(1);
  // A status that arrives during an alert shows at once and ends the alert, so the activation that
  // follows has nothing to undo and picture 2 stays.
  monitor.alert();
  monitor.status_changed(2);
  shows(2);
  monitor.activate();
  shows(2);
  monitor.status_changed(0);
  shows(0);
  // The four shapes are the pictures' own, made at the monitor's size.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(monitor.shape(i), activity_monitor::shape_of(activity_monitor::stretched(
                                    activity_monitor::picture_image(i), 32)));
  // Guards the checks above: if all shapes were alike, a region kept from another picture would
  // pass unnoticed.
  EXPECT_NE(monitor.shape(0), monitor.shape(3));
}

TEST_F(monitor_test, uniform_picture_leaves_the_monitor_invisible_but_present) {
  QImage blank(8, 8, QImage::Format_RGB32);
  blank.fill(0xff336699u);
  const QImage figure = from_rows({"....", ".aa.", ".ab.", "...."});
  // The uniform picture stands at index 3, the one an alert shows, so its empty shape comes into
  // use at the alert and goes away with the activation.
  activity_monitor monitor({figure, figure, figure, blank}, 16, 0, 0, 0);
  monitor.show();
  EXPECT_FALSE(monitor.visible_region().isEmpty());
  monitor.alert();
  EXPECT_EQ(monitor.picture(), 3);
  EXPECT_TRUE(monitor.visible_region().isEmpty());
  EXPECT_TRUE(monitor.isVisible());
  monitor.activate();
  // The figure covers pixels 1 and 2 of 4 in both directions. Stretched from 4 to 16 each pixel
  // becomes 4 wide, so it starts at 4 and is 8 wide.
  EXPECT_EQ(monitor.visible_region(), QRegion(4, 4, 8, 8));
}

TEST_F(monitor_test, is_a_frameless_top_most_square_of_at_least_ten_pixels) {
  for (auto [asked, side] : {std::pair{5, 10}, {10, 10}, {-3, 10}, {48, 48}}) {
    activity_monitor monitor(asked, 0, 0, 0);
    EXPECT_EQ(monitor.side(), side) << asked;
    EXPECT_EQ(monitor.size(), QSize(side, side)) << asked;
    // Says that the shape lies wholly within the window's own square.
    EXPECT_EQ(monitor.shape(0).intersected(monitor.rect()), monitor.shape(0)) << asked;
    const auto flags = monitor.windowFlags();
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    // The type has to be compared under the mask, because Qt::Tool shares bits with other window
    // types and a plain bit test would also accept a popup.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  }
}

TEST_F(monitor_test, place_is_bottom_up_on_the_desktop) {
  // The distance is measured between the bottom edges, so the side has to come off as well: 768 -
  // 0 - 32 = 736. The way back is the same sum, 768 - 700 - 10 = 58.
  EXPECT_EQ(activity_monitor::top_from_bottom_up(0, 32, 768), 736);
  EXPECT_EQ(activity_monitor::top_from_bottom_up(736, 32, 768), 0);
  EXPECT_EQ(activity_monitor::bottom_up_from_top(700, 10, 768), 58);
  // Each function undoes the other, also for -20, which puts the window partly below the desktop:
  // its top is then 1080 + 20 - 24 = 1076.
  for (int y : {-20, 0, 37, 758})
    EXPECT_EQ(activity_monitor::bottom_up_from_top(
                  activity_monitor::top_from_bottom_up(y, 24, 1080), 24, 1080),
              y);

  const int h = screen_height();
  activity_monitor monitor(20, 30, 40, 0);
  EXPECT_EQ(monitor.pos(), QPoint(30, h - 40 - 20));
  EXPECT_EQ(monitor.bottom_up_pos(), QPoint(30, 40));
  activity_monitor at_origin(32, 0, 0, 0);
  EXPECT_EQ(at_origin.geometry(), QRect(0, h - 32, 32, 32));
}

TEST_F(monitor_test, drag_moves_and_reports_the_new_place_bottom_up) {
  const int h = screen_height();
  activity_monitor monitor(20, 100, 200, 0);
  monitor.show();
  std::vector<QPoint> reported;
  QObject::connect(&monitor, &activity_monitor::moved,
                   [&](int x, int y) { reported.emplace_back(x, y); });
  const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
    // Worked out anew for each event, because the window moves under the pointer during the drag.
    // A move names no button as its cause and carries the held ones separately; a release names
    // the left button but no longer holds it.
    const QPointF local = global - monitor.pos();
    QMouseEvent event(type, local, local, global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(&monitor, &event);
  };
  const QPoint grab = monitor.pos() + QPoint(5, 7);
  send(QEvent::MouseButtonPress, grab, Qt::LeftButton);
  send(QEvent::MouseMove, grab + QPoint(10, 0), Qt::LeftButton);
  send(QEvent::MouseMove, grab + QPoint(25, -30), Qt::LeftButton);
  EXPECT_TRUE(reported.empty());  // stored once, at the drop
  send(QEvent::MouseButtonRelease, grab + QPoint(25, -30), Qt::NoButton);
  ASSERT_EQ(reported.size(), 1u);
  // The moves are measured from the grab point and do not add up: 100 + 25 = 125. Going up by 30
  // on the screen raises the bottom-up place from 200 to 230.
  EXPECT_EQ(reported[0], QPoint(125, 230));
  EXPECT_EQ(monitor.pos(), QPoint(125, h - 230 - 20));

  // A click that does not move stores nothing.
  const QPoint at = monitor.pos() + QPoint(3, 3);
  send(QEvent::MouseButtonPress, at, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, at, Qt::NoButton);
  EXPECT_EQ(reported.size(), 1u);
  // Moving the pointer with no button held does not drag.
  send(QEvent::MouseMove, at + QPoint(40, 40), Qt::NoButton);
  EXPECT_EQ(monitor.pos(), QPoint(125, h - 230 - 20));
}

TEST_F(monitor_test, double_click_restores_and_context_menu_is_asked_for) {
  activity_monitor monitor(32, 50, 60, 0);
  monitor.show();
  int restores = 0;
  std::vector<QPoint> menus;
  QObject::connect(&monitor, &activity_monitor::restore_main, [&] { ++restores; });
  QObject::connect(&monitor, &activity_monitor::context_menu,
                   [&](QPoint p) { menus.push_back(p); });
  const QPointF local(16, 16);
  const QPointF global = local + QPointF(monitor.pos());
  QMouseEvent dbl(QEvent::MouseButtonDblClick, local, local, global, Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(&monitor, &dbl);
  EXPECT_EQ(restores, 1);
  // The same double click with the right button must leave the count at 1.
  QMouseEvent right_dbl(QEvent::MouseButtonDblClick, local, local, global, Qt::RightButton,
                        Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&monitor, &right_dbl);
  EXPECT_EQ(restores, 1);
  // Carries both positions, so the check below shows that the signal passes on the global one,
  // where a menu has to open.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, local.toPoint(), global.toPoint());
  QApplication::sendEvent(&monitor, &menu);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0], global.toPoint());
}

// Keeps each box as "caption: text" and answers OK at once, so no dialog waits for a user.
struct recorded_boxes : core::reporter {
  int message_box(const std::string& text, const std::string& caption, core::box_buttons,
                  core::box_icon) override {
    boxes.push_back(caption + ": " + text);
    return core::BOX_OK;
  }
  std::vector<std::string> boxes;
};

// The program's own pictures make a monitor as the record places it; one
// picture missing makes none, after its box.
TEST_F(monitor_test, opens_from_the_settings_or_reports_missing_pictures) {
  core::global_var g;
  g.monitorSize = 20;
  g.monitorX = 5;
  g.monitorY = 6;
  g.Status = core::STATUS_AWAY;
  recorded_boxes r;
  auto m = activity_monitor::open(g, r);
  ASSERT_TRUE(m);
  EXPECT_TRUE(r.boxes.empty());
  EXPECT_TRUE(m->isVisible());
  EXPECT_EQ(m->side(), 20);
  EXPECT_EQ(m->bottom_up_pos(), QPoint(5, 6));
  EXPECT_EQ(m->picture(), activity_monitor::away);

  // Starts from the complete set and empties one picture, so that single gap has to be enough for
  // open to give up. The list below holds exactly one box, as the successful call before added
  // none.
  std::array<QImage, 4> pictures;
  for (int i = 0; i < 4; ++i) pictures[i] = activity_monitor::picture_image(i);
  pictures[3] = QImage();
  EXPECT_EQ(activity_monitor::open(g, r, &pictures), nullptr);
  EXPECT_EQ(r.boxes, std::vector<std::string>{"Error: Monitor: could not create bitmaps"});
}

}  // namespace
