#include "ui_win32/net_check_dialog.h"

#include "app/program.h"
#include "core/ids.h"
#include "desktop/net_check_dialog.h"
#include "ui_win32/localize.h"
#include "ui_win32/main_window.h"
#include "ui_win32/wide.h"

namespace {

// The margin around the controls and between them, in dialog units.
constexpr int margin_du = 4;

RECT dialog_units(HWND dlg, int x, int y) {
  RECT r{0, 0, x, y};
  MapDialogRect(dlg, &r);
  return r;
}

// The report fills the dialog above the two buttons, which keep their size
// at the bottom right.
void lay_out(HWND dlg) {
  RECT c{};
  GetClientRect(dlg, &c);
  const RECT m = dialog_units(dlg, margin_du, margin_du);
  HWND again = GetDlgItem(dlg, IDC_CHECK_AGAIN), close = GetDlgItem(dlg, IDCANCEL);
  RECT b{};
  GetWindowRect(close, &b);
  const int bw = b.right - b.left, bh = b.bottom - b.top;
  const int by = c.bottom - m.bottom - bh;
  SetWindowPos(close, nullptr, c.right - m.right - bw, by, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(again, nullptr, c.right - 2 * m.right - 2 * bw, by, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(GetDlgItem(dlg, IDC_CHECK_TEXT), nullptr, m.right, m.bottom, c.right - 2 * m.right,
               by - 2 * m.bottom, SWP_NOZORDER);
}

void centre_over_owner(HWND dlg) {
  HWND owner = GetWindow(dlg, GW_OWNER);
  RECT o{}, d{};
  if (!owner || !GetWindowRect(owner, &o)) return;
  GetWindowRect(dlg, &d);
  const int x = o.left + ((o.right - o.left) - (d.right - d.left)) / 2;
  const int y = o.top + ((o.bottom - o.top) - (d.bottom - d.top)) / 2;
  SetWindowPos(dlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK net_check_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* w = reinterpret_cast<main_window*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      w = reinterpret_cast<main_window*>(lparam);
      SetWindowLongPtrW(dlg, DWLP_USER, lparam);
      w->net_check_dialog = dlg;
      translate_dialog(dlg);
      SetWindowTextW(dlg, wide(desk::net_check_title()).c_str());
      // The report of a thousand peers is longer than an edit's default.
      SendDlgItemMessageW(dlg, IDC_CHECK_TEXT, EM_SETLIMITTEXT, 0, 0);
      show_net_check_report(dlg, w->prog->network_check().lines());
      lay_out(dlg);
      centre_over_owner(dlg);
      // The focus on Close: Enter and Esc both end it.
      SetFocus(GetDlgItem(dlg, IDCANCEL));
      return FALSE;
    }
    case WM_SIZE: lay_out(dlg); return TRUE;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lparam);
      const RECT r = dialog_units(dlg, 160, 80);
      mm->ptMinTrackSize.x = r.right;
      mm->ptMinTrackSize.y = r.bottom;
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDOK:
        case IDCANCEL: EndDialog(dlg, LOWORD(wparam)); return TRUE;
        // Pressed while a check runs, it starts that one anew.
        case IDC_CHECK_AGAIN:
          if (w && HIWORD(wparam) == BN_CLICKED) w->prog->start_net_check();
          return TRUE;
        default: return FALSE;
      }
    case WM_DESTROY:
      if (w) w->net_check_dialog = nullptr;
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

bool run_net_check_dialog(main_window& w) {
  return DialogBoxParamW(w.inst, MAKEINTRESOURCEW(IDD_NET_CHECK), w.hwnd, net_check_proc,
                         reinterpret_cast<LPARAM>(&w)) != -1;
}

void show_net_check_report(HWND dlg, const std::vector<std::string>& lines) {
  if (!dlg) return;
  HWND edit = GetDlgItem(dlg, IDC_CHECK_TEXT);
  // The reader keeps the place they scrolled to while answers come in.
  const LRESULT first = SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
  SetWindowTextW(edit, wide(desk::net_check_text(lines, "\r\n")).c_str());
  SendMessageW(edit, EM_LINESCROLL, 0, first);
}
