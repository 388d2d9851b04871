#include "ui_pm/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include "config/settings.h"
#include "core/global_var.h"
#include "core/runtime.h"
#include "core/texts.h"
#include "ui_pm/posted_event.h"

main_window::main_window() {
  const core::global_var& g = core::settings;
  // Stands for the window class of the other builds.
  setObjectName(QString::fromStdString(g.clientVersion));
  // The record keeps y as the file has it: from the desktop bottom up to the
  // window's bottom edge.
  const QRect desk = QGuiApplication::primaryScreen()->geometry();
  const int bottom = desk.y() + desk.height();
  setGeometry(g.x, bottom - g.y - g.cy, g.cx, g.cy);
}

void main_window::show_in_saved_state() {
  switch (core::settings.runApp) {
    case core::SHOW_MINIMIZED: showMinimized(); break;
    case core::SHOW_MAXIMIZED: showMaximized(); break;
    default: show(); break;
  }
}

bool main_window::event(QEvent* e) {
  if (e->type() == posted_event::kind) {
    const auto* m = static_cast<posted_event*>(e);
    m->taken = true;
    on_message(m->msg, m->wparam, m->lparam);
    return true;
  }
  return QMainWindow::event(e);
}

void main_window::on_message(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
  switch (msg) {
    default:
      if (!core::handle_posted(core::settings, msg, wparam, lparam))
        core::discard_posted(msg, wparam, lparam);
      break;
  }
}

// The quit rules.
void main_window::closeEvent(QCloseEvent* e) {
  core::global_var& g = core::settings;
  if (g.Everlasting ||
      (g.ConfirmQuit && core::caption_box(core::text_of(74), "Confirm", core::box_buttons::yes_no,
                                          core::box_icon::question) != core::BOX_YES)) {
    e->ignore();
    return;
  }
  core::desktop& d = core::ui();
  const config::window_place place{d.state(), d.window_rect(), d.desktop_rect()};
  config::save_settings(g, &place);
  core::shut_down(g);
  e->accept();
  emit ended();
}
