// Mervok.exe [-f PATH]
#include <windows.h>

#include "app/program.h"
#include "ui_win32/main_window.h"
#include "ui_win32/win32_desktop.h"

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  win32_desktop desk;
  app::program prog(desk);
  prog.parse_command_line(__argc, __argv);

  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  // The loader has shown why.
  if (!prog.load(desktop.bottom)) return 0;

  main_window w;
  if (!open_main_window(w, inst, desk, prog)) return 0;
  const int rc = run_event_loop(w);
  prog.close_network();
  return rc;
}
