#include "ui_win32/panel.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/ids.h"
#include "core/texts.h"
#include "desktop/user_list.h"
#include "platform/platform.h"
#include "ui_win32/localize.h"
#include "ui_win32/wide.h"

namespace {

enum brush_index { DIALOG_BRUSH, USERS_BRUSH, MESSAGES_BRUSH, MESSAGE_BRUSH };

main_window* owner_of(HWND panel) {
  return reinterpret_cast<main_window*>(GetWindowLongPtrW(panel, DWLP_USER));
}

desk::size client_size(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  return {r.right - r.left, r.bottom - r.top};
}

desk::size window_size(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return {r.right - r.left, r.bottom - r.top};
}

void place_controls(main_window& w) {
  panel_state& p = w.panel;
  if (!p.laid_out) return;
  const desk::control_boxes boxes = desk::place_panel(p.layout, p.sizes, client_size(p.hwnd));
  for (int id = IDC_INPUT; id <= IDC_MESSAGES; ++id) {
    const desk::box& b = boxes[desk::control_index(id)];
    SetWindowPos(control(w, id), nullptr, b.x, b.y, b.width, b.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

// Peers are selected one click at a time; a separator never stays selected.
void selection_changed(main_window& w) {
  const HWND list = control(w, IDC_USERS);
  const int n = static_cast<int>(SendMessageW(list, LB_GETSELCOUNT, 0, 0));
  if (n > 0) {
    std::vector<int> selected(static_cast<std::size_t>(n));
    SendMessageW(list, LB_GETSELITEMS, static_cast<WPARAM>(n),
                 reinterpret_cast<LPARAM>(selected.data()));
    std::sort(selected.begin(), selected.end());
    for (int i : desk::separators_to_deselect(w.prog->settings().peers, selected))
      SendMessageW(list, LB_SETSEL, FALSE, i);
  }
  // A tip that is showing asks for its text again.
  if (w.panel.tooltip) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = w.panel.hwnd;
    ti.uId = reinterpret_cast<UINT_PTR>(list);
    ti.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(w.panel.tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

const wchar_t* list_tip(main_window& w) {
  const HWND list = control(w, IDC_USERS);
  POINT at{};
  GetCursorPos(&at);
  ScreenToClient(list, &at);
  // A narrow tip breaks its lines where the text does.
  SendMessageW(w.panel.tooltip, TTM_SETMAXTIPWIDTH, 0, 80);
  const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(at.x, at.y));
  const int index = HIWORD(hit) ? -1 : static_cast<int>(LOWORD(hit));
  w.panel.tip = wide(desk::user_list_tip(w.prog->settings().peers, index, desk::NBSP_UTF8));
  return w.panel.tip.c_str();
}

void create_tooltip(main_window& w) {
  panel_state& p = w.panel;
  p.tooltip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, p.hwnd, nullptr, w.inst,
                              nullptr);
  if (!p.tooltip) return;  // the panel works without it
  TOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = p.hwnd;
  ti.uId = reinterpret_cast<UINT_PTR>(control(w, IDC_USERS));
  ti.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(p.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

void delete_brushes(panel_state& p) {
  for (HBRUSH& b : p.brushes) {
    if (b) DeleteObject(b);
    b = nullptr;
  }
}

// The colours a control asks for: null leaves it to the system.
HBRUSH control_colours(main_window& w, HDC dc, HWND from) {
  const core::global_var& g = w.prog->settings();
  const panel_state& p = w.panel;
  const int id = from == p.hwnd ? 0 : GetDlgCtrlID(from);
  if (g.UseSystemColours) {
    if (id == IDC_MESSAGES && g.UseColorWindow) {
      // The system's own brush: nothing to make or free at every request.
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return GetSysColorBrush(COLOR_WINDOW);
    }
    return nullptr;
  }
  int fg = core::COL_DIALOG_FG, bg = core::COL_DIALOG_BG, brush = DIALOG_BRUSH;
  switch (id) {
    case IDC_MESSAGES:
      fg = core::COL_MESSAGES_FG;
      bg = core::COL_MESSAGES_BG;
      brush = MESSAGES_BRUSH;
      break;
    case IDC_INPUT:
      fg = core::COL_MESSAGE_FG;
      bg = core::COL_MESSAGE_BG;
      brush = MESSAGE_BRUSH;
      break;
    case IDC_USERS:
      fg = core::COL_USERS_FG;
      bg = core::COL_USERS_BG;
      brush = USERS_BRUSH;
      break;
    default: break;
  }
  SetTextColor(dc, g.colours[fg]);
  SetBkColor(dc, g.colours[bg]);
  return p.brushes[brush];
}

void record_focus(main_window& w, HWND control_window) { w.saved_focus = control_window; }

// The input line takes INPUT_LIMIT characters. The control counts UTF-16
// units, two for a character outside the Basic Multilingual Plane: it may
// hold twice as many, and the characters past the limit are cut from what
// was just typed or pasted, as the control itself cuts at its own limit.
void limit_input(main_window& w) {
  panel_state& p = w.panel;
  const HWND input = control(w, IDC_INPUT);
  const std::wstring now = wide_window_text(input);
  const std::size_t limit = static_cast<std::size_t>(core::INPUT_LIMIT);
  if (char_count(now) <= limit) {
    p.input_kept = now;
    return;
  }
  const std::wstring& was = p.input_kept;
  std::size_t head = 0, tail = 0;
  while (head < was.size() && head < now.size() && was[head] == now[head]) ++head;
  while (tail < was.size() - head && tail < now.size() - head &&
         was[was.size() - 1 - tail] == now[now.size() - 1 - tail])
    ++tail;
  // Never half a surrogate pair on either side of the new text.
  if (head > 0 && IS_HIGH_SURROGATE(now[head - 1])) --head;
  if (tail > 0 && IS_LOW_SURROGATE(now[now.size() - tail])) --tail;
  const std::wstring before = now.substr(0, head), after = now.substr(now.size() - tail);
  const std::wstring added = now.substr(head, now.size() - head - tail);
  const std::size_t kept = char_count(before) + char_count(after);
  std::size_t room = kept < limit ? limit - kept : 0, end = 0;
  for (; end < added.size() && room > 0; --room)
    end += IS_HIGH_SURROGATE(added[end]) && end + 1 < added.size() ? 2 : 1;
  std::wstring text = before + added.substr(0, end) + after;
  while (char_count(text) > limit) text.pop_back();
  p.input_kept = text;
  SetWindowTextW(input, text.c_str());
  const WPARAM caret = std::min(head + end, text.size());
  SendMessageW(input, EM_SETSEL, caret, static_cast<LPARAM>(caret));
}

// An edit control shows the scroll bar it was made with again as soon as its
// text grows, whatever hid it: a view that must have none is made anew
// without one, in the same place, tab order, font and text.
void set_view_scroll_bar(main_window& w, bool shown) {
  panel_state& p = w.panel;
  HWND old = p.view;
  if (!old) return;
  if (shown == p.view_scrolls) {
    ShowScrollBar(old, SB_VERT, shown ? TRUE : FALSE);
    return;
  }
  RECT r{};
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, p.hwnd, reinterpret_cast<POINT*>(&r), 2);
  DWORD style = static_cast<DWORD>(GetWindowLongW(old, GWL_STYLE));
  style = shown ? (style | WS_VSCROLL) : (style & ~static_cast<DWORD>(WS_VSCROLL));
  const DWORD ex_style = static_cast<DWORD>(GetWindowLongW(old, GWL_EXSTYLE));
  HWND view = CreateWindowExW(
      ex_style, L"EDIT", L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, p.hwnd,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_MESSAGES)), w.inst, nullptr);
  if (!view) {
    ShowScrollBar(old, SB_VERT, shown ? TRUE : FALSE);
    return;
  }
  SendMessageW(view, EM_SETLIMITTEXT, 0, 0);
  SendMessageW(view, WM_SETFONT, SendMessageW(old, WM_GETFONT, 0, 0), FALSE);
  const int length = GetWindowTextLengthW(old);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(old, &text[0], length + 1);
  SetWindowTextW(view, text.c_str());
  SendMessageW(view, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
  SendMessageW(view, EM_SCROLLCARET, 0, 0);
  SetWindowPos(view, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  const bool had_focus = GetFocus() == old;
  if (w.saved_focus == old) w.saved_focus = view;
  DestroyWindow(old);
  p.view = view;
  p.view_scrolls = shown;
  if (had_focus) SetFocus(view);
}

// The extent of TEXT in the font of CTL, and the font's height and mean
// character width.
struct text_size {
  int width = 0, height = 0, char_width = 0;
};

text_size measure(HWND ctl, const std::string& text) {
  text_size out;
  HDC dc = GetDC(ctl);
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(ctl, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
  RECT r{};
  // A button's & marks its mnemonic and takes no room.
  const std::wstring w = wide(text);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, DT_CALCRECT | DT_SINGLELINE);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(ctl, dc);
  out.width = r.right - r.left;
  out.height = tm.tmHeight;
  out.char_width = tm.tmAveCharWidth;
  return out;
}

// The definition's sizes, grown where the controls' font needs more room:
// a larger font leaves no label or separator cut.
desk::control_sizes sizes_for_font(main_window& w) {
  const desk::control_sizes& d = w.panel.defined;
  desk::control_sizes s = d;
  const int edge = GetSystemMetrics(SM_CXEDGE), frame = 3 * edge;
  const int edge_y = GetSystemMetrics(SM_CYEDGE);
  const HWND all = control(w, IDC_SEND_ALL), to = control(w, IDC_SEND_SELECTED);
  const text_size a = measure(all, window_text(all)), t = measure(to, window_text(to));
  s.send_all_width = std::max(d.send_all_width, a.width + frame);
  s.send_to_width = std::max(d.send_to_width, t.width + frame);
  s.send_all_height = std::max(d.send_all_height, a.height + 4 * edge_y);
  s.send_to_height = std::max(d.send_to_height, t.height + 4 * edge_y);
  const text_size in = measure(control(w, IDC_INPUT), "Xy");
  s.input_height = std::max(d.input_height, in.height + 3 * edge_y);
  const HWND list = control(w, IDC_USERS);
  int widest = 0;
  for (int n : {core::TEXT_ONLINE_SEPARATOR, core::TEXT_OFFLINE_SEPARATOR})
    widest = std::max(widest, measure(list, core::text_of(n)).width);
  // Both buttons stand under the list, as far apart as in the definition.
  const int gap = std::max(0, d.list_width - d.send_all_width - d.send_to_width);
  s.list_width = std::max({d.list_width, widest + frame + measure(list, "").char_width,
                           s.send_all_width + s.send_to_width + gap});
  return s;
}

bool same_sizes(const desk::control_sizes& a, const desk::control_sizes& b) {
  return a.list_width == b.list_width && a.send_all_width == b.send_all_width &&
         a.send_all_height == b.send_all_height && a.send_to_width == b.send_to_width &&
         a.send_to_height == b.send_to_height && a.input_height == b.input_height;
}

}  // namespace

INT_PTR CALLBACK MervokDlgProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_INITDIALOG) {
    auto* w = reinterpret_cast<main_window*>(lparam);
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(w));
    w->panel.hwnd = hwnd;
    translate_dialog(hwnd);
    create_tooltip(*w);
    w->panel.view = GetDlgItem(hwnd, IDC_MESSAGES);
    // The view takes every line: no limit of 32K.
    SendMessageW(w->panel.view, EM_SETLIMITTEXT, 0, 0);
    PostMessageW(GetParent(hwnd), WM_APPLYSETTINGS, 0, 0);
    return TRUE;
  }
  main_window* w = owner_of(hwnd);
  if (!w) return FALSE;
  switch (msg) {
    case WM_SIZE: place_controls(*w); return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wparam), code = HIWORD(wparam);
      const HWND from = reinterpret_cast<HWND>(lparam);
      if ((id == IDC_SEND_ALL || id == IDC_SEND_SELECTED) && code == BN_CLICKED) {
        SendMessageW(w->hwnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
      } else if ((id == IDC_SEND_ALL || id == IDC_SEND_SELECTED) && code == BN_SETFOCUS) {
        record_focus(*w, from);
      } else if (id == IDC_INPUT && code == EN_CHANGE) {
        limit_input(*w);
      } else if ((id == IDC_INPUT || id == IDC_MESSAGES) && code == EN_SETFOCUS) {
        record_focus(*w, from);
      } else if (id == IDC_USERS && code == LBN_SETFOCUS) {
        record_focus(*w, from);
      } else if (id == IDC_USERS && code == LBN_SELCHANGE) {
        selection_changed(*w);
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lparam);
      if (hdr->hwndFrom == w->panel.tooltip && hdr->code == TTN_GETDISPINFOW) {
        reinterpret_cast<NMTTDISPINFOW*>(lparam)->lpszText = const_cast<wchar_t*>(list_tip(*w));
        return TRUE;
      }
      return FALSE;
    }
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:  // the read-only view asks as a static
    case WM_CTLCOLORLISTBOX: {
      HWND from = msg == WM_CTLCOLORDLG ? hwnd : reinterpret_cast<HWND>(lparam);
      return reinterpret_cast<INT_PTR>(control_colours(*w, reinterpret_cast<HDC>(wparam), from));
    }
    case WM_CLOSE:
      delete_brushes(w->panel);
      PostMessageW(w->hwnd, WM_CLOSE, 0, 0);
      DestroyWindow(hwnd);
      return TRUE;
    case WM_DESTROY:
      delete_brushes(w->panel);
      if (w->saved_focus && IsChild(hwnd, w->saved_focus)) w->saved_focus = nullptr;
      w->panel.hwnd = nullptr;
      return TRUE;
    default: return FALSE;
  }
}

bool create_panel(main_window& w) {
  return CreateDialogParamW(w.inst, MAKEINTRESOURCEW(IDD_MAIN_PANEL), w.hwnd, MervokDlgProc,
                            reinterpret_cast<LPARAM>(&w)) != nullptr;
}

// The client area, whatever the menu bar's height: the formula of the
// system metrics assumes a one-line bar and makes the panel a pixel larger.
void fit_panel(main_window& w) {
  if (!w.panel.hwnd) return;
  const desk::size s = client_size(w.hwnd);
  SetWindowPos(w.panel.hwnd, nullptr, 0, 0, s.width, s.height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void lay_out_panel(main_window& w, int ctrl_dist) {
  panel_state& p = w.panel;
  if (!p.hwnd) return;
  fit_panel(w);
  // Only the sizes of the definition count; the layout never changes them.
  const desk::size list = window_size(control(w, IDC_USERS));
  const desk::size all = window_size(control(w, IDC_SEND_ALL));
  const desk::size to = window_size(control(w, IDC_SEND_SELECTED));
  const desk::size input = window_size(control(w, IDC_INPUT));
  if (!p.laid_out) {
    p.defined.list_width = list.width;
    p.defined.send_all_width = all.width;
    p.defined.send_all_height = all.height;
    p.defined.send_to_width = to.width;
    p.defined.send_to_height = to.height;
    p.defined.input_height = input.height;
    p.sizes = p.defined;
  }
  p.ctrl_dist = ctrl_dist;
  p.layout = desk::panel_layout(p.sizes, ctrl_dist);
  p.laid_out = true;
  const desk::size s = client_size(p.hwnd);
  PostMessageW(p.hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(s.width, s.height));
}

void apply_panel_settings(main_window& w, const core::global_var& g) {
  panel_state& p = w.panel;
  if (!p.hwnd) return;
  set_view_scroll_bar(w, g.ShowScrollBar != 0);
  ShowScrollBar(control(w, IDC_USERS), SB_VERT, FALSE);

  delete_brushes(p);
  p.brushes[DIALOG_BRUSH] = CreateSolidBrush(g.colours[core::COL_DIALOG_BG]);
  p.brushes[USERS_BRUSH] = CreateSolidBrush(g.colours[core::COL_USERS_BG]);
  p.brushes[MESSAGES_BRUSH] = CreateSolidBrush(g.colours[core::COL_MESSAGES_BG]);
  p.brushes[MESSAGE_BRUSH] = CreateSolidBrush(g.colours[core::COL_MESSAGE_BG]);
  if (!g.useDefFont) {
    release_panel_font(w);
    HDC dc = GetDC(p.hwnd);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(p.hwnd, dc);
    // The face name is kept in the file as the system's code page has it.
    p.font =
        CreateFontW(-MulDiv(g.PointSize, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                    DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                    DEFAULT_PITCH | FF_DONTCARE, wide(plat::native_to_display(g.Facename)).c_str());
    for (int id = IDC_INPUT; id <= IDC_MESSAGES; ++id)
      SendMessageW(control(w, id), WM_SETFONT, reinterpret_cast<WPARAM>(p.font), FALSE);
  }
  if (p.laid_out) {
    const desk::control_sizes fitted = sizes_for_font(w);
    if (!same_sizes(fitted, p.sizes)) {
      p.sizes = fitted;
      p.layout = desk::panel_layout(p.sizes, p.ctrl_dist);
      place_controls(w);
    }
  }
  SendMessageW(control(w, IDC_INPUT), EM_LIMITTEXT, 2 * core::INPUT_LIMIT, 0);
  InvalidateRect(w.hwnd, nullptr, TRUE);
}

void release_panel_font(main_window& w) {
  HFONT old = w.panel.font;
  w.panel.font = nullptr;
  if (!old) return;
  // The controls must not keep a deleted font.
  if (w.panel.hwnd)
    for (int id = IDC_INPUT; id <= IDC_MESSAGES; ++id)
      if (reinterpret_cast<HFONT>(SendMessageW(control(w, id), WM_GETFONT, 0, 0)) == old)
        SendMessageW(control(w, id), WM_SETFONT, 0, FALSE);
  DeleteObject(old);
}
