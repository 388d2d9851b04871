#include "ui_pm/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimerEvent>

#include "core/global_var.h"
#include "ui_pm/posted_event.h"

main_window::main_window(app::program& prog) : prog_(prog) {
  const core::global_var& g = prog_.settings();
  // Stands for the window class of the other builds.
  setObjectName(QString::fromStdString(g.clientVersion));
  // The record keeps y as the file has it: from the desktop bottom up to the
  // window's bottom edge.
  const QRect desk = QGuiApplication::primaryScreen()->geometry();
  const int bottom = desk.y() + desk.height();
  setGeometry(g.x, bottom - g.y - g.cy, g.cx, g.cy);
}

void main_window::show_in_saved_state() {
  switch (prog_.settings().runApp) {
    case core::SHOW_MINIMIZED: showMinimized(); break;
    case core::SHOW_MAXIMIZED: showMaximized(); break;
    default: show(); break;
  }
}

void main_window::command(int id) { prog_.command(id); }

void main_window::timer_start(int id, unsigned period_ms) {
  timer_stop(id);
  timers_[id] = startTimer(static_cast<int>(period_ms));
}

void main_window::timer_stop(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  killTimer(it->second);
  timers_.erase(it);
}

void main_window::timerEvent(QTimerEvent* e) {
  for (const auto& [id, qt_id] : timers_)
    if (qt_id == e->timerId()) {
      prog_.on_timer(id);
      return;
    }
  QMainWindow::timerEvent(e);
}

bool main_window::event(QEvent* e) {
  if (e->type() == posted_event::kind) {
    const auto* m = static_cast<posted_event*>(e);
    m->taken = true;
    if (!prog_.handle_posted(m->msg, m->wparam, m->lparam))
      app::program::discard_posted(m->msg, m->wparam, m->lparam);
    return true;
  }
  return QMainWindow::event(e);
}

void main_window::closeEvent(QCloseEvent* e) {
  if (!prog_.close_requested()) {
    e->ignore();
    return;
  }
  prog_.shut_down();
  e->accept();
  emit ended();
}
