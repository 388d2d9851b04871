/*
 * Builds the modeless file windows with Win32 dialogs and hands the user's decisions to w.actions.
 * Transfer rows flow one way: show_transfers replaces w.transfers, the list is refilled from it,
 * and clicks go back as row ids. An offer enters its dialog as an offer_state that the window
 * frees at the end, while w.offer_dialogs maps the offer id to the handle. Chosen and dropped
 * files alike become UTF-8 paths and end in offer_files. The main_window must outlive the dialogs,
 * because their destruction writes to it, and the message loop has to call route_to_file_dialogs
 * for their keys to work.
 */
#include "ui_win32/transfers_dialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>

#include "app/program.h"
#include "core/ids.h"
#include "core/texts.h"
#include "core/translate.h"
#include "desktop/menus.h"
#include "desktop/pref_pages.h"
#include "desktop/transfers.h"
#include "ui_win32/file_ids.h"
#include "ui_win32/localize.h"
#include "ui_win32/main_window.h"
#include "ui_win32/wide.h"
#include "ui_win32/win32_desktop.h"

namespace {

constexpr int margin_du = 4;

// Converts a size in dialog units to pixels of this dialog's font; the width comes back in right
// and the height in bottom. With base units of 8 by 16 pixels, (4, 4) becomes 4*8/4 = 8 across and
// 4*16/8 = 8 down. The layout code therefore uses m.right as its horizontal gap and m.bottom as
// its vertical one.
RECT dialog_units(HWND dlg, int x, int y) {
  RECT r{0, 0, x, y};
  MapDialogRect(dlg, &r);
  return r;
}

// Expects the dialog at its final size, so callers resize first. An owner at left 100 and 800 wide
// with a 300 wide dialog gives 100 + (800 - 300) / 2 = 350. A negative result is raised to 0: an
// owner at left 10 and 200 wide under a 500 wide dialog would give -140.
void centre_over_owner(HWND dlg) {
  HWND owner = GetWindow(dlg, GW_OWNER);
  RECT o{}, d{};
  if (!owner || !GetWindowRect(owner, &o)) return;
  GetWindowRect(dlg, &d);
  const int x = o.left + ((o.right - o.left) - (d.right - d.left)) / 2;
  const int y = o.top + ((o.bottom - o.top) - (d.bottom - d.top)) / 2;
  SetWindowPos(dlg, nullptr, std::max(0, x), std::max(0, y), 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Win32 reads '&' in the text of buttons and labels as the mark of the access key, hence the
// second argument.
void set_label(HWND dlg, int id, const std::string& label) {
  SetDlgItemTextW(dlg, id, wide(desk::label_text(label, '&')).c_str());
}

// GetWindowRect answers in screen coordinates, but SetWindowPos places a child in its parent's
// client coordinates. The RECT is mapped as two points, its top left and bottom right corners.
RECT window_box(HWND dlg, HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// ---- The transfers dialog ----

const int transfer_buttons[] = {IDC_TRANSFER_CANCEL, IDC_TRANSFER_RESUME, IDC_TRANSFER_OPEN,
                                IDC_TRANSFER_CLEAR};

// The list fills the dialog above a row of buttons: four at the left, Close
// at the right, each keeping its size.
void lay_out_transfers(HWND dlg) {
  // Only the sizes of the buttons are read back, never their old places, so repeated resizing
  // cannot make them drift. In a client area 300 high with margins of 8 and buttons 24 high, the
  // row starts at 300 - 8 - 24 = 268. The list starts at 8 and is 268 - 16 = 252 high, which
  // leaves 8 pixels above the buttons.
  RECT c{};
  GetClientRect(dlg, &c);
  const RECT m = dialog_units(dlg, margin_du, margin_du);
  HWND close = GetDlgItem(dlg, IDCANCEL);
  const RECT b = window_box(dlg, close);
  const int bh = b.bottom - b.top;
  const int by = c.bottom - m.bottom - bh;
  int x = m.right;
  for (int id : transfer_buttons) {
    HWND h = GetDlgItem(dlg, id);
    const RECT r = window_box(dlg, h);
    SetWindowPos(h, nullptr, x, by, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    x += (r.right - r.left) + m.right;
  }
  SetWindowPos(close, nullptr, c.right - m.right - (b.right - b.left), by, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(GetDlgItem(dlg, IDC_TRANSFER_LIST), nullptr, m.right, m.bottom,
               c.right - 2 * m.right, by - 2 * m.bottom, SWP_NOZORDER);
}

// The -1 makes the search start before the first item. The result is the first selected row, or -1
// when none is, so callers check it before they use it as an index.
int selected_row(HWND dlg) {
  return static_cast<int>(SendDlgItemMessageW(dlg, IDC_TRANSFER_LIST, LVM_GETNEXTITEM,
                                              static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void update_buttons(main_window& w, HWND dlg) {
  const desk::transfer_buttons b = desk::buttons_for(w.transfers, selected_row(dlg));
  EnableWindow(GetDlgItem(dlg, IDC_TRANSFER_CANCEL), b.cancel);
  EnableWindow(GetDlgItem(dlg, IDC_TRANSFER_RESUME), b.resume);
  EnableWindow(GetDlgItem(dlg, IDC_TRANSFER_OPEN), b.open);
  EnableWindow(GetDlgItem(dlg, IDC_TRANSFER_CLEAR), b.clear);
}

void fill_transfers(main_window& w, HWND dlg, std::int64_t keep_id) {
  HWND list = GetDlgItem(dlg, IDC_TRANSFER_LIST);
  const int count = static_cast<int>(w.transfers.size());
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  // Items are reused in place: the list does not flicker at each report.
  while (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) > count)
    SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(count), 0);
  // Surplus items are gone by now: with 5 items and 3 rows, index 3 was deleted twice. A missing
  // item is inserted first, because LVM_SETITEMTEXTW can only change an item that exists.
  for (int i = 0; i < count; ++i) {
    const core::transfer_row& r = w.transfers[static_cast<std::size_t>(i)];
    const std::vector<std::string> t = desk::row_texts(r);
    std::wstring first = wide(t[0]);
    if (SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) <= i) {
      LVITEMW it{};
      it.mask = LVIF_TEXT;
      it.iItem = i;
      it.pszText = &first[0];
      SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    }
    for (int c = 0; c < desk::COLUMN_COUNT; ++c) {
      std::wstring text = wide(t[static_cast<std::size_t>(c)]);
      LVITEMW it{};
      it.iSubItem = c;
      it.pszText = &text[0];
      SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
    }
    // The state is written for each row, not just the kept one, so that a reused item does not
    // keep the selection of the transfer it showed before.
    LVITEMW st{};
    st.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    st.state = keep_id >= 0 && r.id == keep_id ? (LVIS_SELECTED | LVIS_FOCUSED) : 0;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&st));
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  // Needed even if the selection did not move: a transfer may have changed its state, and then no
  // LVN_ITEMCHANGED arrives to refresh the buttons.
  update_buttons(w, dlg);
}

// The progress column draws a bar behind its text.
LRESULT draw_progress(main_window& w, NMLVCUSTOMDRAW* cd) {
  // The list view asks in stages and goes on to the next one only if the answer requests it: whole
  // control, then item, then cell. Without the first two answers the cell stage would never be
  // reached.
  switch (cd->nmcd.dwDrawStage) {
    case CDDS_PREPAINT: return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const auto row = static_cast<std::size_t>(cd->nmcd.dwItemSpec);
      // The list can hold more items than w.transfers for a moment, between the arrival of new
      // rows and the refill, so the index is checked before use.
      if (cd->iSubItem != desk::COL_PROGRESS || row >= w.transfers.size()) return CDRF_DODEFAULT;
      RECT box{};
      // LVM_GETSUBITEMRECT takes its input in the rectangle it fills: top carries the column and
      // left the kind of rectangle wanted.
      box.top = desk::COL_PROGRESS;
      box.left = LVIR_BOUNDS;
      SendMessageW(cd->nmcd.hdr.hwndFrom, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&box));
      InflateRect(&box, -2, -1);
      const core::transfer_row& r = w.transfers[row];
      HDC dc = cd->nmcd.hdc;
      FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
      FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
      RECT bar = box;
      InflateRect(&bar, -1, -1);
      // Multiplying before dividing keeps the integer arithmetic exact enough: 200 pixels at 45
      // percent give 9000 / 100 = 90, whereas 45 / 100 alone would be 0.
      bar.right = bar.left + (bar.right - bar.left) * desk::row_percent(r) / 100;
      FillRect(dc, &bar, GetSysColorBrush(COLOR_HIGHLIGHT));
      const std::wstring text = wide(desk::row_texts(r)[desk::COL_PROGRESS]);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
      // The cell is finished here; the default drawing would paint the item's own text over the
      // bar.
      return CDRF_SKIPDEFAULT;
    }
    default: return CDRF_DODEFAULT;
  }
}

// Order matters here: columns exist before the rows that put text in them, and the dialog gets its
// final width before it is centred.
void transfers_init(main_window& w, HWND dlg) {
  translate_dialog(dlg);
  SetWindowTextW(dlg, wide(core::text_of(core::TEXT_XFER_TITLE)).c_str());
  set_label(dlg, IDC_TRANSFER_CANCEL, core::text_of(core::TEXT_XFER_CANCEL));
  set_label(dlg, IDC_TRANSFER_RESUME, core::text_of(core::TEXT_XFER_RESUME));
  set_label(dlg, IDC_TRANSFER_OPEN, core::text_of(core::TEXT_XFER_OPEN));
  set_label(dlg, IDC_TRANSFER_CLEAR, core::text_of(core::TEXT_XFER_CLEAR));
  set_label(dlg, IDCANCEL, core::tr(desk::TRANSFERS_CLOSE_LABEL));
  HWND list = GetDlgItem(dlg, IDC_TRANSFER_LIST);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
  // Widths in the dialog's average characters (4 dialog units each).
  const int char_px = dialog_units(dlg, 4, 0).right;
  for (int c = 0; c < desk::COLUMN_COUNT; ++c) {
    std::wstring title = wide(desk::column_title(c));
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.pszText = &title[0];
    col.cx = desk::column_chars(c) * char_px;
    col.iSubItem = c;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  // As wide as its columns.
  RECT d{};
  GetWindowRect(dlg, &d);
  // The dialog is only ever widened. Columns of 90 characters at 7 pixels want 630, so a 500 pixel
  // dialog grows to 630 and a 700 pixel one stays.
  const int want = desk::transfers_columns() * char_px;
  if (want > d.right - d.left)
    SetWindowPos(dlg, nullptr, 0, 0, want, d.bottom - d.top, SWP_NOMOVE | SWP_NOZORDER);
  // Called directly, because a dialog that was wide enough was not resized above and got no
  // WM_SIZE from it.
  lay_out_transfers(dlg);
  fill_transfers(w, dlg, -1);
  centre_over_owner(dlg);
}

// The main_window pointer arrives with WM_INITDIALOG and is kept in DWLP_USER. Messages sent
// earlier find null there, so the branches that need it test it, while sizing works from the
// dialog alone.
INT_PTR CALLBACK transfers_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* w = reinterpret_cast<main_window*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      w = reinterpret_cast<main_window*>(lparam);
      // Stored before transfers_init, because filling the list sends WM_NOTIFY back to this
      // procedure, which needs the pointer.
      SetWindowLongPtrW(dlg, DWLP_USER, lparam);
      w->transfers_dialog = dlg;
      transfers_init(*w, dlg);
      return TRUE;
    case WM_SIZE: lay_out_transfers(dlg); return TRUE;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lparam);
      const RECT r = dialog_units(dlg, 240, 90);
      mm->ptMinTrackSize.x = r.right;
      mm->ptMinTrackSize.y = r.bottom;
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* h = reinterpret_cast<NMHDR*>(lparam);
      if (!w || h->idFrom != IDC_TRANSFER_LIST) return FALSE;
      if (h->code == LVN_ITEMCHANGED) update_buttons(*w, dlg);
      if (h->code == NM_CUSTOMDRAW) {
        // A dialog procedure's return value only says whether the message was handled. The answer
        // for the list view has to go through DWLP_MSGRESULT, with TRUE returned after it.
        SetWindowLongPtrW(dlg, DWLP_MSGRESULT,
                          draw_progress(*w, reinterpret_cast<NMLVCUSTOMDRAW*>(lparam)));
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND: {
      if (!w) return FALSE;
      const int sel = selected_row(dlg);
      // Points into w->transfers and is valid only until show_transfers replaces the rows, so it
      // must not be used after an action has been called. It is null without a selection, and then
      // the row commands do nothing.
      const core::transfer_row* r = sel >= 0 && static_cast<std::size_t>(sel) < w->transfers.size()
                                        ? &w->transfers[static_cast<std::size_t>(sel)]
                                        : nullptr;
      switch (LOWORD(wparam)) {
        case IDOK:
        // A modeless dialog is ended with DestroyWindow; EndDialog is for modal ones. IDOK comes
        // here too, as Enter can send it even without such a button.
        case IDCANCEL: DestroyWindow(dlg); return TRUE;
        case IDC_TRANSFER_CANCEL:
          if (r) w->actions->cancel_transfer(r->id);
          return TRUE;
        case IDC_TRANSFER_RESUME:
          if (r) w->actions->resume_transfer(r->id);
          return TRUE;
        case IDC_TRANSFER_OPEN:
          if (r && !r->folder.empty())
            ShellExecuteW(dlg, L"open", wide(r->folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
          return TRUE;
        case IDC_TRANSFER_CLEAR: w->actions->clear_finished_transfers(); return TRUE;
        default: return FALSE;
      }
    }
    case WM_DESTROY:
      // Clears the handle so that the next open_transfers_dialog creates a new window and reports
      // no longer reach this one.
      if (w) w->transfers_dialog = nullptr;
      return FALSE;
    default: return FALSE;
  }
}

// ---- The offer dialog ----

struct offer_state {
  // Created by open_offer_dialog and owned by the window from WM_INITDIALOG on. The offer is a
  // copy, so the caller's may go away while the dialog is open. Declining tells the program only
  // while answered is false.
  main_window* w = nullptr;
  core::file_offer offer;
  bool answered = false;
};

// The accept button's size stands for decline and browse as well, so the three must be equal in
// the template. With a client width of 400, margins of 8, buttons of 80 and a label of 60, decline
// starts at 312 and accept at 224. The folder field starts at 76 and is 400 - 80 - 60 - 32 = 228
// wide, so it ends at 304, one margin before the browse button. The file list takes the height
// left between the heading and the folder row.
void lay_out_offer(HWND dlg) {
  RECT c{};
  GetClientRect(dlg, &c);
  const RECT m = dialog_units(dlg, margin_du, margin_du);
  HWND accept = GetDlgItem(dlg, IDC_OFFER_ACCEPT), decline = GetDlgItem(dlg, IDC_OFFER_DECLINE);
  HWND browse = GetDlgItem(dlg, IDC_OFFER_BROWSE), folder = GetDlgItem(dlg, IDC_OFFER_FOLDER);
  HWND label = GetDlgItem(dlg, IDC_OFFER_FOLDER_LABEL);
  const RECT b = window_box(dlg, accept), f = window_box(dlg, folder), t = window_box(dlg, label);
  const RECT heading = window_box(dlg, GetDlgItem(dlg, IDC_OFFER_TEXT));
  const int bw = b.right - b.left, bh = b.bottom - b.top;
  const int by = c.bottom - m.bottom - bh;
  SetWindowPos(decline, nullptr, c.right - m.right - bw, by, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(accept, nullptr, c.right - 2 * m.right - 2 * bw, by, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  // The folder's row above the buttons: label, field, "Browse...".
  const int fh = f.bottom - f.top;
  const int fy = by - m.bottom - bh;
  SetWindowPos(browse, nullptr, c.right - m.right - bw, fy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  const int label_w = t.right - t.left;
  SetWindowPos(label, nullptr, m.right, fy + (bh - (t.bottom - t.top)) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(folder, nullptr, m.right + label_w + m.right, fy + (bh - fh) / 2,
               c.right - bw - label_w - 4 * m.right, fh, SWP_NOZORDER);
  SetWindowPos(GetDlgItem(dlg, IDC_OFFER_TEXT), nullptr, m.right, m.bottom, c.right - 2 * m.right,
               heading.bottom - heading.top, SWP_NOZORDER);
  const int top = m.bottom + (heading.bottom - heading.top) + m.bottom;
  SetWindowPos(GetDlgItem(dlg, IDC_OFFER_FILES), nullptr, m.right, top, c.right - 2 * m.right,
               fy - m.bottom - top, SWP_NOZORDER);
}

void offer_init(HWND dlg, offer_state& st) {
  const core::file_offer& o = st.offer;
  translate_dialog(dlg);
  SetWindowTextW(dlg, wide(core::text_of(core::TEXT_OFFER_TITLE)).c_str());
  std::string text = desk::offer_heading(o);
  const std::string key = desk::offer_key_line(o);
  if (!key.empty()) text += "\r\n" + key;
  SetDlgItemTextW(dlg, IDC_OFFER_TEXT, wide(text).c_str());
  // The wide string is a temporary that lives until the end of the statement. That is enough,
  // because SendDlgItemMessageW returns only after the list box has handled the text.
  for (const std::string& line : desk::offer_lines(o))
    SendDlgItemMessageW(dlg, IDC_OFFER_FILES, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(wide(line).c_str()));
  set_label(dlg, IDC_OFFER_FOLDER_LABEL, core::text_of(core::TEXT_OFFER_FOLDER));
  SetDlgItemTextW(dlg, IDC_OFFER_FOLDER,
                  wide(desk::offer_folder(o, st.w->prog->download_folder())).c_str());
  set_label(dlg, IDC_OFFER_BROWSE, core::tr(desk::OFFER_BROWSE_LABEL));
  set_label(dlg, IDC_OFFER_ACCEPT, core::text_of(core::TEXT_OFFER_ACCEPT));
  set_label(dlg, IDC_OFFER_DECLINE, core::text_of(core::TEXT_OFFER_DECLINE));
  lay_out_offer(dlg);
  centre_over_owner(dlg);
  // Several offers at once stand a little apart.
  const int shift = static_cast<int>(st.w->offer_dialogs.size() % 8) * 16;
  RECT r{};
  GetWindowRect(dlg, &r);
  SetWindowPos(dlg, nullptr, r.left + shift, r.top + shift, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns an empty string both when the user cancels and when the choice has no file system path.
// The shell allocates the ID list and the caller frees it, so it is released before either result
// is returned.
std::wstring browse_folder(HWND owner, const std::wstring& title) {
  BROWSEINFOW bi{};
  bi.hwndOwner = owner;
  bi.lpszTitle = title.c_str();
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE id = SHBrowseForFolderW(&bi);
  if (!id) return {};
  wchar_t path[MAX_PATH * 2] = L"";
  const bool ok = SHGetPathFromIDListW(id, path) != FALSE;
  CoTaskMemFree(id);
  return ok ? path : std::wstring();
}

INT_PTR CALLBACK offer_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* st = reinterpret_cast<offer_state*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      st = reinterpret_cast<offer_state*>(lparam);
      SetWindowLongPtrW(dlg, DWLP_USER, lparam);
      // Registered before offer_init, which counts the open dialogs to place this one.
      st->w->offer_dialogs[st->offer.id] = dlg;
      offer_init(dlg, *st);
      return TRUE;
    case WM_SIZE: lay_out_offer(dlg); return TRUE;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lparam);
      const RECT r = dialog_units(dlg, 180, 110);
      mm->ptMinTrackSize.x = r.right;
      mm->ptMinTrackSize.y = r.bottom;
      return TRUE;
    }
    case WM_COMMAND:
      // Notifications such as edits in the folder field carry another code and are dropped here.
      // Enter and Esc pass, because IsDialogMessageW sends IDOK and IDCANCEL with a high word of
      // 0, which equals BN_CLICKED.
      if (!st || HIWORD(wparam) != BN_CLICKED) return FALSE;
      switch (LOWORD(wparam)) {
        case IDOK:
        case IDC_OFFER_ACCEPT: {
          // Read at the moment of accepting, so a folder typed by hand counts as much as a browsed
          // one.
          const std::string folder = window_text(GetDlgItem(dlg, IDC_OFFER_FOLDER));
          // A folder that is gone gets the program's box; the dialog stays.
          if (!st->w->actions->accept_offer(st->offer.id, folder)) return TRUE;
          st->answered = true;
          DestroyWindow(dlg);
          return TRUE;
        }
        case IDCANCEL:
        case IDC_OFFER_DECLINE:
          if (!st->answered) st->w->actions->decline_offer(st->offer.id);
          st->answered = true;
          DestroyWindow(dlg);
          return TRUE;
        case IDC_OFFER_BROWSE: {
          const std::wstring chosen =
              browse_folder(dlg, wide(desk::plain_label(core::text_of(core::TEXT_OFFER_FOLDER))));
          if (!chosen.empty()) SetDlgItemTextW(dlg, IDC_OFFER_FOLDER, chosen.c_str());
          return TRUE;
        }
        default: return FALSE;
      }
    case WM_DESTROY:
      if (st) {
        // The entry is removed only if it still names this window, so another dialog registered
        // under the same id would stay. Destruction alone sends no answer to the offer.
        auto it = st->w->offer_dialogs.find(st->offer.id);
        if (it != st->w->offer_dialogs.end() && it->second == dlg) st->w->offer_dialogs.erase(it);
      }
      return FALSE;
    case WM_NCDESTROY:
      // WM_NCDESTROY is the last message a window gets, and WM_DESTROY before it still needs the
      // state. DWLP_USER is cleared so that the freed pointer cannot be read again.
      delete st;
      SetWindowLongPtrW(dlg, DWLP_USER, 0);
      return FALSE;
    default: return FALSE;
  }
}

std::vector<int> selection_of(const main_window& w) { return w.desk->list_selection(); }

void offer_paths(main_window& w, const std::vector<std::wstring>& paths,
                 const std::vector<int>& selection) {
  std::vector<std::string> p;
  for (const std::wstring& s : paths) p.push_back(utf8(s));
  w.actions->offer_files(p, selection);
}

}  // namespace

bool open_transfers_dialog(main_window& w) {
  if (w.transfers_dialog) {
    ShowWindow(w.transfers_dialog, SW_SHOWNORMAL);
    SetForegroundWindow(w.transfers_dialog);
    return true;
  }
  HWND dlg = CreateDialogParamW(w.inst, MAKEINTRESOURCEW(IDD_TRANSFERS), w.hwnd, transfers_proc,
                                reinterpret_cast<LPARAM>(&w));
  if (!dlg) return false;
  ShowWindow(dlg, SW_SHOWNORMAL);
  return true;
}

// The selected index refers to the old rows, so its id is taken before they are replaced. With ids
// 7, 8, 9 and the last one selected, keep is 9; if the new rows are 8 and 9, index 1 is selected.
// The rows are stored even with no dialog open, and the next one opened starts from them.
void show_transfers(main_window& w, const std::vector<core::transfer_row>& rows) {
  std::int64_t keep = -1;
  if (w.transfers_dialog) {
    const int sel = selected_row(w.transfers_dialog);
    if (sel >= 0 && static_cast<std::size_t>(sel) < w.transfers.size())
      keep = w.transfers[static_cast<std::size_t>(sel)].id;
  }
  w.transfers = rows;
  if (w.transfers_dialog) fill_transfers(w, w.transfers_dialog, keep);
}

bool open_offer_dialog(main_window& w, const core::file_offer& offer) {
  if (w.offer_dialogs.count(offer.id)) return true;
  auto* st = new offer_state;
  st->w = &w;
  st->offer = offer;
  // WM_INITDIALOG runs inside this call and takes over st, so after a success st must not be
  // touched here; the user may close the dialog at any later time.
  HWND dlg = CreateDialogParamW(w.inst, MAKEINTRESOURCEW(IDD_FILE_OFFER), w.hwnd, offer_proc,
                                reinterpret_cast<LPARAM>(st));
  if (!dlg) {
    // Without WM_INITDIALOG nobody else owns it.
    if (!w.offer_dialogs.count(offer.id)) delete st;
    return false;
  }
  ShowWindow(dlg, SW_SHOWNORMAL);
  return true;
}

void close_offer_dialog(main_window& w, std::uint32_t id) {
  auto it = w.offer_dialogs.find(id);
  if (it == w.offer_dialogs.end()) return;
  // The handle is copied out first, because DestroyWindow runs WM_DESTROY, which erases the map
  // entry and leaves the iterator invalid.
  HWND dlg = it->second;
  if (auto* st = reinterpret_cast<offer_state*>(GetWindowLongPtrW(dlg, DWLP_USER)))
    st->answered = true;
  DestroyWindow(dlg);
}

// A buffer of "C:\a", "x.txt", "y.txt" gives "C:\a\x.txt" and "C:\a\y.txt". A single part is
// already a full path and is returned as it is; an empty buffer gives no paths. The loop stops at
// the first empty part, so every part has at least one character and back() is valid. A drive root
// such as "C:\" already ends in a backslash and gets no second one.
std::vector<std::wstring> chosen_paths(const wchar_t* buffer) {
  std::vector<std::wstring> parts;
  for (const wchar_t* p = buffer; *p; p += parts.back().size() + 1) parts.emplace_back(p);
  if (parts.size() <= 1) return parts;
  std::wstring folder = parts.front();
  if (folder.back() != L'\\') folder += L'\\';
  std::vector<std::wstring> out;
  for (std::size_t i = 1; i < parts.size(); ++i) out.push_back(folder + parts[i]);
  return out;
}

std::vector<std::wstring> system_chooser(HWND owner, bool folder) {
  const desk::menu_entry* e =
      desk::find_entry(desk::win32_menu(nullptr).items, folder ? CMD_SEND_FOLDER : CMD_SEND_FILES);
  std::string title = e ? desk::plain_label(e->label) : std::string();
  if (title.size() > 3 && title.compare(title.size() - 3, 3, "...") == 0)
    title.resize(title.size() - 3);
  const std::wstring wtitle = wide(title);
  if (folder) {
    std::wstring chosen = browse_folder(owner, wtitle);
    if (chosen.empty()) return {};
    return {chosen};
  }
  // Room for many names: the buffer holds the folder and every name chosen.
  std::vector<wchar_t> buf(1 << 16, L'\0');
  // The zeroed buffer matters: lpstrFile is also an input, and an empty string there means no file
  // is proposed. OFN_EXPLORER gives the NUL-separated names that chosen_paths expects, and
  // OFN_NOCHANGEDIR keeps the process's current directory.
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = buf.data();
  ofn.nMaxFile = static_cast<DWORD>(buf.size());
  ofn.lpstrTitle = wtitle.c_str();
  ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
              OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  // Cancelling and a selection too long for the buffer both fail here, and both count as nothing
  // chosen.
  if (!GetOpenFileNameW(&ofn)) return {};
  return chosen_paths(buf.data());
}

// If w.choose_files is set, it replaces the system dialogs. The selected users are read after the
// chooser returns, and an empty choice makes no offer.
void send_files(main_window& w, bool folder) {
  const std::vector<std::wstring> chosen =
      w.choose_files ? w.choose_files(w.hwnd, folder) : system_chooser(w.hwnd, folder);
  if (chosen.empty()) return;
  offer_paths(w, chosen, selection_of(w));
}

void drop_files(main_window& w, HDROP drop) {
  std::vector<std::wstring> paths;
  const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < n; ++i) {
    // The length excludes the final NUL, so the buffer has one character more and the resize cuts
    // it off again: a path of 10 characters uses a buffer of 11 and ends at 10.
    const UINT len = DragQueryFileW(drop, i, nullptr, 0);
    std::wstring p(static_cast<std::size_t>(len) + 1, L'\0');
    p.resize(DragQueryFileW(drop, i, &p[0], len + 1));
    if (!p.empty()) paths.push_back(p);
  }
  POINT at{};
  // The point must be read before DragFinish frees the drop. It is relative to the main window's
  // client area, and the result is false for a drop outside it.
  const bool in_client = DragQueryPoint(drop, &at) != FALSE;
  DragFinish(drop);
  if (paths.empty()) return;
  // The row of the user list under the drop, if any.
  int row = -1;
  HWND users = control(w, IDC_USERS);
  if (users && in_client) {
    POINT p = at;
    MapWindowPoints(w.hwnd, users, &p, 1);
    RECT c{};
    GetClientRect(users, &c);
    if (PtInRect(&c, p)) {
      const LRESULT hit = SendMessageW(users, LB_ITEMFROMPOINT, 0, MAKELPARAM(p.x, p.y));
      // The low word is the nearest row, and a non-zero high word means that the point lies
      // outside. Row then stays -1, which goes to drop_selection as no row hit.
      if (HIWORD(hit) == 0) row = LOWORD(hit);
    }
  }
  const std::vector<int> before = selection_of(w);
  const std::vector<int> to = desk::drop_selection(w.prog->settings().peers, row, before);
  // The list box is touched only if the selection changes: -1 clears all rows, then the new ones
  // are set. The offer takes its users from the computed list, so it does not depend on the
  // control.
  if (to != before && users) {
    SendMessageW(users, LB_SETSEL, FALSE, -1);
    for (int i : to) SendMessageW(users, LB_SETSEL, TRUE, i);
  }
  offer_paths(w, paths, to);
}

// IsDialogMessageW also dispatches the message it takes, so on true the caller must not translate
// or dispatch it again.
bool route_to_file_dialogs(main_window& w, MSG& msg) {
  const auto takes = [&msg](HWND dlg) {
    return dlg && (msg.hwnd == dlg || IsChild(dlg, msg.hwnd)) && IsDialogMessageW(dlg, &msg);
  };
  if (takes(w.transfers_dialog)) return true;
  // Returning at the first hit is required: the key may have closed the dialog, and its WM_DESTROY
  // erases the entry this loop stands on.
  for (const auto& o : w.offer_dialogs)
    if (takes(o.second)) return true;
  return false;
}
