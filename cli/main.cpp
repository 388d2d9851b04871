// mervok-cli: a console peer on the same core as the desktop programs.
#include <iostream>
#include <string>

#include "cli/console_desktop.h"
#include "config/settings.h"
#include "core/global_var.h"

int main(int argc, char** argv) {
  cli::console_desktop desk;
  core::set_ui(&desk);
  config::parse_command_line(argc, argv);
  if (!config::load_settings(core::settings, 0)) return 1;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "/quit") break;
  }

  // No window: the geometry stays as it was read.
  config::save_settings(core::settings, nullptr);
  core::set_ui(nullptr);
  return 0;
}
