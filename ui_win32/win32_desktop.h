// The core's window-system interface on Win32.
#pragma once

#include <windows.h>

#include "core/desktop.h"

class win32_desktop : public core::desktop {
 public:
  // Posts go to MAIN from then on; before, they are refused.
  void attach(HWND main) { main_ = main; }

  bool post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) override;
  int message_box(const std::string& text, const std::string& caption, core::box_buttons buttons,
                  core::box_icon icon) override;
  core::window_state state() const override;
  core::rect window_rect() const override;
  core::rect desktop_rect() const override;

 private:
  HWND main_ = nullptr;
};
