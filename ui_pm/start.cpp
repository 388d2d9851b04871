#include "ui_pm/start.h"

#include <QGuiApplication>
#include <QScreen>

#include "core/ids.h"

std::unique_ptr<main_window> open_main_window(qt_desktop& desk, app::program& prog) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  if (!prog.load(screen.y() + screen.height())) return nullptr;
  auto w = std::make_unique<main_window>(prog, desk);
  desk.attach(w.get());
  // Shown normal and active; the saved state comes after the first apply.
  w->show();
  w->activateWindow();
  // The window's first message brings up everything below it, the network too.
  desk.post(WM_APPLYSETTINGS, 0, 0);
  return w;
}
