// The activity monitor: a small shaped picture on top of every window that
// shows the own status, or a new message while the main window is away.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRegion>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "core/desktop.h"

namespace core {
class reporter;
struct global_var;
}  // namespace core

class activity_monitor : public QWidget {
  Q_OBJECT

 public:
  enum picture_index { online = 0, away = 1, dnd = 2, new_message = 3 };
  static constexpr int min_size = 10;

  // SIZE is the side in pixels (raised to min_size), X and Y_BOTTOM_UP the
  // lower-left corner on the desktop counted from its lower-left; STATUS
  // (0..2) picks the first picture.
  activity_monitor(int size, int x, int y_bottom_up, short status, QWidget* parent = nullptr);
  // The same with other pictures in place of the program's own (index 0..3).
  activity_monitor(const std::array<QImage, 4>& pictures, int size, int x, int y_bottom_up,
                   short status, QWidget* parent = nullptr);

  // The monitor the settings ask for, shown, at its size kept a small picture
  // and wholly on a screen; or none after its failure's
  // box: text 14 for a picture that cannot be made, 12 for a window the
  // window system does not give. PICTURES stand in for the program's own
  // when given. The shape is a mask on that one window and cannot fail.
  static std::unique_ptr<activity_monitor> open(const core::global_var& g, core::reporter& r,
                                                const std::array<QImage, 4>* pictures = nullptr);

  int picture() const { return picture_; }
  int side() const { return size_; }
  // The lower-left corner in the desktop's bottom-up coordinates.
  QPoint bottom_up_pos() const;
  // What of the window can be seen: its mask within its own square.
  QRegion visible_region() const;
  // The shape of picture I at the monitor's size, window coordinates.
  const QRegion& shape(int i) const { return shapes_[i]; }

  // Shape of IMAGE: every pixel whose colour differs from the lower-left one.
  static QRegion shape_of(const QImage& image);
  // The program's picture I (0..3).
  static QImage picture_image(int i);
  // IMAGE stretched to SIZE x SIZE.
  static QImage stretched(const QImage& image, int size);
  // Bottom-up desktop place of a SIZE high window <-> Qt's top-down one, on
  // a desktop SCREEN_HEIGHT pixels high.
  // The work areas of the screens there are, the primary one first, in Qt's
  // top-down desktop coordinates.
  static std::vector<core::rect> screen_areas();
  static int top_from_bottom_up(int y_bottom_up, int size, int screen_height);
  static int bottom_up_from_top(int top, int size, int screen_height);

 public slots:
  // A message was shown while the main window was not active.
  void alert();
  // The main window became active: back to the status picture.
  void activate();
  // Status changed to STATUS (0..2).
  void status_changed(short status);

 signals:
  // The user dropped the monitor at a new place (bottom-up desktop coordinates).
  void moved(int x, int y_bottom_up);
  // Double click: bring the main window up.
  void restore_main();
  // The popup menu is wanted at GLOBAL.
  void context_menu(QPoint global);

 protected:
  // WM_MONITORALERT, WM_MONITORACTIVATE and WM_MONITORSTATUS (wparam: the
  // status) arrive as events posted by the main window.
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void show_picture(int i);
  static int screen_height();

  int size_;
  short status_;
  int picture_ = online;
  std::array<QPixmap, 4> pixmaps_;
  std::array<QRegion, 4> shapes_;
  bool dragging_ = false;
  QPoint grab_;       // pointer position within the window when the drag began
  QPoint drag_from_;  // window position then
};
