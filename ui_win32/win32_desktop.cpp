#include "ui_win32/win32_desktop.h"

#include <algorithm>
#include <cwchar>

#include "core/ids.h"
#include "core/texts.h"
#include "ui_win32/dialogs.h"
#include "ui_win32/main_window.h"
#include "ui_win32/net_check_dialog.h"
#include "ui_win32/panel.h"
#include "ui_win32/transfers_dialog.h"
#include "ui_win32/wide.h"

namespace {

core::rect from_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// The view's flush. A timer comes only once no posted message waits: the
// lines of a burst go in together. Each insert costs the edit control a
// share of all the text it holds already, so the next flush waits three
// times as long as the last one took (at least FLUSH_GAP_MS): a burst spends
// at most a quarter of the window's time in the view. Past the cap the lines
// go in anyway, so that a flood that never lets the queue run empty still
// shows.
constexpr std::size_t PENDING_CAP = 512 * 1024;
constexpr DWORD FLUSH_GAP_MS = 50;

void CALLBACK settle_due(HWND hwnd, UINT, UINT_PTR, DWORD) {
  KillTimer(hwnd, TIMER_WINDOW_SETTLE);
  auto* w = reinterpret_cast<main_window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (w && w->desk) w->desk->settle();
}

void CALLBACK view_flush_due(HWND hwnd, UINT, UINT_PTR, DWORD) {
  KillTimer(hwnd, TIMER_VIEW_FLUSH);
  auto* w = reinterpret_cast<main_window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (w && w->desk) w->desk->flush_view();
}

}  // namespace

bool win32_desktop::post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
  return main_ && PostMessageW(main_, msg, wparam, static_cast<LPARAM>(lparam));
}

int win32_desktop::message_box(const std::string& text, const std::string& caption,
                               core::box_buttons buttons, core::box_icon icon) {
  UINT style = buttons == core::box_buttons::yes_no ? MB_YESNO : MB_OK;
  switch (icon) {
    case core::box_icon::error: style |= MB_ICONERROR; break;
    case core::box_icon::question: style |= MB_ICONQUESTION; break;
    case core::box_icon::information: style |= MB_ICONINFORMATION; break;
  }
  // No owner: the box also comes up before the main window exists.
  return MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), style);
}

core::window_state win32_desktop::state() const {
  if (IsIconic(main_)) return core::window_state::minimised;
  if (IsZoomed(main_)) return core::window_state::maximised;
  return core::window_state::normal;
}

core::rect win32_desktop::window_rect() const {
  RECT r{};
  GetWindowRect(main_, &r);
  return from_rect(r);
}

core::rect win32_desktop::desktop_rect() const {
  RECT r{};
  GetWindowRect(GetDesktopWindow(), &r);
  return from_rect(r);
}

void win32_desktop::set_title(const std::string& text) { set_window_text(main_, text); }

void win32_desktop::timer_start(int id, unsigned period_ms) {
  // Without a window SetTimer would make a thread timer of another id.
  if (main_) SetTimer(main_, static_cast<UINT_PTR>(id), period_ms, nullptr);
}

void win32_desktop::timer_stop(int id) { KillTimer(main_, static_cast<UINT_PTR>(id)); }

bool win32_desktop::window_active() const { return main_ && w_ && w_->active; }

void win32_desktop::window_restore() { ShowWindow(main_, SW_RESTORE); }

void win32_desktop::window_raise() { SetForegroundWindow(main_); }

void win32_desktop::window_minimise() { PostMessageW(main_, WM_SYSCOMMAND, SC_MINIMIZE, 0); }

void win32_desktop::request_close() { PostMessageW(main_, WM_CLOSE, 0, 0); }

HWND win32_desktop::control(int id) const {
  return w_ && w_->panel.hwnd ? GetDlgItem(w_->panel.hwnd, id) : nullptr;
}

HWND win32_desktop::changing_list() {
  HWND list = control(IDC_USERS);
  if (list && !list_frozen_) {
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    if (!tip_due_) settle_later();
    list_frozen_ = true;
  }
  return list;
}

void win32_desktop::list_insert(int index, const std::string& text) {
  if (HWND list = changing_list())
    SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(wide(text).c_str()));
}

void win32_desktop::list_delete(int index) {
  if (HWND list = changing_list())
    SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
}

void win32_desktop::list_clear() {
  if (HWND list = changing_list()) SendMessageW(list, LB_RESETCONTENT, 0, 0);
}

// The changes of a burst are shown together, and each a tenth of a second
// after it was made at the latest.
constexpr UINT SETTLE_MS = 100;

void win32_desktop::settle_later() {
  if (main_) SetTimer(main_, TIMER_WINDOW_SETTLE, SETTLE_MS, settle_due);
}

void win32_desktop::settle() {
  if (main_) KillTimer(main_, TIMER_WINDOW_SETTLE);
  if (list_frozen_) {
    list_frozen_ = false;
    if (HWND list = control(IDC_USERS)) {
      SendMessageW(list, WM_SETREDRAW, TRUE, 0);
      InvalidateRect(list, nullptr, TRUE);
    }
  }
  if (tip_due_) {
    tip_due_ = false;
    if (w_) ::set_tray_tip(*w_, tip_);
  }
}

std::vector<int> win32_desktop::list_selection() const {
  std::vector<int> out;
  HWND list = control(IDC_USERS);
  if (!list) return out;
  const LRESULT n = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  const LRESULT got = SendMessageW(list, LB_GETSELITEMS, static_cast<WPARAM>(n),
                                   reinterpret_cast<LPARAM>(out.data()));
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  std::sort(out.begin(), out.end());
  return out;
}

// The panel keeps the view's handle: GetDlgItem asks the Wine server each
// time, and the view may be made anew (see panel.cpp).
HWND win32_desktop::view() const { return w_ ? w_->panel.view : nullptr; }

std::size_t win32_desktop::shown_length() const {
  HWND view = this->view();
  if (!view) return 0;
  // Asked of the control once per flush, not once per line.
  if (shown_ == unknown) shown_ = static_cast<std::size_t>(GetWindowTextLengthW(view));
  return shown_;
}

namespace {

// Echo lines waiting for their mark; older ones are let go (their
// recipients have long been given up on).
constexpr std::size_t UNMARKED_KEPT = 256;
const std::size_t MARK_LENGTH = std::wcslen(win32_desktop::delivered_mark);

}  // namespace

std::uint32_t win32_desktop::echo_being_shown() const {
  return w_ && w_->prog ? w_->prog->echo_being_shown() : 0;
}

void win32_desktop::view_append(const std::string& line) { view_append(line, echo_being_shown()); }

void win32_desktop::view_prepend(const std::string& line) {
  view_prepend(line, echo_being_shown());
}

void win32_desktop::view_append(const std::string& line, std::uint32_t echo) {
  const std::wstring l = wide(line);
  // A first line goes in as one at the top: the caret stays at the start.
  if (pending_.empty() && shown_length() == 0) add_to_view(true, l, l.size(), echo);
  else add_to_view(false, L"\r\n" + l, l.size() + 2, echo);
}

void win32_desktop::view_prepend(const std::string& line, std::uint32_t echo) {
  const std::wstring l = wide(line);
  add_to_view(true, l + L"\r\n", l.size(), echo);
}

void win32_desktop::add_to_view(bool at_top, const std::wstring& text, std::size_t line_end,
                                std::uint32_t echo) {
  if (!view()) return;
  // Each insert redraws the view's scroll bar at once, a few milliseconds
  // under Wine's theme: the lines of one burst share one insert.
  if (!pending_.empty() && at_top != pending_at_top_) flush_view();
  if (pending_.empty()) {
    const DWORD since = GetTickCount() - flushed_at_;
    const DWORD gap = std::max(FLUSH_GAP_MS, 3 * flush_took_);
    SetTimer(main_, TIMER_VIEW_FLUSH, since >= gap ? 0 : gap - since, view_flush_due);
  }
  pending_at_top_ = at_top;
  const std::size_t at = at_top ? 0 : pending_.size();
  if (at_top) {
    pending_.insert(0, text);
    for (auto& e : pending_echoes_) e.second += text.size();
  } else {
    pending_ += text;
  }
  if (echo != 0) pending_echoes_[echo] = at + line_end;
  if (pending_.size() >= PENDING_CAP) flush_view();
}

void win32_desktop::flush_view() {
  HWND view = this->view();
  if (pending_.empty() || !view) {
    pending_.clear();
    pending_echoes_.clear();
    return;
  }
  KillTimer(main_, TIMER_VIEW_FLUSH);
  const DWORD start = GetTickCount();
  const std::size_t pos = pending_at_top_ ? 0 : shown_length();
  if (pending_at_top_)
    for (auto& e : unmarked_) e.second += pending_.size();
  insert_now(view, pos, pending_);
  for (const auto& e : pending_echoes_) unmarked_[e.first] = pos + e.second;
  while (unmarked_.size() > UNMARKED_KEPT) unmarked_.erase(unmarked_.begin());
  pending_.clear();
  pending_echoes_.clear();
  flushed_at_ = GetTickCount();
  flush_took_ = flushed_at_ - start;
}

namespace {

// Whole lines the view shows at once, as the edit control counts them.
int visible_lines(HWND view) {
  RECT r{};
  SendMessageW(view, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
  HDC dc = GetDC(view);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(view, WM_GETFONT, 0, 0)));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(view, dc);
  return std::max(1, tm.tmHeight > 0 ? static_cast<int>((r.bottom - r.top) / tm.tmHeight) : 1);
}

}  // namespace

// A view that shows the newest lines goes on showing them; one the user
// scrolled elsewhere keeps its place and selection while lines come in.
void win32_desktop::insert_now(HWND view, std::size_t pos, const std::wstring& text) {
  DWORD sel_start = 0, sel_end = 0;
  SendMessageW(view, EM_GETSEL, reinterpret_cast<WPARAM>(&sel_start),
               reinterpret_cast<LPARAM>(&sel_end));
  const int first = static_cast<int>(SendMessageW(view, EM_GETFIRSTVISIBLELINE, 0, 0));
  const int lines = static_cast<int>(SendMessageW(view, EM_GETLINECOUNT, 0, 0));
  const bool at_top = pos == 0;
  const bool follow = at_top ? first == 0 : first + visible_lines(view) >= lines;
  // The caret alone where the lines go stays there; a selection stays on
  // its text, which the lines put in before it move on.
  const std::size_t caret_at = at_top ? 0 : pos;
  const bool caret_only = sel_start == sel_end && sel_start == caret_at;
  if (!follow) SendMessageW(view, WM_SETREDRAW, FALSE, 0);
  SendMessageW(view, EM_SETSEL, static_cast<WPARAM>(pos), static_cast<LPARAM>(pos));
  SendMessageW(view, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  shown_ = unknown;
  if (follow && caret_only && !at_top) return;
  if (!caret_only) {
    const DWORD shift = static_cast<DWORD>(text.size());
    const bool moves = sel_start >= pos;
    SendMessageW(view, EM_SETSEL, sel_start + (moves ? shift : 0),
                 sel_end + (moves || sel_end > pos ? shift : 0));
  } else if (at_top) {
    SendMessageW(view, EM_SETSEL, 0, 0);
  }
  int want = first;
  if (follow) want = at_top ? 0 : static_cast<int>(SendMessageW(view, EM_GETLINECOUNT, 0, 0));
  else if (at_top)
    want = first + static_cast<int>(SendMessageW(view, EM_GETLINECOUNT, 0, 0)) - lines;
  const int now = static_cast<int>(SendMessageW(view, EM_GETFIRSTVISIBLELINE, 0, 0));
  SendMessageW(view, EM_LINESCROLL, 0, want - now);
  if (!follow) {
    SendMessageW(view, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(view, nullptr, TRUE);
  }
}

namespace {

// Whether the view's line through AT ends at AT and shows the end of LINE:
// the text may have changed under the offset kept for it.
bool line_ends_at(HWND view, std::size_t at, const std::wstring& line) {
  if (at > static_cast<std::size_t>(GetWindowTextLengthW(view))) return false;
  const LRESULT row = SendMessageW(view, EM_LINEFROMCHAR, static_cast<WPARAM>(at), 0);
  const LRESULT start = SendMessageW(view, EM_LINEINDEX, static_cast<WPARAM>(row), 0);
  if (start < 0) return false;
  const auto from = static_cast<std::size_t>(start);
  const auto n =
      static_cast<std::size_t>(SendMessageW(view, EM_LINELENGTH, static_cast<WPARAM>(from), 0));
  // A line broken to fit the width shows only the end of LINE here.
  if (from + n != at || n > line.size()) return false;
  if (n == 0) return true;
  std::wstring shown(n, L'\0');
  shown[0] = static_cast<wchar_t>(n);  // EM_GETLINE reads the room from here
  const auto got = static_cast<std::size_t>(SendMessageW(view, EM_GETLINE, static_cast<WPARAM>(row),
                                                         reinterpret_cast<LPARAM>(&shown[0])));
  return got == n && line.compare(line.size() - n, n, shown) == 0;
}

}  // namespace

void win32_desktop::echo_delivered(std::uint32_t echo, const std::string& shown) {
  const auto pending = pending_echoes_.find(echo);
  if (pending != pending_echoes_.end()) {
    const std::size_t at = pending->second;
    pending_echoes_.erase(pending);
    pending_.insert(at, delivered_mark);
    for (auto& e : pending_echoes_)
      if (e.second > at) e.second += MARK_LENGTH;
    return;
  }
  const auto it = unmarked_.find(echo);
  if (it == unmarked_.end()) return;
  const std::size_t at = it->second;
  unmarked_.erase(it);
  HWND view = this->view();
  const std::wstring line = wide(shown);
  const std::size_t last = line.rfind(L"\r\n");
  if (!view || !line_ends_at(view, at, last == std::wstring::npos ? line : line.substr(last + 2)))
    return;
  mark_now(view, at);
  for (auto& e : unmarked_)
    if (e.second > at) e.second += MARK_LENGTH;
}

void win32_desktop::mark_now(HWND view, std::size_t at) {
  DWORD sel_start = 0, sel_end = 0;
  SendMessageW(view, EM_GETSEL, reinterpret_cast<WPARAM>(&sel_start),
               reinterpret_cast<LPARAM>(&sel_end));
  const int first = static_cast<int>(SendMessageW(view, EM_GETFIRSTVISIBLELINE, 0, 0));
  const int lines = static_cast<int>(SendMessageW(view, EM_GETLINECOUNT, 0, 0));
  const bool follow = first + visible_lines(view) >= lines;
  auto first_char =
      static_cast<std::size_t>(SendMessageW(view, EM_LINEINDEX, static_cast<WPARAM>(first), 0));
  SendMessageW(view, WM_SETREDRAW, FALSE, 0);
  SendMessageW(view, EM_SETSEL, static_cast<WPARAM>(at), static_cast<LPARAM>(at));
  SendMessageW(view, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(delivered_mark));
  shown_ = unknown;
  // The selected text stays selected; a caret at the line's end moves past
  // the mark.
  const DWORD shift = static_cast<DWORD>(MARK_LENGTH);
  const bool start_moves = sel_start >= at;
  const bool end_moves = sel_end > at || (sel_end == at && sel_start == sel_end);
  SendMessageW(view, EM_SETSEL, sel_start + (start_moves ? shift : 0),
               sel_end + (end_moves ? shift : 0));
  // The mark may break its line in two: the view shows what it showed, or
  // goes on showing the newest line.
  if (first_char > at) first_char += MARK_LENGTH;
  const int want = follow ? static_cast<int>(SendMessageW(view, EM_GETLINECOUNT, 0, 0))
                          : static_cast<int>(SendMessageW(view, EM_LINEFROMCHAR, first_char, 0));
  const int now = static_cast<int>(SendMessageW(view, EM_GETFIRSTVISIBLELINE, 0, 0));
  SendMessageW(view, EM_LINESCROLL, 0, want - now);
  SendMessageW(view, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(view, nullptr, TRUE);
}

void win32_desktop::view_clear() {
  pending_.clear();
  pending_echoes_.clear();
  unmarked_.clear();
  shown_ = unknown;
  if (HWND view = control(IDC_MESSAGES)) SetWindowTextW(view, L"");
}

std::string win32_desktop::input_text() const {
  HWND input = control(IDC_INPUT);
  return input ? window_text(input) : std::string();
}

void win32_desktop::input_set(const std::string& text) {
  if (HWND input = control(IDC_INPUT)) set_window_text(input, text);
}

void win32_desktop::input_focus() {
  if (HWND input = control(IDC_INPUT)) SetFocus(input);
}

bool win32_desktop::input_has_focus() const {
  HWND input = control(IDC_INPUT);
  return input && GetFocus() == input;
}

void win32_desktop::desktop_notice(const std::string& sender, const std::string& text) {
  if (w_) show_balloon(*w_, sender, text);
}

void win32_desktop::set_tray_tip(const std::string& text) {
  tip_ = text;
  if (!tip_due_ && !list_frozen_) settle_later();
  tip_due_ = true;
}

void win32_desktop::apply_window_settings(const core::global_var& g, std::uint32_t changed,
                                          bool full) {
  if (!w_) return;
  // The lines that came before the change are shown under the old settings.
  flush_view();
  if (full || (changed & core::CHANGE_USERNAMES)) rebuild_user_names(*w_);
  if (full || (changed & core::CHANGE_SHOWMENU)) show_menu_bar(*w_);
  if (full || (changed & core::CHANGE_CTRLDIST)) lay_out_panel(*w_, g.CtrlDist);
  apply_panel_settings(*w_, g);
  if (full || (changed & core::CHANGE_MONITOR)) install_tray_icon(*w_);
}

void win32_desktop::net_check_report(const std::vector<std::string>& lines, bool) {
  if (w_) show_net_check_report(w_->net_check_dialog, lines);
}

void win32_desktop::open_dialog(core::dialog which) {
  if (w_) ::open_dialog(*w_, which);
}

void win32_desktop::offer_files(const core::file_offer& offer) {
  if (w_ && !open_offer_dialog(*w_, offer)) core::report_text(*this, core::TEXT_CREATE_DIALOG);
}

void win32_desktop::offer_closed(std::uint32_t id) {
  if (w_) close_offer_dialog(*w_, id);
}

void win32_desktop::transfers_report(const std::vector<core::transfer_row>& rows) {
  if (w_) show_transfers(*w_, rows);
}
