#include "ui_pm/qt_desktop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include "ui_pm/posted_event.h"

namespace {

core::rect from_rect(const QRect& r) {
  return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

}  // namespace

bool qt_desktop::post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
  if (!main_ || !posted_event::reserve()) return false;
  QCoreApplication::postEvent(main_, new posted_event(msg, wparam, lparam));
  return true;
}

int qt_desktop::message_box(const std::string& text, const std::string& caption,
                            core::box_buttons buttons, core::box_icon icon) {
  QMessageBox::Icon qicon = QMessageBox::Critical;
  switch (icon) {
    case core::box_icon::error: qicon = QMessageBox::Critical; break;
    case core::box_icon::question: qicon = QMessageBox::Question; break;
    case core::box_icon::information: qicon = QMessageBox::Information; break;
  }
  const bool yes_no = buttons == core::box_buttons::yes_no;
  // The texts break lines the Windows way.
  QString body = QString::fromStdString(text);
  body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QMessageBox box(qicon, QString::fromStdString(caption), body,
                  yes_no ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  const int pressed = box.exec();
  if (!yes_no) return core::BOX_OK;
  return pressed == QMessageBox::Yes ? core::BOX_YES : core::BOX_NO;
}

core::window_state qt_desktop::state() const {
  if (main_->isMinimized()) return core::window_state::minimised;
  if (main_->isMaximized()) return core::window_state::maximised;
  return core::window_state::normal;
}

// The client area, not the frame: Qt can only size a window's client area,
// and the frame is known only once the window manager has framed the window,
// so this is the measure that comes back unchanged at the next start.
core::rect qt_desktop::window_rect() const { return from_rect(main_->geometry()); }

core::rect qt_desktop::desktop_rect() const {
  return from_rect(QGuiApplication::primaryScreen()->geometry());
}
