/*
 * Opens the dialogs the main window's commands ask for and runs two of them itself, the user
 * information and the peer listing. The user information works on a snapshot held by
 * show_user_info, whose address reaches the dialog procedure through lparam and stays in
 * DWLP_USER. The index in the names box is also the index in that snapshot, so the two must keep
 * the same order. Accepting a key goes to the program first; only when it agrees are the snapshot,
 * the name and the fields brought up to date.
 */
#include "ui_win32/dialogs.h"

#include <string>
#include <vector>

#include "app/program.h"
#include "core/ids.h"
#include "core/texts.h"
#include "desktop/info_texts.h"
#include "desktop/preferences.h"
#include "ui_win32/main_window.h"
#include "ui_win32/net_check_dialog.h"
#include "ui_win32/prefs_sheet.h"
#include "ui_win32/shell_icons.h"
#include "ui_win32/transfers_dialog.h"
#include "ui_win32/wide.h"
#include "ui_win32/win32_desktop.h"

namespace {

// The icons of the two dialogs, by number.
constexpr int USER_INFO_ICON = IDI_USER_INFO;
constexpr int LISTING_ICON = IDI_PEER_LISTING;

// Half the difference in size is added to the owner's corner: an owner from 100 to 900 and a
// dialog 300 wide give x = 100 + (800 - 300) / 2 = 350. Without an owner the dialog stays where it
// was created.
void centre_over_owner(HWND dlg) {
  HWND owner = GetWindow(dlg, GW_OWNER);
  RECT o{}, d{};
  if (!owner || !GetWindowRect(owner, &o)) return;
  GetWindowRect(dlg, &d);
  const int x = o.left + ((o.right - o.left) - (d.right - d.left)) / 2;
  const int y = o.top + ((o.bottom - o.top) - (d.bottom - d.top)) / 2;
  SetWindowPos(dlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void set_big_icon(HWND dlg, int icon) {
  set_window_icons(dlg, reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dlg, GWLP_HINSTANCE)), icon);
}

// The user information dialog works on the copies it took at opening, so a
// peer that leaves meanwhile can still be shown.
struct user_info_state {
  app::program* prog = nullptr;
  std::vector<core::user_entry> snapshot;
};

// CB_GETCURSEL gives CB_ERR, which is -1, when nothing is chosen.
int selected_entry(HWND dlg) {
  return static_cast<int>(SendDlgItemMessageW(dlg, IDC_INFO_NAMES, CB_GETCURSEL, 0, 0));
}

void show_entry(HWND dlg, const user_info_state& st) {
  const int sel = selected_entry(dlg);
  if (sel < 0) return;
  const std::vector<std::string> texts = desk::user_info_texts(st.snapshot, sel);
  // The texts go to consecutive control ids from IDC_INFO_STATUS on, so texts[2] fills
  // IDC_INFO_STATUS + 2. The order of user_info_texts and the numbering of the ids have to change
  // together.
  for (std::size_t i = 0; i < texts.size(); ++i)
    SetDlgItemTextW(dlg, IDC_INFO_STATUS + static_cast<int>(i), wide(texts[i]).c_str());
  SetDlgItemTextW(
      dlg, IDC_INFO_KEY,
      wide(desk::user_info_key_text(st.snapshot, sel, st.prog->settings().ownKey, "\r\n")).c_str());
  EnableWindow(GetDlgItem(dlg, IDC_INFO_ACCEPT_KEY), desk::user_info_can_accept(st.snapshot, sel));
}

void accept_shown_key(HWND dlg, user_info_state& st) {
  const int sel = selected_entry(dlg);
  // Asked before sel is used as an index, since sel is -1 when no name is chosen.
  if (!desk::user_info_can_accept(st.snapshot, sel)) return;
  // When the program does not take the key, snapshot and dialog stay as they were.
  if (!st.prog->accept_key(st.snapshot[static_cast<std::size_t>(sel)])) return;
  desk::user_info_key_accepted(st.snapshot, sel);
  // The name loses its "(key changed)".
  HWND names = GetDlgItem(dlg, IDC_INFO_NAMES);
  // A combo box has no message to replace a string, so the name is deleted and inserted again at
  // the same index. Deleting the chosen entry drops the selection, which is why it is set again
  // afterwards.
  SendMessageW(names, CB_DELETESTRING, static_cast<WPARAM>(sel), 0);
  SendMessageW(
      names, CB_INSERTSTRING, static_cast<WPARAM>(sel),
      reinterpret_cast<LPARAM>(
          wide(desk::user_info_names(st.snapshot)[static_cast<std::size_t>(sel)]).c_str()));
  SendMessageW(names, CB_SETCURSEL, static_cast<WPARAM>(sel), 0);
  // Not left on a button that goes grey.
  SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(names), TRUE);
  // CB_SETCURSEL sends no CBN_SELCHANGE, so the fields and the accept button must be refreshed by
  // hand.
  show_entry(dlg, st);
}

INT_PTR CALLBACK user_info_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* st = reinterpret_cast<user_info_state*>(lparam);
      SetWindowLongPtrW(dlg, DWLP_USER, lparam);
      set_big_icon(dlg, USER_INFO_ICON);
      // A limit of 0 leaves the control's own limit in place; the names box is passed over because
      // EM_LIMITTEXT is a message for edit controls.
      for (const desk::user_info_field& f : desk::user_info_fields())
        if (f.id != IDC_INFO_NAMES && f.limit)
          SendDlgItemMessageW(dlg, f.id, EM_LIMITTEXT, static_cast<WPARAM>(f.limit), 0);
      // Added in snapshot order, which the box must not sort, or its index would point to another
      // user.
      for (const std::string& name : desk::user_info_names(st->snapshot))
        SendDlgItemMessageW(dlg, IDC_INFO_NAMES, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(wide(name).c_str()));
      const int first = desk::user_info_first(st->snapshot);
      // With a negative first nothing is chosen, and show_entry then returns without filling the
      // fields.
      if (first >= 0)
        SendDlgItemMessageW(dlg, IDC_INFO_NAMES, CB_SETCURSEL, static_cast<WPARAM>(first), 0);
      show_entry(dlg, *st);
      centre_over_owner(dlg);
      return TRUE;
    }
    case WM_COMMAND: {
      // Null until WM_INITDIALOG has stored the pointer, hence the checks of st below.
      auto* st = reinterpret_cast<user_info_state*>(GetWindowLongPtrW(dlg, DWLP_USER));
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(dlg, LOWORD(wparam));
      } else if (LOWORD(wparam) == IDC_INFO_NAMES && HIWORD(wparam) == CBN_SELCHANGE && st) {
        show_entry(dlg, *st);
      } else if (LOWORD(wparam) == IDC_INFO_ACCEPT_KEY && HIWORD(wparam) == BN_CLICKED && st) {
        accept_shown_key(dlg, *st);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

// The text is needed only during WM_INITDIALOG, as the control keeps its own copy, so the pointer
// is not stored.
INT_PTR CALLBACK listing_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dlg, IDC_LISTING_TEXT,
                      wide(*reinterpret_cast<const std::string*>(lparam)).c_str());
      centre_over_owner(dlg);
      set_big_icon(dlg, LISTING_ICON);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) EndDialog(dlg, LOWORD(wparam));
      return TRUE;
    default: return FALSE;
  }
}

void show_user_info(main_window& w) {
  user_info_state st;
  st.prog = w.prog;
  st.snapshot = desk::user_info_snapshot(w.prog->settings().peers);
  // DialogBoxParamW returns only after the dialog has ended, which lets the state live on this
  // stack frame. A result of -1 means the dialog could not be created.
  if (DialogBoxParamW(w.inst, MAKEINTRESOURCEW(IDD_USER_INFO), w.hwnd, user_info_proc,
                      reinterpret_cast<LPARAM>(&st)) == -1)
    core::report_text(*w.desk, core::TEXT_USER_INFO_DIALOG);
}

void show_peer_listing(main_window& w) {
  const std::string text = desk::peer_listing_text(w.prog->settings().peers) +
                           desk::dropped_text(w.prog->keys().count());
  if (DialogBoxParamW(w.inst, MAKEINTRESOURCEW(IDD_PEER_LISTING), w.hwnd, listing_proc,
                      reinterpret_cast<LPARAM>(&text)) == -1)
    core::report_text(*w.desk, core::TEXT_ERROR_LOG_DIALOG);
}

}  // namespace

// A modal dialog disables its owner while it runs, so a disabled main window tells that one is
// open and the request is dropped. Preferences and about share one sheet and differ only in the
// page it starts on.
void open_dialog(main_window& w, core::dialog which) {
  // A modal dialog is open already (the tray's menu still reaches us).
  if (!w.hwnd || !IsWindowEnabled(w.hwnd)) return;
  switch (which) {
    case core::dialog::preferences:
      run_preferences_sheet(w, desk::start_page(CMD_PREFERENCES));
      break;
    case core::dialog::about: run_preferences_sheet(w, desk::start_page(CMD_ABOUT)); break;
    case core::dialog::user_info: show_user_info(w); break;
    case core::dialog::error_log: show_peer_listing(w); break;
    case core::dialog::net_check:
      if (!run_net_check_dialog(w)) core::report_text(*w.desk, core::TEXT_CREATE_DIALOG);
      break;
    case core::dialog::transfers:
      // Not modal: it stays open beside the chat.
      if (!open_transfers_dialog(w)) core::report_text(*w.desk, core::TEXT_CREATE_DIALOG);
      break;
  }
}
