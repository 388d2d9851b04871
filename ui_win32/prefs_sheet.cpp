/*
 * Runs the preferences as a modal property sheet and keeps its controls in step with a
 * desk::preferences model. run_preferences_sheet opens the model, hands a page_state to each page
 * through lParam and waits for the sheet to close. page_proc fills a page from the model when its
 * window is made, and from then on sends clicks, typing and spin steps back to it. The model
 * decides what is enabled, selected or shown, so the handlers write to it first and then redraw
 * from it. PSN_APPLY sets the shared accepted flag, which decides between ok() and cancel() at the
 * end.
 */
#include "ui_win32/prefs_sheet.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <array>
#include <string>
#include <vector>

#include "core/ids.h"
#include "desktop/preferences.h"
#include "ui_win32/main_window.h"
#include "ui_win32/wide.h"

namespace {

using desk::field_kind;
using desk::pref_field;

// The about page's lines that have no number in the model, in order.
constexpr int ABOUT_SPARE_IDS[] = {IDC_PREFS_ABOUT_BUILD, IDC_PREFS_ABOUT_THANKS,
                                   IDC_PREFS_ABOUT_RIGHTS, IDC_PREFS_ABOUT_MAIL};

struct sheet_state;

// One page's own state, kept on the page (DWLP_USER).
struct page_state {
  sheet_state* sheet = nullptr;
  // The page's place in model.pages(), and also the number that show_page() takes.
  int index = 0;
  HWND hwnd = nullptr;
  bool filling = false;           // controls being set from the model
  HBRUSH sample_brush = nullptr;  // colour page: the chosen pair's background
  HBRUSH face_brush = nullptr;    // about page: behind the link
  RECT link{};                    // about page: the link, in page coordinates
};

// Lives on the stack of run_preferences_sheet. The pages hold pointers into it, so it must neither
// move nor end while the sheet is open. PAGE_COUNT must cover all the model's pages.
struct sheet_state {
  explicit sheet_state(main_window& win) : w(win), model(*win.prog, desk::prefs_build::win32) {}
  main_window& w;
  desk::preferences model;
  const prefs_sheet_hooks* hooks = nullptr;
  bool accepted = false;
  std::array<page_state, desk::PAGE_COUNT> pages{};
};

std::string item_text(HWND page, int id) { return window_text(GetDlgItem(page, id)); }

const std::vector<pref_field>& fields_of(const page_state& p) {
  return p.sheet->model.pages()[static_cast<std::size_t>(p.index)].fields;
}

// Id 0 means that a field has no control number of its own. Several fields may share it, so it
// matches none of them.
const pref_field* field_of(const page_state& p, int id) {
  for (const pref_field& f : fields_of(p))
    if (f.id == id && id != 0) return &f;
  return nullptr;
}

// The field whose spin control is SPIN.
const pref_field* spun_field(const page_state& p, int spin) {
  for (const pref_field& f : fields_of(p))
    if (f.spin == spin && spin != 0) return &f;
  return nullptr;
}

// The control of KIND in the list group that ROW belongs to.
int entry_of(const page_state& p, const core::setting* row, field_kind kind) {
  // A list, its entry line and its buttons are tied together by the same row pointer. The result
  // is 0 when the group has no control of that kind.
  for (const pref_field& f : fields_of(p))
    if (f.row == row && f.kind == kind) return f.id;
  return 0;
}

// Setting an edit's text sends EN_CHANGE before the call returns. The flag makes on_command ignore
// it, or the model would be handed its own text as if the user had typed it. It is cleared rather
// than restored, so calls must not nest.
void set_item_text(page_state& p, int id, const std::string& text) {
  p.filling = true;
  SetDlgItemTextW(p.hwnd, id, wide(text).c_str());
  p.filling = false;
}

// Empties the list first, so it can run again after every button press. LB_SETCURSEL sends no
// LBN_SELCHANGE, so the filling flag is not needed here.
void fill_list(page_state& p, int id) {
  const desk::preferences& m = p.sheet->model;
  HWND list = GetDlgItem(p.hwnd, id);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const std::string& line : m.lines(id))
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(line).c_str()));
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(m.selected(id)), 0);
}

void refresh_enabled(page_state& p) {
  for (const pref_field& f : fields_of(p))
    if (f.id != 0 && f.kind != field_kind::static_text && f.kind != field_kind::link)
      EnableWindow(GetDlgItem(p.hwnd, f.id), p.sheet->model.enabled(f.id));
}

// With no colour chosen the brush stays null, and WM_CTLCOLORSTATIC then leaves the sample in the
// system's colours. The new brush must be in place before the repaint asks for it.
void refresh_sample(page_state& p) {
  if (p.sample_brush) DeleteObject(p.sample_brush);
  p.sample_brush = nullptr;
  const desk::preferences::sample_colours s = p.sheet->model.sample();
  if (s.chosen) p.sample_brush = CreateSolidBrush(s.bg);
  InvalidateRect(GetDlgItem(p.hwnd, IDC_PREFS_SAMPLE), nullptr, TRUE);
}

// Meant to run once for each page window: the colour list is filled without being emptied, and
// face_brush is made without freeing an earlier one.
void fill_page(page_state& p) {
  desk::preferences& m = p.sheet->model;
  m.show_page(p.index);
  std::size_t spare = 0;
  for (const pref_field& f : fields_of(p)) {
    HWND h = f.id ? GetDlgItem(p.hwnd, f.id) : nullptr;
    switch (f.kind) {
      case field_kind::check:
        CheckDlgButton(p.hwnd, f.id, m.value(f.id) ? BST_CHECKED : BST_UNCHECKED);
        break;
      case field_kind::number:
        SendMessageW(GetDlgItem(p.hwnd, f.spin), UDM_SETRANGE32, static_cast<WPARAM>(f.min),
                     static_cast<LPARAM>(f.max));
        // A limit of 0 keeps the control's own. The limit holds back typing only; text set by the
        // program may be longer.
        if (f.limit) SendMessageW(h, EM_LIMITTEXT, static_cast<WPARAM>(f.limit), 0);
        set_item_text(p, f.id, m.text(f.id));
        break;
      case field_kind::text:
      case field_kind::password:
      case field_kind::list_entry:
        if (f.limit) SendMessageW(h, EM_LIMITTEXT, static_cast<WPARAM>(f.limit), 0);
        set_item_text(p, f.id, m.text(f.id));
        break;
      case field_kind::choice:
        SendMessageW(h, CB_RESETCONTENT, 0, 0);
        for (const std::string& line : f.lines)
          SendMessageW(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(line).c_str()));
        SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(m.value(f.id)), 0);
        break;
      case field_kind::list: fill_list(p, f.id); break;
      case field_kind::colour_list:
        for (const std::string& line : f.lines)
          SendMessageW(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(line).c_str()));
        break;
      case field_kind::static_text:
      case field_kind::link: {
        int id = f.id;
        // Lines without an id take the spare controls in turn: the first gets
        // IDC_PREFS_ABOUT_BUILD, the second IDC_PREFS_ABOUT_THANKS. Once the four are used up, id
        // stays 0.
        if (!id && spare < sizeof ABOUT_SPARE_IDS / sizeof *ABOUT_SPARE_IDS)
          id = ABOUT_SPARE_IDS[spare++];
        SetDlgItemTextW(p.hwnd, id, wide(f.label).c_str());
        break;
      }
      default: break;
    }
    if (f.kind == field_kind::link) {
      GetWindowRect(h, &p.link);
      // Both corners go from screen to page coordinates, the ones mouse messages use. A link field
      // needs an id of its own, since h is null without one.
      MapWindowPoints(nullptr, p.hwnd, reinterpret_cast<POINT*>(&p.link), 2);
      p.face_brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    }
  }
  refresh_enabled(p);
}

// What the user typed goes to the model before anything reads it.
void read_texts(page_state& p) {
  // A number field without the typed flag is left out here, just as on_spin does not read its text
  // back.
  for (const pref_field& f : fields_of(p))
    if (f.kind == field_kind::text || f.kind == field_kind::password ||
        f.kind == field_kind::list_entry || (f.kind == field_kind::number && f.typed))
      p.sheet->model.set_text(f.id, item_text(p.hwnd, f.id));
}

void edit_colour(page_state& p) {
  desk::preferences& m = p.sheet->model;
  core::colour start = 0;
  if (!m.colour_to_edit(start)) return;
  // Sixteen black custom slots each time.
  COLORREF custom[16] = {};
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  // The owner is the sheet, since the page is only a child window in it.
  cc.hwndOwner = GetParent(p.hwnd);
  cc.rgbResult = start;
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT;
  // Cancelling leaves both the model and the sample as they were.
  if (!ChooseColorW(&cc)) return;
  m.set_colour(cc.rgbResult);
  refresh_sample(p);
}

// For buttons other than the colour one, the entry's text must reach the model before press() acts
// on it. When press() returns false the controls stay untouched; otherwise the list and the entry
// are both shown anew from the model. The button's row must have a list and an entry.
void on_button(page_state& p, const pref_field& f) {
  desk::preferences& m = p.sheet->model;
  if (f.action == desk::pref_action::edit_colour) {
    edit_colour(p);
    return;
  }
  const int entry = entry_of(p, f.row, field_kind::list_entry);
  const int list = entry_of(p, f.row, field_kind::list);
  m.set_text(entry, item_text(p.hwnd, entry));
  if (!m.press(f.id)) return;
  fill_list(p, list);
  set_item_text(p, entry, m.text(entry));
  if (f.action == desk::pref_action::add) SetFocus(GetDlgItem(p.hwnd, entry));
}

void on_command(page_state& p, int id, int code) {
  const pref_field* f = field_of(p, id);
  if (!f || p.filling) return;
  desk::preferences& m = p.sheet->model;
  HWND h = GetDlgItem(p.hwnd, id);
  // The kind is looked at before the code because notification numbers overlap: 1 is LBN_SELCHANGE
  // from a list box but BN_PAINT from a button.
  switch (f->kind) {
    case field_kind::check:
      if (code != BN_CLICKED) return;
      // The state is read after the click, so this relies on a check box that flips itself. Other
      // fields may depend on the value, hence the refresh of the whole page.
      m.set_value(id, IsDlgButtonChecked(p.hwnd, id) == BST_CHECKED);
      refresh_enabled(p);
      break;
    case field_kind::button:
      if (code == BN_CLICKED) on_button(p, *f);
      break;
    case field_kind::choice:
      if (code == CBN_SELCHANGE) m.set_value(id, SendMessageW(h, CB_GETCURSEL, 0, 0));
      break;
    case field_kind::list:
      if (code != LBN_SELCHANGE) return;
      m.select(id, static_cast<int>(SendMessageW(h, LB_GETCURSEL, 0, 0)));
      set_item_text(p, entry_of(p, f->row, field_kind::list_entry),
                    m.text(entry_of(p, f->row, field_kind::list_entry)));
      break;
    case field_kind::colour_list:
      if (code != LBN_SELCHANGE) return;
      m.select(id, static_cast<int>(SendMessageW(h, LB_GETCURSEL, 0, 0)));
      refresh_sample(p);
      break;
    case field_kind::text:
    case field_kind::password:
    case field_kind::list_entry:
    case field_kind::number:
      if (code == EN_CHANGE) m.set_text(id, item_text(p.hwnd, id));
      break;
    default: break;
  }
}

// An arrow of a spin control: the model steps and wraps, the updown only asks.
bool on_spin(page_state& p, const NMUPDOWN& n) {
  const pref_field* f = spun_field(p, static_cast<int>(n.hdr.idFrom));
  if (!f) return false;
  desk::preferences& m = p.sheet->model;
  // The step has to start from what is on screen, which may have been typed since.
  if (f->typed) m.set_text(f->id, item_text(p.hwnd, f->id));
  // Only the direction counts. An arrow held down speeds up and may ask for 5 at once, which is
  // still one step.
  m.step(f->id, n.iDelta > 0 ? 1 : -1);
  set_item_text(p, f->id, m.text(f->id));
  return true;
}

// face_brush is made only on a page with a link, so it also tells whether the rectangle means
// anything.
bool over_link(const page_state& p, POINT at) { return p.face_brush && PtInRect(&p.link, at); }

void open_link(page_state& p) {
  const std::string address = item_text(p.hwnd, IDC_PREFS_LINK);
  const prefs_sheet_hooks* hooks = p.sheet->hooks;
  // A hook takes the place of the shell call; without one the system opens the address.
  if (hooks && hooks->open_link) hooks->open_link(p.hwnd, address);
  else ShellExecuteW(p.hwnd, L"open", wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// A dialog procedure's own return value only says that the message was handled. The answer the
// sender reads goes into DWLP_MSGRESULT, and is set last so that no nested message overwrites it.
INT_PTR result(HWND page, LONG_PTR r) {
  SetWindowLongPtrW(page, DWLP_MSGRESULT, r);
  return TRUE;
}

INT_PTR CALLBACK page_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_INITDIALOG) {
    // A property page gets its PROPSHEETPAGEW here, not the bare lParam, so the page_state is one
    // step further in.
    auto* p = reinterpret_cast<page_state*>(reinterpret_cast<PROPSHEETPAGEW*>(lparam)->lParam);
    p->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(p));
    fill_page(*p);
    return TRUE;
  }
  auto* p = reinterpret_cast<page_state*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  // Messages such as WM_SETFONT arrive before WM_INITDIALOG has stored the pointer, and others
  // after WM_DESTROY has cleared it.
  if (!p) return FALSE;

  switch (msg) {
    case WM_COMMAND: on_command(*p, LOWORD(wparam), HIWORD(wparam)); return TRUE;
    case WM_NOTIFY: {
      const NMHDR* h = reinterpret_cast<NMHDR*>(lparam);
      // TRUE as the result stops the updown from moving its own position, so the model's value is
      // the one that stays.
      if (h->code == UDN_DELTAPOS)
        return on_spin(*p, *reinterpret_cast<NMUPDOWN*>(lparam)) ? result(hwnd, TRUE) : FALSE;
      // Sent on OK to the pages whose windows were made. A page that was never opened gets none,
      // and the model keeps its values as they were.
      if (h->code == PSN_APPLY) {
        read_texts(*p);
        p->sheet->accepted = true;
        return result(hwnd, PSNRET_NOERROR);
      }
      return FALSE;
    }
    case WM_CTLCOLORSTATIC: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
      HDC dc = reinterpret_cast<HDC>(wparam);
      if (id == IDC_PREFS_SAMPLE && p->sample_brush) {
        const desk::preferences::sample_colours s = p->sheet->model.sample();
        SetTextColor(dc, s.fg);
        SetBkColor(dc, s.bg);
        // The page still owns the brush it returns; the system does not delete it.
        return reinterpret_cast<INT_PTR>(p->sample_brush);
      }
      if (id == IDC_PREFS_LINK && p->face_brush) {
        // The theme's link colour, made to read on the page (a dark theme).
        const COLORREF face = GetSysColor(COLOR_BTNFACE);
        // The system colours are swapped on their way into the desk functions, and the answer is
        // swapped back before GDI gets it.
        const core::colour theme = desk::theme_link(core::swap_rgb(GetSysColor(COLOR_HOTLIGHT)));
        SetTextColor(dc, core::swap_rgb(desk::readable_link(theme, core::swap_rgb(face))));
        SetBkColor(dc, face);
        return reinterpret_cast<INT_PTR>(p->face_brush);
      }
      return FALSE;
    }
    case WM_SETCURSOR: {
      if (!p->face_brush || LOWORD(lparam) != HTCLIENT) return FALSE;
      // WM_SETCURSOR carries no position, so the pointer is looked up. Answering TRUE keeps the
      // default handling from setting the cursor again.
      POINT at{};
      GetCursorPos(&at);
      ScreenToClient(hwnd, &at);
      SetCursor(LoadCursorA(nullptr, over_link(*p, at) ? IDC_HAND : IDC_ARROW));
      return result(hwnd, TRUE);
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // The casts keep the sign: a coordinate of -1 would otherwise read as 65535.
      const POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      if (over_link(*p, at)) open_link(*p);
      return TRUE;
    }
    case WM_DESTROY:
      if (p->sample_brush) DeleteObject(p->sample_brush);
      if (p->face_brush) DeleteObject(p->face_brush);
      p->sample_brush = p->face_brush = nullptr;
      // The page_state outlives the window, but late messages must no longer reach it.
      SetWindowLongPtrW(hwnd, DWLP_USER, 0);
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace

bool run_preferences_sheet(main_window& w, int start, const prefs_sheet_hooks& hooks) {
  sheet_state st(w);
  st.hooks = &hooks;
  st.model.open();
  const std::vector<desk::pref_page>& pages = st.model.pages();
  std::vector<PROPSHEETPAGEW> psp(pages.size());
  std::vector<std::wstring> titles;
  // All titles are stored before any c_str() is taken. Growing the vector later could move the
  // strings and leave pszTitle dangling.
  for (const desk::pref_page& page : pages) titles.push_back(wide(page.name));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    st.pages[i].sheet = &st;
    st.pages[i].index = static_cast<int>(i);
    PROPSHEETPAGEW& pg = psp[i];
    pg.dwSize = sizeof pg;
    pg.dwFlags = PSP_USETITLE;
    pg.hInstance = w.inst;
    pg.pszTemplate = MAKEINTRESOURCEW(pages[i].id);
    pg.pfnDlgProc = page_proc;
    pg.pszTitle = titles[i].c_str();
    pg.lParam = reinterpret_cast<LPARAM>(&st.pages[i]);
  }
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  // The pages come as an array of structures, not handles, and there is no Apply button, so
  // accepting and closing go together.
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
  h.hwndParent = w.hwnd;
  h.hInstance = w.inst;
  h.pszCaption = L"Properties";
  h.nPages = static_cast<UINT>(psp.size());
  h.nStartPage = static_cast<UINT>(start);
  h.ppsp = psp.data();
  // Returns once the sheet is closed. Its result is not needed: if the sheet fails to open,
  // accepted stays false and the model is cancelled, so open() is matched by either ok() or
  // cancel().
  PropertySheetW(&h);
  if (!st.accepted) {
    st.model.cancel();
    return false;
  }
  st.model.ok();
  return true;
}
