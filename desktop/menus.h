// The menus of both desktop programs as data, with the rules that fill the
// user-name submenu from the settings. Each front end turns these into its
// toolkit's menus; nothing here knows a window.
#pragma once

#include <string>
#include <vector>

#include "core/global_var.h"
#include "core/ids.h"

namespace desk {

// Menu resources and the one submenu item that has an id of its own.
constexpr int MENU_BAR = 256;                            // mervok2's menu bar
constexpr int MENU_POPUP = 300;                          // its popup menu
constexpr int MENU_CHANGE_NAME = 320;                    // its "Change ~username" item
constexpr int MENU_PLACEHOLDER = CMD_NAMES_PLACEHOLDER;  // "fake", until the first apply

enum class menu_kind { command, submenu, separator };

struct menu_entry {
  menu_kind kind = menu_kind::command;
  // '~' comes before the mnemonic letter; "~~" is a tilde.
  std::string label;
  // Shown at the right of the label ("F5", "Alt-1"); "" for none.
  std::string key_hint;
  // The command; for a submenu the item's own id, 0 when it has none.
  int id = 0;
  bool enabled = true;
  bool checked = false;
  bool is_default = false;        // shown in bold
  bool help = false;              // set apart at the right end of the bar
  std::vector<menu_entry> items;  // a submenu's entries
};

struct menu {
  int id = 0;
  std::vector<menu_entry> items;
  int preselected = 0;  // command highlighted when a popup opens; 0 none
};

// The MERVOKMENU of Mervok.exe. G null: as the definition loads it, with
// the placeholder "fake"; otherwise after the apply step with G's names.
menu win32_menu(const core::global_var* g);
// mervok2's menu bar 256, as loaded (G null) or after the apply.
menu pm_menu_bar(const core::global_var* g);
// Its popup menu 300, made anew for every popup from G.
menu pm_popup_menu(const core::global_var& g);

// The tray icon's menu, in both programs: the File submenu of MERVOKMENU
// after the apply step with G's names.
menu tray_menu(const core::global_var& g);

// The user-name submenu's state: enabled only when UserName2 is set; then
// it holds 321 UserName and 322 UserName2 (display form), none checked.
bool user_names_enabled(const core::global_var& g);
std::vector<menu_entry> user_name_items(const core::global_var& g);

// Commands mervok2's window acts on; 311 does nothing there.
bool pm_has_command(int id);

// The entry with that command or id, searched through the submenus; null
// when there is none.
const menu_entry* find_entry(const std::vector<menu_entry>& items, int id);
// The entry at that label (without mnemonic), searched through the submenus.
const menu_entry* find_label(const std::vector<menu_entry>& items, const std::string& label);

// The label as the toolkit writes it: MARKER ('&' for Qt and Win32) before
// the mnemonic letter, a literal MARKER doubled, then a tab and the key hint.
std::string menu_text(const menu_entry& e, char marker);
// The label without its mnemonic marks: what a screen reader says.
std::string plain_label(const std::string& label);

}  // namespace desk
