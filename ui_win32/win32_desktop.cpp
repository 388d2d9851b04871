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
