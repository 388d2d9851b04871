#include "ui_win32/win32_desktop.h"

namespace {

core::rect from_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

bool win32_desktop::post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
  return main_ && PostMessageA(main_, msg, wparam, lparam);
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
  return MessageBoxA(nullptr, text.c_str(), caption.c_str(), style);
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

void win32_desktop::set_title(const std::string& text) { SetWindowTextA(main_, text.c_str()); }

void win32_desktop::timer_start(int id, unsigned period_ms) {
  // Without a window SetTimer would make a thread timer of another id.
  if (main_) SetTimer(main_, static_cast<UINT_PTR>(id), period_ms, nullptr);
}

void win32_desktop::timer_stop(int id) { KillTimer(main_, static_cast<UINT_PTR>(id)); }

bool win32_desktop::window_active() const { return main_ && GetActiveWindow() == main_; }

void win32_desktop::window_restore() { ShowWindow(main_, SW_RESTORE); }

void win32_desktop::window_raise() { SetForegroundWindow(main_); }

void win32_desktop::window_minimise() { PostMessageA(main_, WM_SYSCOMMAND, SC_MINIMIZE, 0); }

void win32_desktop::request_close() { PostMessageA(main_, WM_CLOSE, 0, 0); }
