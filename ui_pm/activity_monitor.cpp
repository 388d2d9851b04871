/*
 * Shows one of four pictures in a frameless window that stays on top and is masked to the
 * picture's outline. The constructor stretches the pictures and works out their shapes once;
 * show_picture then only switches the index and the mask, and paintEvent draws the matching
 * pixmap. Status changes and alerts arrive as posted events, while a left-button drag moves the
 * window and reports its new corner through moved. Heights are counted bottom-up in the settings
 * and in that signal but top-down in Qt, so they are converted on the way in and out.
 */
#include "ui_pm/activity_monitor.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>

#include "core/global_var.h"
#include "core/ids.h"
#include "core/texts.h"
#include "desktop/monitor_shape.h"
#include "desktop/window_fit.h"
#include "ui_pm/posted_event.h"

namespace {

#include "ui_pm/pictures/away.xpm"
#include "ui_pm/pictures/dnd.xpm"
#include "ui_pm/pictures/message.xpm"
#include "ui_pm/pictures/online.xpm"

// The order is that of picture_index, and the first three places are also the status values:
// show_picture(status_) depends on it.
const char* const* const picture_sources[4] = {online_xpm, away_xpm, dnd_xpm, message_xpm};

}  // namespace

activity_monitor::activity_monitor(int size, int x, int y_bottom_up, short status, QWidget* parent)
    : activity_monitor({picture_image(0), picture_image(1), picture_image(2), picture_image(3)},
                       size, x, y_bottom_up, status, parent) {}

activity_monitor::activity_monitor(const std::array<QImage, 4>& pictures, int size, int x,
                                   int y_bottom_up, short status, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                          Qt::WindowDoesNotAcceptFocus),
      size_(std::max(size, min_size)),
      status_(status >= 0 && status <= 2 ? status : short{0}) {
  // Showing it, or a new picture, never takes the focus from the user's window.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Shapes cost a scan of every pixel: made once per picture, never while shown.
  for (int i = 0; i < 4; ++i) {
    // Pixmap and shape come from the same stretched image, so the mask fits the drawn pixels
    // exactly.
    const QImage image = stretched(pictures[i], size_);
    pixmaps_[i] = QPixmap::fromImage(image);
    shapes_[i] = shape_of(image);
  }
  setFixedSize(size_, size_);
  move(x, top_from_bottom_up(y_bottom_up, size_, screen_height()));
  show_picture(status_);
}

// The pictures are checked before a window is made, since the constructor does not check them. On
// either failure the reporter is told and the caller gets null.
std::unique_ptr<activity_monitor> activity_monitor::open(const core::global_var& g,
                                                         core::reporter& r,
                                                         const std::array<QImage, 4>* pictures) {
  std::array<QImage, 4> own;
  if (!pictures) {
    for (int i = 0; i < 4; ++i) own[i] = picture_image(i);
    pictures = &own;
  }
  for (const QImage& p : *pictures)
    if (p.isNull()) {
      core::report_text(r, core::TEXT_MONITOR_BITMAPS);
      return nullptr;
    }
  auto m = std::make_unique<activity_monitor>(*pictures, desk::fit_monitor_side(g.monitorSize),
                                              g.monitorX, g.monitorY, g.Status);
  // Wholly on a screen that exists, wherever the file put it.
  const int side = m->side();
  // The rectangle passed in already has the final side, and only the left and top of the result
  // are used: the window is moved, never resized.
  const core::rect on = desk::fit_window(core::rect{m->x(), m->y(), m->x() + side, m->y() + side},
                                         {side, side}, screen_areas());
  m->move(on.left, on.top);
  // Asking for the id makes Qt create the native window now, so that a missing handle is noticed
  // before show().
  m->winId();
  if (!m->windowHandle()) {
    core::report_text_code(r, core::TEXT_MONITOR_FRAME, 0);
    return nullptr;
  }
  m->show();
  return m;
}

QImage activity_monitor::picture_image(int i) { return QImage(picture_sources[i]); }

QImage activity_monitor::stretched(const QImage& image, int size) {
  // No smoothing: blended edge pixels would become visible pixels of new colours.
  return image.convertToFormat(QImage::Format_RGB32)
      .scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// monitor_shape counts rows from the bottom, so rows are flipped both when a pixel is read and
// when a rectangle is turned back. In a 32-high image, bottom 0 and top 5 become y = 32 - 5 = 27
// with height 5, the lowest five rows.
QRegion activity_monitor::shape_of(const QImage& image) {
  const int w = image.width(), h = image.height();
  const auto rects = desk::monitor_shape(w, h, [&](int x, int y) {
    return static_cast<std::uint32_t>(image.pixel(x, h - 1 - y) & 0xffffffu);
  });
  QRegion region;
  for (const auto& r : rects)
    region += QRect(r.left, h - r.top, r.right - r.left, r.top - r.bottom);
  return region;
}

// On a desktop 1080 high, a 32-pixel window 100 above the bottom has its top at 1080 - 100 - 32 =
// 948; bottom_up_from_top gives 100 back.
int activity_monitor::top_from_bottom_up(int y_bottom_up, int size, int screen_height) {
  return screen_height - y_bottom_up - size;
}

int activity_monitor::bottom_up_from_top(int top, int size, int screen_height) {
  return screen_height - top - size;
}

std::vector<core::rect> activity_monitor::screen_areas() {
  std::vector<core::rect> areas;
  const auto add = [&](const QScreen* s) {
    // Right and bottom are one past the last pixel, hence x + width: QRect::right() would be one
    // less.
    const QRect r = s->availableGeometry();
    areas.push_back(core::rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()});
  };
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) add(primary);
  for (const QScreen* s : QGuiApplication::screens())
    if (s != primary) add(s);
  return areas;
}

int activity_monitor::screen_height() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // The full height, not the work area's, so a panel that appears or goes does not shift stored
  // places. It is 0 without a screen.
  return screen ? screen->geometry().height() : 0;
}

QPoint activity_monitor::bottom_up_pos() const {
  return {x(), bottom_up_from_top(y(), size_, screen_height())};
}

// For an empty shape the mask is one pixel outside the square, and the intersection makes that an
// empty region.
QRegion activity_monitor::visible_region() const { return mask().intersected(rect()); }

// Leaves status_ alone, so activate() can find its way back after an alert.
void activity_monitor::show_picture(int i) {
  picture_ = i;
  if (shapes_[i].isEmpty()) {
    // Qt treats an empty mask as no mask at all, which would show the whole
    // square; a pixel outside the window hides all of it instead.
    setMask(QRegion(size_, size_, 1, 1));
  } else {
    setMask(shapes_[i]);
  }
  update();
}

void activity_monitor::alert() { show_picture(new_message); }

void activity_monitor::activate() { show_picture(status_); }

// A valid status also replaces the new-message picture; one out of range changes nothing.
void activity_monitor::status_changed(short status) {
  if (status < 0 || status > 2) return;
  status_ = status;
  show_picture(status_);
}

bool activity_monitor::event(QEvent* e) {
  if (e->type() != posted_event::kind) return QWidget::event(e);
  const auto* m = static_cast<posted_event*>(e);
  // Set for every posted_event, even one whose message the switch does not know.
  m->taken = true;
  switch (m->msg) {
    case WM_MONITORALERT: alert(); break;
    // Activation carries the status in wparam too, so it ends an alert and refreshes the status in
    // one step.
    case WM_MONITORACTIVATE:
    case WM_MONITORSTATUS: status_changed(static_cast<short>(m->wparam)); break;
    default: break;
  }
  return true;
}

void activity_monitor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, pixmaps_[picture_]);
}

void activity_monitor::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  grab_ = event->position().toPoint();
  drag_from_ = pos();
}

void activity_monitor::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  // Uses the global position, because the position within the window shifts as the window moves.
  // With the pointer at (500, 300) and a grab at (5, 7), the window goes to (495, 293).
  move(event->globalPosition().toPoint() - grab_);
}

void activity_monitor::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  move(event->globalPosition().toPoint() - grab_);
  // A click is no drag: the place is stored only when it changed.
  if (pos() == drag_from_) return;
  const QPoint at = bottom_up_pos();
  emit moved(at.x(), at.y());
}

void activity_monitor::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // The second press of a double click arrives here instead of mousePressEvent. With the drag off,
  // the release that follows neither moves the window nor emits moved.
  dragging_ = false;
  emit restore_main();
}

void activity_monitor::contextMenuEvent(QContextMenuEvent* event) {
  emit context_menu(event->globalPos());
}
