// Loading and saving the settings record from and to the INI file.
#pragma once

#include <string>

#include "core/desktop.h"
#include "core/global_var.h"

namespace config {

// A fresh instance id from the system's random source; empty when it has
// none (the program then announces no id).
std::string new_instance_id();

// The user name a first start takes from LOGIN, the login name in UTF-8:
// its first 15 characters (whole characters, the OEM form within 15 bytes
// too); "" when LOGIN is empty or no fit name, so that "User" stays.
std::string first_start_name(const std::string& login);

// Which form the record keeps: the Windows build holds colours as 0x00BBGGRR
// and y measured from the desktop top; the other builds keep the file's
// 0x00RRGGBB and bottom-based y and have the activity-monitor keys.
struct flavour {
  bool windows;
};
flavour native_flavour();

// Where the main window is when it closes.
struct window_place {
  core::window_state state;
  core::rect window;
  core::rect desktop;
};

// The settings file of one run: which file it is, and what the load leaves
// for the save.
class settings_file {
 public:
  // Takes "-f PATH" / "/F PATH" (any word after the dash or slash that begins
  // with f or F) from the arguments; a later option wins.
  void parse_command_line(int argc, const char* const* argv);

  // Reads every setting; errors go to R. DESKTOP_BOTTOM is the bottom edge
  // of the primary desktop (used by the Windows form).
  bool load(core::global_var& g, core::reporter& r, int desktop_bottom,
            flavour f = native_flavour());

  // Writes every persisted setting. PLACE null: no window (runApp written as
  // 0, x, y, cx, cy as held in the record). False when the file could not be
  // written (read-only file, directory or mount, full disk, not a regular
  // file, no room for the temporary file beside it): the file is left as it
  // was and one Error box has said so.
  bool save(core::global_var& g, core::reporter& r, const window_place* place,
            flavour f = native_flavour());

  // The INI file in use.
  std::string path(const core::global_var& g) const;
  // A load has chosen the file (and a save goes there).
  bool loaded() const { return !path_in_use_.empty(); }

  // What the loaded file held: the window's place (x or y), its size (cx or
  // cy) and the activity monitor's place. A first start has none of them,
  // and the record then holds the defaults.
  bool saved_position() const { return saved_position_; }
  bool saved_size() const { return saved_size_; }
  bool saved_monitor_place() const { return saved_monitor_place_; }
  // The file had no instance id: the load made one (a new installation).
  bool made_instance_id() const { return made_instance_id_; }

 private:
  void choose_path(core::global_var& g);
  std::string store_path(const core::global_var& g) const;

  bool made_instance_id_ = false;
  std::string override_;  // set by the -f option
  // Chosen by the load and used again by the save, so both touch one file.
  std::string path_in_use_;
  // The user's configuration directory holding path_in_use_; made when missing.
  std::string dir_to_make_;
  // The Windows form keeps y from the desktop top; a save without a window
  // turns it back with the same desktop bottom.
  int load_desktop_bottom_ = 0;
  // A protected password this user cannot open (its key is elsewhere) is
  // kept as it stands, so that the save does not erase it.
  std::string unopened_password_;
  bool saved_position_ = false;
  bool saved_size_ = false;
  bool saved_monitor_place_ = false;
};

}  // namespace config
