/*
 * Runs the modeless window that searches the stored history and shows the lines around a chosen
 * hit. Its state is allocated on opening, adopted at WM_INITDIALOG and freed at WM_NCDESTROY,
 * while the caller's slot holds the window handle so that a second opening finds the first. A
 * search turns the fields into a query, fills the rows and the list in the same order and selects
 * the first hit; each newly selected row then reads its surroundings from the store by id. The
 * store is asked for at each use, because it is null while the history is off.
 */
#include "ui_win32/history_dialog.h"

#include <commctrl.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "core/ids.h"
#include "desktop/pref_pages.h"
#include "ui_win32/main_window.h"
#include "ui_win32/wide.h"

namespace {

// In dialog units, which follow the dialog's font; lay_out turns them into pixels.
constexpr int margin_du = 4;

// Kept on the dialog (DWLP_USER) from WM_INITDIALOG to WM_NCDESTROY.
struct history_state {
  // A way to get the store rather than a pointer to it, so the dialog notices when the history is
  // turned on or off while it is open.
  std::function<hist::store*()> store;
  // Borrowed from the caller and read at each search, so it has to outlive the dialog.
  const desk::time_zone* zone = nullptr;
  // The caller's variable for the dialog's handle, written at WM_INITDIALOG and cleared at
  // WM_DESTROY; null when the caller keeps none.
  HWND* slot = nullptr;
  // Row i of the results list shows rows[i].
  std::vector<desk::search_row> rows;
};

// What CreateDialogParam hands over: the dialog adopts the state at
// WM_INITDIALOG and frees it at WM_NCDESTROY.
struct create_args {
  history_state* state = nullptr;
  // Tells who frees the state when creation fails: false leaves it to the opener, true means
  // WM_NCDESTROY does it.
  bool adopted = false;
};

// Indexed by the FIND_ field numbers, as is label_ids, and also by the field a failed query names;
// the order of both tables must follow those numbers.
const int field_ids[desk::FIND_FIELD_COUNT] = {IDC_FIND_TEXT, IDC_FIND_SENDER, IDC_FIND_FROM,
                                               IDC_FIND_TO};
const int label_ids[desk::FIND_FIELD_COUNT] = {IDC_FIND_TEXT_LABEL, IDC_FIND_SENDER_LABEL,
                                               IDC_FIND_FROM_LABEL, IDC_FIND_TO_LABEL};

// The rectangle starts at 0, 0, so its right and bottom come back as x and y in pixels.
RECT dialog_units(HWND dlg, int x, int y) {
  RECT r{0, 0, x, y};
  MapDialogRect(dlg, &r);
  return r;
}

RECT child_box(HWND dlg, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dlg, id), &r);
  // Maps the rectangle's two corners from the screen, meant by the null window, to the dialog's
  // client area, where SetWindowPos places children.
  MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void set_label(HWND dlg, int id, const std::string& label) {
  SetDlgItemTextW(dlg, id, wide(desk::label_text(label, '&')).c_str());
}

// The fields keep their places at the top and the buttons stay at the
// right; the results and the lines around the chosen one share the rest,
// three parts to two.
void lay_out(HWND dlg) {
  RECT c{};
  GetClientRect(dlg, &c);
  const RECT m = dialog_units(dlg, margin_du, margin_du);
  // The buttons move first, because the sender's field is sized from where the search button
  // stands afterwards.
  for (int id : {IDC_FIND_GO, static_cast<int>(IDCANCEL)}) {
    const RECT b = child_box(dlg, id);
    SetWindowPos(GetDlgItem(dlg, id), nullptr, c.right - m.right - (b.right - b.left), b.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
  }
  const RECT go = child_box(dlg, IDC_FIND_GO);
  const RECT status = child_box(dlg, IDC_FIND_STATUS);
  SetWindowPos(GetDlgItem(dlg, IDC_FIND_STATUS), nullptr, 0, 0, c.right - m.right - status.left,
               status.bottom - status.top, SWP_NOMOVE | SWP_NOZORDER);
  const RECT sender = child_box(dlg, IDC_FIND_SENDER);
  // The sender's field reaches up to the buttons.
  SetWindowPos(GetDlgItem(dlg, IDC_FIND_SENDER), nullptr, 0, 0,
               (go.left - m.right) - sender.left > 0 ? (go.left - m.right) - sender.left : 1,
               sender.bottom - sender.top, SWP_NOMOVE | SWP_NOZORDER);
  const RECT results_label = child_box(dlg, IDC_FIND_RESULTS_LABEL);
  const RECT around_label = child_box(dlg, IDC_FIND_AROUND_LABEL);
  const int label_h = around_label.bottom - around_label.top;
  const int top = results_label.bottom + m.bottom / 2;
  // What is left after the margins and the second label. With a client height of 400, top 120,
  // margin 8 and label 16, room is 400 - 120 - 8 - 16 - 8 - 4 = 244; the list gets 146, the lines
  // around 98, and the lower box ends at 392, one margin above the edge. Without room both heights
  // fall back to 1, never to a negative size.
  const int room = c.bottom - top - m.bottom - label_h - m.bottom - m.bottom / 2;
  const int list_h = room > 0 ? room * 3 / 5 : 1;
  const int around_h = room > 0 ? room - list_h : 1;
  const int width = c.right - 2 * m.right;
  SetWindowPos(GetDlgItem(dlg, IDC_FIND_RESULTS), nullptr, m.right, top, width, list_h,
               SWP_NOZORDER);
  const int label_y = top + list_h + m.bottom;
  SetWindowPos(GetDlgItem(dlg, IDC_FIND_AROUND_LABEL), nullptr, m.right, label_y, width, label_h,
               SWP_NOZORDER);
  SetWindowPos(GetDlgItem(dlg, IDC_FIND_AROUND), nullptr, m.right, label_y + label_h + m.bottom / 2,
               width, around_h, SWP_NOZORDER);
  InvalidateRect(dlg, nullptr, TRUE);
}

// A negative position is raised to 0: an owner at 10 that is 400 wide and a dialog of 600 give 10
// - 100 = -90, which would hide the dialog's left part on the primary screen.
void centre_over_owner(HWND dlg) {
  HWND owner = GetWindow(dlg, GW_OWNER);
  RECT o{}, d{};
  if (!owner || !GetWindowRect(owner, &o)) return;
  GetWindowRect(dlg, &d);
  int x = o.left + ((o.right - o.left) - (d.right - d.left)) / 2;
  int y = o.top + ((o.bottom - o.top) - (d.bottom - d.top)) / 2;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  SetWindowPos(dlg, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void set_status(HWND dlg, const std::string& text) {
  SetDlgItemTextW(dlg, IDC_FIND_STATUS, wide(text).c_str());
}

// A missing callback counts the same as a store that is off.
hist::store* store_of(const history_state& s) { return s.store ? s.store() : nullptr; }

// True when the history is off, with the status line saying so; otherwise the status is left
// untouched.
bool say_if_off(HWND dlg, const history_state& s) {
  if (store_of(s)) return false;
  set_status(dlg, desk::find_off_text());
  return true;
}

int selected_row(HWND dlg) {
  // The search for a selected item starts before the first one, and -1 comes back when there is
  // none.
  return static_cast<int>(SendDlgItemMessageW(dlg, IDC_FIND_RESULTS, LVM_GETNEXTITEM,
                                              static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void show_around(HWND dlg, history_state& s) {
  HWND edit = GetDlgItem(dlg, IDC_FIND_AROUND);
  const int i = selected_row(dlg);
  hist::store* db = store_of(s);
  // The index is checked against the rows because list and rows are not changed in one step;
  // without a valid row or a store the box is emptied.
  if (i < 0 || static_cast<std::size_t>(i) >= s.rows.size() || !db) {
    SetWindowTextW(edit, L"");
    return;
  }
  const std::int64_t id = s.rows[static_cast<std::size_t>(i)].id;
  const std::vector<desk::around_line> lines =
      desk::around_lines(db->around(id, desk::around_before, desk::around_after), id, *s.zone);
  std::string text = desk::around_text(lines, "\r\n", desk::AROUND_MARK);
  // Takes off the length of one CR LF, so that the text does not end in an empty line.
  if (text.size() >= 2) text.resize(text.size() - 2);
  SetWindowTextW(edit, wide(text).c_str());
  // The chosen line selected and in sight.
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (!lines[n].chosen) continue;
    // Line n of the box is taken for lines[n], which holds as long as each entry fills exactly one
    // line there. EM_LINELENGTH wants a character index, not a line number, so the start is
    // fetched first: start 40 and length 25 select 40 to 65.
    const LRESULT start = SendMessageW(edit, EM_LINEINDEX, n, 0);
    const LRESULT length = SendMessageW(edit, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(start), start + length);
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    break;
  }
}

// The old results go before anything is checked, so a search that fails or finds the history off
// leaves no stale hits beside its message.
void find(HWND dlg, history_state& s) {
  HWND list = GetDlgItem(dlg, IDC_FIND_RESULTS);
  s.rows.clear();
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  SetDlgItemTextW(dlg, IDC_FIND_AROUND, L"");
  if (say_if_off(dlg, s)) return;
  desk::search_fields f;
  f.text = window_text(GetDlgItem(dlg, IDC_FIND_TEXT));
  f.sender = window_text(GetDlgItem(dlg, IDC_FIND_SENDER));
  f.from = window_text(GetDlgItem(dlg, IDC_FIND_FROM));
  f.to = window_text(GetDlgItem(dlg, IDC_FIND_TO));
  const desk::query_result q = desk::make_query(f, *s.zone);
  if (!q.ok) {
    set_status(dlg, q.error);
    // A negative field means that the error belongs to no single field, and the focus stays where
    // it is.
    if (q.field >= 0) {
      HWND bad = GetDlgItem(dlg, field_ids[q.field]);
      // WM_NEXTDLGCTL moves the focus and keeps the default button right, which SetFocus alone
      // would not do; the text is then selected for typing over.
      SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(bad), TRUE);
      SendMessageW(bad, EM_SETSEL, 0, -1);
    }
    return;
  }
  // The store answers a search of a million lines in well under a tenth of
  // a second: it runs here, between two messages of the dialog.
  s.rows = desk::rows_of(store_of(s)->search(q.q), *s.zone);
  set_status(dlg, desk::find_count_text(s.rows.size()));
  // Painting is held back while the rows go in, so the list does not redraw for each one; it has
  // to be switched on again and invalidated below.
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    const desk::search_row& r = s.rows[i];
    const std::string cols[desk::SEARCH_COLUMN_COUNT] = {r.time, r.sender, r.to, r.text};
    // pszText is not const, so the text sits in a writable string, which has to last only for the
    // call because the list view copies it.
    std::wstring first = wide(cols[0]);
    LVITEMW it{};
    it.mask = LVIF_TEXT;
    it.iItem = static_cast<int>(i);
    it.pszText = &first[0];
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    for (int c = 1; c < desk::SEARCH_COLUMN_COUNT; ++c) {
      std::wstring t = wide(cols[c]);
      LVITEMW sub{};
      sub.iSubItem = c;
      sub.pszText = &t[0];
      SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
    }
  }
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  // Selecting and focusing the first hit lets the arrow keys move on from it.
  if (!s.rows.empty()) {
    LVITEMW st{};
    st.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    st.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&st));
  }
  // Needed for a search without hits too, where no selection changes and so no notification
  // arrives.
  show_around(dlg, s);
}

void init(HWND dlg, history_state& s) {
  SetWindowTextW(dlg, wide(desk::find_title()).c_str());
  for (int f = 0; f < desk::FIND_FIELD_COUNT; ++f) {
    set_label(dlg, label_ids[f], desk::find_field_label(f));
    // The two date fields take 20 characters, the text and the sender 512.
    SendDlgItemMessageW(dlg, field_ids[f], EM_SETLIMITTEXT,
                        f == desk::FIND_FROM || f == desk::FIND_TO ? 20 : 512, 0);
  }
  set_label(dlg, IDC_FIND_GO, desk::find_button_label());
  set_label(dlg, IDCANCEL, desk::find_close_label());
  SetDlgItemTextW(dlg, IDC_FIND_RESULTS_LABEL, wide(desk::find_results_name()).c_str());
  SetDlgItemTextW(dlg, IDC_FIND_AROUND_LABEL, wide(desk::find_around_name()).c_str());
  HWND list = GetDlgItem(dlg, IDC_FIND_RESULTS);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
               LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
  // Four horizontal dialog units are one average character. If they come to 7 pixels, a column of
  // 20 characters is 140 pixels wide.
  const int char_px = dialog_units(dlg, 4, 0).right;
  for (int c = 0; c < desk::SEARCH_COLUMN_COUNT; ++c) {
    std::wstring title = wide(desk::search_column_title(c));
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.pszText = &title[0];
    col.cx = desk::search_column_chars(c) * char_px;
    col.iSubItem = c;
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  // The surroundings of a day's talk are more than an edit's default holds.
  SendDlgItemMessageW(dlg, IDC_FIND_AROUND, EM_SETLIMITTEXT, 0, 0);
  say_if_off(dlg, s);
  lay_out(dlg);
  centre_over_owner(dlg);
}

// DWLP_USER is null before WM_INITDIALOG and after WM_NCDESTROY, so cases that use the state check
// it first. Sizing needs only the window and works without it.
INT_PTR CALLBACK history_proc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* s = reinterpret_cast<history_state*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      auto* args = reinterpret_cast<create_args*>(lparam);
      // Set before anything else: from here on WM_NCDESTROY frees the state, even if the creation
      // still fails.
      args->adopted = true;
      s = args->state;
      SetWindowLongPtrW(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
      if (s->slot) *s->slot = dlg;
      init(dlg, *s);
      return TRUE;
    }
    case WM_SIZE: lay_out(dlg); return TRUE;
    case WM_GETMINMAXINFO: {
      auto* mm = reinterpret_cast<MINMAXINFO*>(lparam);
      // The smallest size is kept in dialog units too, so that it grows with the font.
      const RECT r = dialog_units(dlg, 300, 160);
      mm->ptMinTrackSize.x = r.right;
      mm->ptMinTrackSize.y = r.bottom;
      return TRUE;
    }
    case WM_ACTIVATE:
      // Turned on or off meanwhile: said as it comes forward.
      if (s && LOWORD(wparam) != WA_INACTIVE && s->rows.empty()) {
        // The status is cleared only if it still shows the text for a history that is off; a count
        // or an error from a search stays.
        const std::wstring off = wide(desk::find_off_text());
        if (!say_if_off(dlg, *s) && wide_window_text(GetDlgItem(dlg, IDC_FIND_STATUS)) == off)
          set_status(dlg, std::string());
      }
      // FALSE leaves the dialog manager to do its own part of the activation, such as restoring
      // the focus.
      return FALSE;
    case WM_NOTIFY: {
      const auto* h = reinterpret_cast<NMHDR*>(lparam);
      if (!s || h->idFrom != IDC_FIND_RESULTS || h->code != LVN_ITEMCHANGED) return FALSE;
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
      // Moving the selection notifies for the row that loses it as well as the one that gains it;
      // only the gain loads new surroundings.
      if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED))
        show_around(dlg, *s);
      return FALSE;
    }
    case WM_COMMAND:
      if (!s) return FALSE;
      switch (LOWORD(wparam)) {
        case IDOK:  // Enter with the focus on no button
        case IDC_FIND_GO: find(dlg, *s); return TRUE;
        // A modeless dialog is ended by DestroyWindow; EndDialog is for modal ones.
        case IDCANCEL: DestroyWindow(dlg); return TRUE;
        default: return FALSE;
      }
    case WM_DESTROY:
      // Cleared only while it still names this window, so another handle stored there is not lost.
      if (s && s->slot && *s->slot == dlg) *s->slot = nullptr;
      return FALSE;
    // The last message a window gets: its controls are gone by now and can send nothing that needs
    // the state. The pointer is reset before the state is deleted.
    case WM_NCDESTROY:
      SetWindowLongPtrW(dlg, DWLP_USER, 0);
      delete s;
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

// With a dialog already in SLOT it is brought forward and returned as it is, and STORE and ZONE go
// unused. Otherwise returns the new window, or null when it could not be created.
HWND open_history_dialog(HINSTANCE inst, HWND owner, std::function<hist::store*()> store,
                         HWND* slot, const desk::time_zone& zone) {
  if (slot && *slot) {
    ShowWindow(*slot, SW_SHOWNORMAL);
    SetForegroundWindow(*slot);
    SetFocus(GetDlgItem(*slot, IDC_FIND_TEXT));
    return *slot;
  }
  auto* s = new history_state;
  s->store = std::move(store);
  s->zone = &zone;
  s->slot = slot;
  create_args args;
  args.state = s;
  HWND dlg = CreateDialogParamW(inst, MAKEINTRESOURCEW(IDD_HISTORY), owner, history_proc,
                                reinterpret_cast<LPARAM>(&args));
  // Creation failed before WM_INITDIALOG, so no window procedure will ever free the state.
  if (!args.adopted) delete s;
  if (!dlg) {
    if (slot) *slot = nullptr;
    return nullptr;
  }
  ShowWindow(dlg, SW_SHOWNORMAL);
  SetFocus(GetDlgItem(dlg, IDC_FIND_TEXT));
  return dlg;
}

bool open_history_dialog(main_window& w) {
  app::program* prog = w.prog;
  // The callback holds the program's pointer, not the window's record, so the program must outlive
  // the dialog.
  return open_history_dialog(
             w.inst, w.hwnd, [prog] { return prog->history(); }, &w.history_dialog) != nullptr;
}

// For the message loop: IsDialogMessageW gives a modeless dialog its Tab, Enter and Escape keys.
// True means that the message is dealt with and must not be translated or dispatched again.
bool route_to_history_dialog(HWND dlg, MSG& msg) {
  return dlg && (msg.hwnd == dlg || IsChild(dlg, msg.hwnd)) && IsDialogMessageW(dlg, &msg);
}
