// Mervok.exe [-f PATH]
#include <windows.h>

#include <vector>

#include "app/program.h"
#include "core/translate.h"
#include "desktop/panel_layout.h"
#include "desktop/window_fit.h"
#include "platform/platform.h"
#include "ui_win32/main_window.h"
#include "ui_win32/win32_desktop.h"

namespace {

core::rect from_rect(const RECT& r) { return core::rect{r.left, r.top, r.right, r.bottom}; }

BOOL CALLBACK add_work_area(HMONITOR m, HDC, LPRECT, LPARAM lp) {
  auto* areas = reinterpret_cast<std::vector<core::rect>*>(lp);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!GetMonitorInfoW(m, &mi)) return TRUE;
  // The primary screen first: a first start goes there.
  if (mi.dwFlags & MONITORINFOF_PRIMARY) areas->insert(areas->begin(), from_rect(mi.rcWork));
  else areas->push_back(from_rect(mi.rcWork));
  return TRUE;
}

// The screens less their taskbars, primary first.
std::vector<core::rect> work_areas() {
  std::vector<core::rect> areas;
  EnumDisplayMonitors(nullptr, nullptr, add_work_area, reinterpret_cast<LPARAM>(&areas));
  if (areas.empty()) {
    RECT r{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) areas.push_back(from_rect(r));
  }
  return areas;
}

int system_dpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi;
}

// The record's place mended to what the window will show: a saved place
// kept on a screen within sane sizes; without one, the default size at the
// screen's DPI (the program is DPI aware, so it gets device pixels) in the
// middle of the primary work area.
void place_on_screens(core::global_var& g, const config::settings_file& file) {
  const std::vector<core::rect> areas = work_areas();
  if (areas.empty()) return;
  const desk::extent min{desk::WIN32_MIN_SIZE.width, desk::WIN32_MIN_SIZE.height};
  core::rect w;
  if (file.saved_position()) {
    w = desk::fit_window(desk::rect_at(g.x, g.y, g.cx, g.cy), min, areas);
  } else {
    desk::extent size{g.cx, g.cy};
    if (!file.saved_size()) {
      const int dpi = system_dpi();
      size = {desk::scaled_to_dpi(g.cx, dpi), desk::scaled_to_dpi(g.cy, dpi)};
    }
    w = desk::centred(size, min, areas.front());
  }
  g.x = w.left;
  g.y = w.top;
  g.cx = w.right - w.left;
  g.cy = w.bottom - w.top;
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  // Before the first text: the user's language.
  core::set_language(plat::user_language());
  win32_desktop desk;
  app::program prog(desk);
  prog.parse_command_line(__argc, __argv);

  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  // The loader has shown why.
  if (!prog.load(desktop.bottom)) return 0;
  place_on_screens(prog.settings(), prog.file());

  main_window w;
  if (!open_main_window(w, inst, desk, prog)) return 0;
  const int rc = run_event_loop(w);
  prog.close_network();
  return rc;
}
