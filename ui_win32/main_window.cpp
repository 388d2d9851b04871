#include "ui_win32/main_window.h"

#include "core/ids.h"

static_assert(WM_USER_BASE == WM_USER, "internal messages must follow WM_USER");

LRESULT CALLBACK MervokWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* created = reinterpret_cast<CREATESTRUCTA*>(lparam);
    auto* state = static_cast<main_window*>(created->lpCreateParams);
    state->hwnd = hwnd;
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  auto* w = reinterpret_cast<main_window*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!w) return DefWindowProcA(hwnd, msg, wparam, lparam);

  switch (msg) {
    case WM_COMMAND:
      w->prog->command(LOWORD(wparam));
      return 0;
    case WM_CLOSE:
      // Granted: the settings are saved; the destruction shuts down.
      if (w->prog->close_requested()) DestroyWindow(hwnd);
      return 0;
    case WM_USERID:
    case WM_USERMSG:
    case WM_USERTOMSG:
    case WM_HISTORY:
      w->prog->handle_posted(msg, wparam, lparam);
      return 0;
    case WM_TIMER:
      w->prog->on_timer(static_cast<int>(wparam));
      return 0;
    case WM_QUERYENDSESSION:
      // Logoff and shutdown are always granted and save nothing.
      return TRUE;
    case WM_DESTROY:
      w->prog->shut_down();
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}
