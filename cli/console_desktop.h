// The console stands in for the window system: boxes go to standard error,
// lines of the message view to standard output.
#pragma once

#include <string>

#include "core/desktop.h"

namespace cli {

class console_desktop : public core::desktop {
 public:
  bool post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) override;
  // Errors print "Error: TEXT" on stderr and never wait; questions are
  // answered yes.
  int message_box(const std::string& text, const std::string& caption,
                  core::box_buttons buttons, core::box_icon icon) override;
};

}  // namespace cli
