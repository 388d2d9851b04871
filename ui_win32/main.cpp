// Mervok.exe [-f PATH]
#include <windows.h>

#include <cstdlib>

#include "app/program.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "core/texts.h"
#include "ui_win32/main_window.h"
#include "ui_win32/win32_desktop.h"

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  win32_desktop desk;
  app::program prog(desk);
  prog.parse_command_line(__argc, __argv);

  core::global_var& g = prog.settings();
  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  // The loader has shown why.
  if (!prog.load(desktop.bottom)) return 0;

  // A failed registration shows as the failure to create the window.
  WNDCLASSA wc{};
  wc.lpfnWndProc = MervokWindowProc;
  wc.hInstance = inst;
  wc.hIcon = LoadIconA(inst, MAKEINTRESOURCEA(IDI_ONLINE));
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // Until the panel fills the client area, the window paints it itself.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = g.clientVersion.c_str();
  RegisterClassA(&wc);

  main_window w{nullptr, &prog};
  HWND hwnd = CreateWindowExA(0, g.clientVersion.c_str(), "", WS_OVERLAPPEDWINDOW, g.x, g.y, g.cx,
                              g.cy, nullptr, nullptr, inst, &w);
  if (!hwnd) {
    core::report_text(desk, core::TEXT_MAIN_WINDOW);
    return 0;
  }
  desk.attach(hwnd);
  ShowWindow(hwnd, g.runApp);

  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  prog.close_network();
  return static_cast<int>(msg.wParam);
}
