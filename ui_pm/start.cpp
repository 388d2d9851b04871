#include "ui_pm/start.h"

#include <QGuiApplication>
#include <QScreen>

#include <vector>

#include "app/panel_layout.h"
#include "app/window_fit.h"
#include "core/ids.h"
#include "ui_pm/activity_monitor.h"

void place_on_screens(core::global_var& g, const config::settings_file& file) {
  const std::vector<core::rect> areas = activity_monitor::screen_areas();
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (areas.empty() || !primary) return;
  // The record keeps y as the file has it, from the desktop bottom up.
  const int bottom = primary->geometry().y() + primary->geometry().height();
  const app::extent min{app::PM_MIN_SIZE.width, app::PM_MIN_SIZE.height};
  core::rect w;
  if (file.saved_position()) {
    w = app::fit_window(app::rect_at(g.x, static_cast<long long>(bottom) - g.y - g.cy, g.cx, g.cy),
                        min, areas);
  } else {
    // Qt's pixels are already scaled when it scales the screen; then the
    // logical DPI is the base one.
    const int dpi = qRound(primary->logicalDotsPerInch());
    app::extent size{g.cx, g.cy};
    if (!file.saved_size()) size = {app::scaled_to_dpi(g.cx, dpi), app::scaled_to_dpi(g.cy, dpi)};
    w = app::centred(size, min, areas.front());
  }
  g.x = w.left;
  g.cx = w.right - w.left;
  g.cy = w.bottom - w.top;
  g.y = bottom - w.bottom;

  const int side = app::fit_monitor_side(g.monitorSize);
  core::rect m;
  if (file.saved_monitor_place()) {
    m = app::fit_window(
        app::rect_at(g.monitorX, static_cast<long long>(bottom) - g.monitorY - side, side, side),
        {side, side}, areas);
  } else {
    m = app::monitor_beside(w, side, app::work_area_for(w, areas));
  }
  g.monitorSize = side;
  g.monitorX = m.left;
  g.monitorY = bottom - m.bottom;
}

std::unique_ptr<main_window> open_main_window(qt_desktop& desk, app::program& prog) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  if (!prog.load(screen.y() + screen.height())) return nullptr;
  place_on_screens(prog.settings(), prog.file());
  auto w = std::make_unique<main_window>(prog, desk);
  desk.attach(w.get());
  // Shown normal and active; the saved state comes after the first apply.
  w->show();
  w->activateWindow();
  // The window's first message brings up everything below it, the network too.
  desk.post(WM_APPLYSETTINGS, 0, 0);
  return w;
}
