#include "ui_pm/start.h"

#include <QGuiApplication>
#include <QScreen>

std::unique_ptr<main_window> open_main_window(qt_desktop& desk, app::program& prog) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  if (!prog.load(screen.y() + screen.height())) return nullptr;
  auto w = std::make_unique<main_window>(prog);
  desk.attach(w.get());
  w->show_in_saved_state();
  return w;
}
