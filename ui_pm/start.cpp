#include "ui_pm/start.h"

#include <QGuiApplication>
#include <QScreen>

#include <vector>

#include "core/ids.h"
#include "desktop/panel_layout.h"
#include "desktop/window_fit.h"
#include "ui_pm/activity_monitor.h"

void place_on_screens(core::global_var& g, const config::settings_file& file) {
  const std::vector<core::rect> areas = activity_monitor::screen_areas();
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (areas.empty() || !primary) return;
  // The record keeps y as the file has it, from the desktop bottom up.
  const int bottom = primary->geometry().y() + primary->geometry().height();
  const desk::extent min{desk::PM_MIN_SIZE.width, desk::PM_MIN_SIZE.height};
  core::rect w;
  if (file.saved_position()) {
    w = desk::fit_window(
        desk::rect_at(g.x, static_cast<long long>(bottom) - g.y - g.cy, g.cx, g.cy), min, areas);
  } else {
    // Qt's pixels are already scaled when it scales the screen; then the
    // logical DPI is the base one.
    const int dpi = qRound(primary->logicalDotsPerInch());
    desk::extent size{g.cx, g.cy};
    if (!file.saved_size()) size = {desk::scaled_to_dpi(g.cx, dpi), desk::scaled_to_dpi(g.cy, dpi)};
    w = desk::centred(size, min, areas.front());
  }
  g.x = w.left;
  g.cx = w.right - w.left;
  g.cy = w.bottom - w.top;
  g.y = bottom - w.bottom;

  const int side = desk::fit_monitor_side(g.monitorSize);
  core::rect m;
  if (file.saved_monitor_place()) {
    m = desk::fit_window(
        desk::rect_at(g.monitorX, static_cast<long long>(bottom) - g.monitorY - side, side, side),
        {side, side}, areas);
  } else {
    m = desk::monitor_beside(w, side, desk::work_area_for(w, areas));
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
