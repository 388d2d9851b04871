// The core's window-system interface on Qt.
#pragma once

#include "core/desktop.h"

class QWidget;

class qt_desktop : public core::desktop {
 public:
  // Posts go to MAIN from then on; before, they are refused.
  void attach(QWidget* main) { main_ = main; }

  bool post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) override;
  int message_box(const std::string& text, const std::string& caption, core::box_buttons buttons,
                  core::box_icon icon) override;
  core::window_state state() const override;
  core::rect window_rect() const override;
  core::rect desktop_rect() const override;

 private:
  QWidget* main_ = nullptr;
};
