#include "ui_win32/main_window.h"

#include "config/settings.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "core/runtime.h"
#include "core/texts.h"
#include "ui_win32/resource.h"

static_assert(ICO_ONLINE == core::IDI_ONLINE && ICO_AWAY == core::IDI_AWAY &&
                  ICO_DND == core::IDI_DND && ICO_NEW_MESSAGE == core::IDI_NEW_MESSAGE,
              "resource.h and core/ids.h disagree");
static_assert(core::WM_USER_BASE == WM_USER, "internal messages must follow WM_USER");

namespace {

// The quit rules; a granted request saves the settings and destroys the window.
void close_request(main_window& w) {
  core::global_var& g = core::settings;
  if (g.Everlasting) return;
  if (g.ConfirmQuit && core::caption_box(core::text_of(74), "Confirm", core::box_buttons::yes_no,
                                         core::box_icon::question) != core::BOX_YES)
    return;
  core::desktop& d = core::ui();
  const config::window_place place{d.state(), d.window_rect(), d.desktop_rect()};
  config::save_settings(g, &place);
  DestroyWindow(w.hwnd);
}

void on_command(main_window& w, int id) {
  switch (id) {
    case core::CMD_EXIT:
      PostMessageA(w.hwnd, WM_CLOSE, 0, 0);
      break;
  }
}

}  // namespace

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
      on_command(*w, LOWORD(wparam));
      return 0;
    case WM_CLOSE:
      close_request(*w);
      return 0;
    case core::WM_USERID:
    case core::WM_USERMSG:
    case core::WM_USERTOMSG:
    case core::WM_HISTORY:
      core::handle_posted(core::settings, msg, wparam, lparam);
      return 0;
    case WM_TIMER:
      core::on_timer(core::settings, static_cast<int>(wparam));
      return 0;
    case WM_QUERYENDSESSION:
      // Logoff and shutdown are always granted and save nothing.
      return TRUE;
    case WM_DESTROY:
      core::shut_down(core::settings);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}
