#include "ui_win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <string>

#include "core/global_var.h"
#include "core/ids.h"
#include "core/texts.h"
#include "desktop/menus.h"
#include "ui_win32/history_dialog.h"
#include "ui_win32/localize.h"
#include "ui_win32/panel.h"
#include "ui_win32/shell_icons.h"
#include "ui_win32/transfers_dialog.h"
#include "ui_win32/wide.h"
#include "ui_win32/win32_desktop.h"

static_assert(WM_USER_BASE == WM_USER, "internal messages must follow WM_USER");

// The icons of Online, Away and DND lead the icons: the status is their
// index. Any other value wraps onto them, and a negative one shows Online's
// instead of reading before the array.
int status_icon(short status) {
  constexpr int status_icons = 3;
  const int i = status % status_icons;
  return i < 0 ? 0 : i;
}

namespace {

constexpr UINT TRAY_ID = 1;
constexpr int FILE_MENU = 0;
constexpr int FILE_STATUS = 2;
constexpr int FILE_CHANGE_NAME = 3;

main_window* state_of(HWND hwnd) {
  return reinterpret_cast<main_window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void put_tip(NOTIFYICONDATAW& d, const std::string& tip) {
  const std::wstring t = tray_tip_text(tip);
  std::copy(t.begin(), t.end(), d.szTip);
  d.szTip[t.size()] = L'\0';
}

NOTIFYICONDATAW tray_data(const main_window& w) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = w.hwnd;
  d.uID = TRAY_ID;
  return d;
}

bool tray_add(main_window& w) {
  NOTIFYICONDATAW d = tray_data(w);
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = WM_TRAYICON;
  d.hIcon = w.icons[status_icon(w.prog->settings().Status)];
  put_tip(d, w.desk->tray_tip());
  w.tray_shown = Shell_NotifyIconW(NIM_ADD, &d) != FALSE;
  // A notice of a new notification area can reach a shell that still holds
  // the icon (any program may broadcast it): one that takes the icon's new
  // data has it.
  if (!w.tray_shown) w.tray_shown = Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
  if (!w.tray_shown) core::report_text(*w.desk, core::TEXT_TRAY_ICON);
  return w.tray_shown;
}

void tray_remove(main_window& w) {
  if (!w.tray_shown) return;
  NOTIFYICONDATAW d = tray_data(w);
  Shell_NotifyIconW(NIM_DELETE, &d);
  w.tray_shown = false;
}

void file_menu_at(main_window& w, POINT screen) {
  if (!w.menu) return;
  TrackPopupMenu(GetSubMenu(w.menu, FILE_MENU), TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y,
                 0, w.hwnd, nullptr);
}

void command(main_window& w, int id) {
  core::global_var& g = w.prog->settings();
  switch (id) {
    case CMD_STATUS_ONLINE:
    case CMD_STATUS_AWAY:
    case CMD_STATUS_DND:
      w.prog->command(id);
      if (g.EnableMonitor) set_tray_icon(w, w.icons[status_icon(g.Status)]);
      break;
    // The front end's own: its choosers and its dialog.
    case CMD_SEND_FILES:
    case CMD_SEND_FOLDER: send_files(w, id == CMD_SEND_FOLDER); break;
    case CMD_TRANSFERS:
      if (!open_transfers_dialog(w)) core::report_text(*w.desk, core::TEXT_CREATE_DIALOG);
      break;
    case CMD_FIND:
      if (!open_history_dialog(w)) core::report_text(*w.desk, core::TEXT_CREATE_DIALOG);
      break;
    default: w.prog->command(id); break;
  }
}

void blink(main_window& w) {
  w.blink_phase = !w.blink_phase;
  set_tray_icon(w, w.blink_phase ? w.icons[3] : nullptr);
}

// After the default handling: with the tray icon the window lives in the
// tray while minimised.
void after_system_command(main_window& w, WPARAM cmd) {
  if (!w.prog->settings().EnableMonitor) return;
  if ((cmd & 0xFFF0) == SC_MINIMIZE) ShowWindow(w.hwnd, SW_HIDE);
  if ((cmd & 0xFFF0) == SC_RESTORE) ShowWindow(w.hwnd, SW_SHOW);
}

// TEXT in a fixed field of ROOM characters and its NUL, not cut inside a pair.
template <std::size_t N>
void put_field(wchar_t (&field)[N], const std::string& text) {
  constexpr std::size_t room = N - 1;
  std::wstring t = wide(text);
  if (t.size() > room) t.resize(IS_LOW_SURROGATE(t[room]) ? room - 1 : room);
  std::copy(t.begin(), t.end(), field);
  field[t.size()] = L'\0';
}

void on_tray(main_window& w, LPARAM mouse) {
  switch (mouse) {
    case WM_LBUTTONDBLCLK:
    case NIN_BALLOONUSERCLICK: command(w, CMD_SHOW_WINDOW); break;
    case WM_RBUTTONUP: {
      POINT at{};
      GetCursorPos(&at);
      SetForegroundWindow(w.hwnd);
      file_menu_at(w, at);
      // Lets the menu close when the user clicks elsewhere.
      PostMessageW(w.hwnd, WM_NULL, 0, 0);
      break;
    }
    default: break;
  }
}

}  // namespace

std::wstring tray_tip_text(const std::string& tip) {
  constexpr std::size_t room = sizeof NOTIFYICONDATAW{}.szTip / sizeof(wchar_t) - 1;
  std::wstring t = wide(tip);
  if (t.size() > room) t.resize(IS_LOW_SURROGATE(t[room]) ? room - 1 : room);
  return t;
}

void set_tray_icon(main_window& w, HICON icon) {
  if (!w.tray_shown) return;
  NOTIFYICONDATAW d = tray_data(w);
  d.uFlags = NIF_ICON;
  d.hIcon = icon;
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

void set_tray_tip(main_window& w, const std::string& tip) {
  if (!w.tray_shown) return;
  NOTIFYICONDATAW d = tray_data(w);
  d.uFlags = NIF_TIP;
  put_tip(d, tip);
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

void show_balloon(main_window& w, const std::string& title, const std::string& text) {
  if (!w.tray_shown) return;
  NOTIFYICONDATAW d = tray_data(w);
  d.uFlags = NIF_INFO;
  put_field(d.szInfoTitle, title);
  put_field(d.szInfo, text.empty() ? std::string(" ") : text);  // empty: no balloon
  d.dwInfoFlags = NIIF_INFO | NIIF_NOSOUND;
  Shell_NotifyIconW(NIM_MODIFY, &d);
}

void install_tray_icon(main_window& w) {
  tray_remove(w);
  if (!w.prog->settings().EnableMonitor) return;
  w.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  tray_add(w);
}

void rebuild_user_names(main_window& w) {
  if (!w.menu) return;
  const core::global_var& g = w.prog->settings();
  for (UINT id : {UINT{desk::MENU_PLACEHOLDER}, UINT{CMD_USE_NAME1}, UINT{CMD_USE_NAME2}})
    DeleteMenu(w.menu, id, MF_BYCOMMAND);
  HMENU file = GetSubMenu(w.menu, FILE_MENU);
  SetMenuDefaultItem(GetSubMenu(file, FILE_STATUS), CMD_STATUS_ONLINE, FALSE);
  const bool enabled = desk::user_names_enabled(g);
  EnableMenuItem(file, FILE_CHANGE_NAME, MF_BYPOSITION | (enabled ? MF_ENABLED : MF_GRAYED));
  HMENU names = GetSubMenu(file, FILE_CHANGE_NAME);
  for (const desk::menu_entry& e : desk::user_name_items(g))
    AppendMenuW(names, MF_STRING, static_cast<UINT_PTR>(e.id),
                wide(desk::menu_text(e, '&')).c_str());
  DrawMenuBar(w.hwnd);
}

void show_menu_bar(main_window& w) {
  SetMenu(w.hwnd, w.prog->settings().ShowMenu ? w.menu : nullptr);
}

LRESULT CALLBACK MervokWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* state = static_cast<main_window*>(created->lpCreateParams);
    state->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  main_window* w = state_of(hwnd);
  if (!w) return DefWindowProcW(hwnd, msg, wparam, lparam);

  if (msg == w->taskbar_created && w->taskbar_created != 0) {
    // The shell's notification area came back: so does the icon.
    if (w->prog->settings().EnableMonitor) {
      w->tray_shown = false;
      tray_add(*w);
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  switch (msg) {
    case WM_COMMAND: command(*w, LOWORD(wparam)); return 0;
    case WM_SYSCOMMAND: {
      const LRESULT r = DefWindowProcW(hwnd, msg, wparam, lparam);
      after_system_command(*w, wparam);
      return r;
    }
    case WM_SIZE: fit_panel(*w); return 0;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lparam);
      mm->ptMinTrackSize.x = desk::WIN32_MIN_SIZE.width;
      mm->ptMinTrackSize.y = desk::WIN32_MIN_SIZE.height;
      return 0;
    }
    case WM_SETFOCUS:
      if (HWND to = w->saved_focus ? w->saved_focus : control(*w, IDC_INPUT)) SetFocus(to);
      return 0;
    case WM_ACTIVATE:
      // Asked for every received line: kept here, not asked of the server.
      w->active = LOWORD(wparam) != WA_INACTIVE;
      return DefWindowProcW(hwnd, msg, wparam, lparam);
    case WM_ACTIVATEAPP:
      if (wparam && w->prog->settings().EnableMonitor) {
        KillTimer(hwnd, TIMER_TRAY_BLINK);
        w->blink_phase = false;
        set_tray_icon(*w, w->icons[status_icon(w->prog->settings().Status)]);
      }
      return 0;
    case WM_TIMER:
      if (wparam == TIMER_TRAY_BLINK) blink(*w);
      else w->prog->on_timer(static_cast<int>(wparam));
      return 0;
    case WM_TRAYICON: on_tray(*w, lparam); return 0;
    case WM_RBUTTONDOWN: {
      // Re-posted by the event loop from the user list, in its coordinates.
      POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      ClientToScreen(control(*w, IDC_USERS), &at);
      file_menu_at(*w, at);
      return 0;
    }
    case WM_APPLYSETTINGS: w->prog->apply_settings(true); return 0;
    case WM_USERID:
      // Received datagrams wait: posted wake-ups come before input, and a
      // flood that the window keeps up with posts the next one at once. With
      // input waiting, the batch waits for the timer, which comes after it.
      if (HIWORD(GetQueueStatus(QS_INPUT)) != 0) {
        SetTimer(hwnd, TIMER_RECEIVED, 1, nullptr);
        return 0;
      }
      w->prog->handle_posted(msg, wparam, lparam);
      return 0;
    case WM_USERMSG:
    case WM_USERTOMSG:
    case WM_HISTORY:
    case WM_TRANSFER: w->prog->handle_posted(msg, wparam, lparam); return 0;
    case WM_DROPFILES: drop_files(*w, reinterpret_cast<HDROP>(wparam)); return 0;
    case WM_CLOSE:
      // Granted: the settings are saved; the destruction shuts down.
      if (w->prog->close_requested()) DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      // Logoff and shutdown are always granted.
      return TRUE;
    case WM_ENDSESSION:
      // The process ends without a close: what the window shows now is saved
      // here or never.
      if (wparam) w->prog->save_state();
      return 0;
    case WM_DESTROY:
      if (w->prog->settings().EnableMonitor) tray_remove(*w);
      KillTimer(hwnd, TIMER_TRAY_BLINK);
      w->prog->shut_down();
      release_panel_font(*w);
      w->desk->attach(nullptr, nullptr);
      PostQuitMessage(0);
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

bool open_main_window(main_window& w, HINSTANCE inst, win32_desktop& desk, app::program& prog) {
  core::global_var& g = prog.settings();
  w.inst = inst;
  w.prog = &prog;
  w.desk = &desk;
  w.accelerators = LoadAcceleratorsW(inst, L"MERVOKACC");
  if (!w.accelerators) core::report_text(desk, core::TEXT_LOAD_ACCELERATORS);
  // The notification area shows small icons.
  for (int i = 0; i < 4; ++i) w.icons[i] = shell_icon(inst, IDI_ONLINE + i, icon_size::small);
  w.own_actions = std::make_unique<desk::program_actions>(prog);
  if (!w.actions) w.actions = w.own_actions.get();
  w.menu = LoadMenuW(inst, L"MERVOKMENU");
  if (!w.menu) core::report_text(desk, core::TEXT_LOAD_MENU);
  else translate_menu(w.menu);

  INITCOMMONCONTROLSEX cc{sizeof cc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&cc);

  // A failed registration shows as the failure to create the window.
  const std::wstring class_name = wide(g.clientVersion);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = MervokWindowProc;
  wc.hInstance = inst;
  wc.hIcon = shell_icon(inst, IDI_ONLINE, icon_size::large);
  wc.hIconSm = w.icons[0];
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.lpszClassName = class_name.c_str();
  RegisterClassExW(&wc);

  HWND hwnd = CreateWindowExW(0, class_name.c_str(), L"", WS_OVERLAPPEDWINDOW, g.x, g.y, g.cx, g.cy,
                              nullptr, nullptr, inst, &w);
  if (!hwnd) {
    core::report_text(desk, core::TEXT_MAIN_WINDOW);
    return false;
  }
  desk.attach(&w, hwnd);
  // Files dropped on the window are offered (WM_DROPFILES).
  DragAcceptFiles(hwnd, TRUE);
  if (!create_panel(w)) core::report_text(desk, core::TEXT_CREATE_DIALOG);

  ShowWindow(hwnd, g.runApp);
  if (w.panel.hwnd) {
    ShowWindow(w.panel.hwnd, SW_SHOW);
    if (g.runApp == SW_SHOWMAXIMIZED) fit_panel(w);
  }
  // With the tray icon a minimised start lives in the tray.
  if (g.EnableMonitor && IsIconic(hwnd)) ShowWindow(hwnd, SW_HIDE);
  return true;
}

bool route_message(main_window& w, MSG& msg) {
  // Only keys and the mouse are redirected; the rest (a burst of received
  // lines is thousands of posted messages) goes straight to its window.
  const bool from_user = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
                         (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST);
  if (!from_user) return false;
  // The modeless dialogs of files have their own keys.
  if (route_to_file_dialogs(w, msg)) return true;
  if (route_to_history_dialog(w.history_dialog, msg)) return true;
  if (w.hwnd && w.accelerators && TranslateAcceleratorW(w.hwnd, w.accelerators, &msg)) {
    // The default handling takes Alt pressed and released with no key between
    // for the menu key, and it never sees the key an accelerator took.
    if (msg.message == WM_SYSKEYDOWN) w.alt_key_taken = true;
    return true;
  }
  const bool press = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
  const bool release = msg.message == WM_KEYUP || msg.message == WM_SYSKEYUP;
  if (msg.wParam == VK_MENU && (press || release)) {
    if (press && !(msg.lParam & (1 << 30))) w.alt_key_taken = false;  // pressed anew
    if (release && w.alt_key_taken) {
      w.alt_key_taken = false;
      return true;
    }
  }
  if (!w.panel.hwnd) return false;
  const HWND input = control(w, IDC_INPUT);
  const HWND view = control(w, IDC_MESSAGES);
  // The view takes every key it is given, Tab included: its Tab moves on in
  // the tab order here.
  if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && msg.hwnd == view &&
      !(GetKeyState(VK_CONTROL) & 0x8000)) {
    SendMessageW(w.panel.hwnd, WM_NEXTDLGCTL, (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0, FALSE);
    return true;
  }
  if (msg.message == WM_CHAR && msg.hwnd == view && msg.wParam != '\t' &&
      !(GetKeyState(VK_CONTROL) & 0x8000)) {
    // Typing into the read-only view types into the input line.
    SetFocus(input);
    PostMessageW(input, WM_CHAR, msg.wParam, msg.lParam);
    return true;
  }
  if (msg.message == WM_KEYUP && msg.hwnd == input &&
      (msg.wParam == VK_UP || msg.wParam == VK_DOWN)) {
    PostMessageW(w.hwnd, WM_HISTORY, msg.wParam, msg.lParam);
    return true;
  }
  if (msg.message == WM_RBUTTONDOWN && msg.hwnd == control(w, IDC_USERS)) {
    PostMessageW(w.hwnd, WM_RBUTTONDOWN, msg.wParam, msg.lParam);
    return true;
  }
  return IsDialogMessageW(w.panel.hwnd, &msg) != FALSE;
}

int run_event_loop(main_window& w) {
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (route_message(w, msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
