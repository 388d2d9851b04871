// Loading and saving the settings record from and to the INI file.
#pragma once

#include <string>

#include "core/desktop.h"
#include "core/global_var.h"

namespace config {

extern const char* const iniFileName;  // "mervok.ini"
extern std::string iniPathOverride;    // set by the -f option

// Takes "-f PATH" / "/F PATH" (any word after the dash or slash that begins
// with f or F) from the arguments; a later option wins.
void parse_command_line(int argc, const char* const* argv);

// Which form the record keeps: the Windows build holds colours as 0x00BBGGRR
// and y measured from the desktop top; the other builds keep the file's
// 0x00RRGGBB and bottom-based y and have the activity-monitor keys.
struct flavour {
  bool windows;
};
flavour native_flavour();

// The INI file in use.
std::string ini_path(const core::global_var& g);

// Reads every setting; errors are shown with core::error_box. DESKTOP_BOTTOM
// is the bottom edge of the primary desktop (used by the Windows form).
bool load_settings(core::global_var& g, int desktop_bottom, flavour f = native_flavour());

// Where the main window is when it closes.
struct window_place {
  core::window_state state;
  core::rect window;
  core::rect desktop;
};

// Writes every persisted setting. PLACE null: no window (runApp written as 0,
// x, y, cx, cy as held in the record). False when the file could not be
// written (read-only file, directory or mount, full disk, not a regular
// file, no room for the temporary file beside it): the file is left as it was
// and one Error box has said so.
bool save_settings(core::global_var& g, const window_place* place, flavour f = native_flavour());

}  // namespace config
