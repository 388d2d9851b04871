#include "cli/console_desktop.h"

#include <cstdio>

namespace cli {

bool console_desktop::post(unsigned, std::uintptr_t, std::intptr_t) { return false; }

int console_desktop::message_box(const std::string& text, const std::string& caption,
                                 core::box_buttons buttons, core::box_icon) {
  std::string line = text;
  // Multi-line texts read better on one console line.
  for (std::size_t p; (p = line.find("\r\n")) != std::string::npos;) line.replace(p, 2, " ");
  std::fprintf(stderr, "%s: %s\n", caption == "Error" ? "Error" : caption.c_str(), line.c_str());
  std::fflush(stderr);
  return buttons == core::box_buttons::yes_no ? core::BOX_YES : core::BOX_OK;
}

}  // namespace cli
