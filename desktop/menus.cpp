/*
 * Builds the menus of both desktop programs as trees of menu_entry values, and searches those
 * trees and converts their labels. Small helpers make the entries and the public functions
 * assemble a new tree on each call, with labels translated at that moment, so a change of language
 * or user name shows only in a tree built afterwards. The settings affect the user-name submenu,
 * whose state and contents come from user_names_enabled and user_name_items.
 */
#include "desktop/menus.h"

#include "core/ids.h"
#include "core/translate.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace desk {

namespace {

using core::tr;

menu_entry item(const char* label, int command, const char* hint = "") {
  menu_entry e;
  e.label = label;
  e.key_hint = hint;
  e.id = command;
  return e;
}

menu_entry separator() {
  menu_entry e;
  e.kind = menu_kind::separator;
  return e;
}

// With ID left at 0 the submenu itself can be found by find_label but not by find_entry.
menu_entry submenu(const char* label, std::vector<menu_entry> items, int id = 0) {
  menu_entry e;
  e.kind = menu_kind::submenu;
  e.label = label;
  e.id = id;
  e.items = std::move(items);
  return e;
}

// A name shows as typed: its tildes are not mnemonic marks.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // "a~b" is stored as "a~~b", which menu_text and plain_label both turn back into "a~b".
    if (c == '~') out += '~';
    out += c;
  }
  return out;
}

// win32_menu relies on Online being the first of these.
std::vector<menu_entry> status_items() {
  return {item(tr("~Online"), CMD_STATUS_ONLINE, "Alt-1"),
          item(tr("~Away"), CMD_STATUS_AWAY, "Alt-2"),
          item(tr("~DND (Do not Disturb)"), CMD_STATUS_DND, "Alt-3")};
}

// mervok2's "Change ~username": disabled and empty as loaded,
// filled when G has a second name.
menu_entry pm_change_name(const core::global_var* g) {
  // The id lets a front end reach this submenu through find_entry; the one in win32_menu has none.
  menu_entry e = submenu(tr("Change ~username"), {}, MENU_CHANGE_NAME);
  e.enabled = g && user_names_enabled(*g);
  if (e.enabled) e.items = user_name_items(*g);
  return e;
}

}  // namespace

// Only the OEM name counts: a UserName2Utf8 alone does not enable the submenu.
bool user_names_enabled(const core::global_var& g) { return !g.UserName2.empty(); }

std::vector<menu_entry> user_name_items(const core::global_var& g) {
  if (!user_names_enabled(g)) return {};
  // The labels are set afterwards because names are data: they are escaped and do not go through
  // tr.
  menu_entry first = item("", CMD_USE_NAME1), second = item("", CMD_USE_NAME2);
  first.label = escaped(core::shown_text(g.UserName, g.UserNameUtf8));
  second.label = escaped(core::shown_text(g.UserName2, g.UserName2Utf8));
  return {first, second};
}

menu win32_menu(const core::global_var* g) {
  std::vector<menu_entry> status = status_items();
  // Stays enabled with its placeholder while G is null. With G the placeholder goes in either
  // case, leaving the submenu empty and disabled when there is no second name.
  menu_entry names = submenu(tr("Change ~username"), {item("fake", MENU_PLACEHOLDER)});
  if (g) {
    // The apply step: Online is the default item whatever the status.
    status[0].is_default = true;
    names.enabled = user_names_enabled(*g);
    names.items = user_name_items(*g);
  }
  menu m;
  m.id = 0;
  // The status and names entries are moved into the tree here, so adjustments to them have to come
  // before.
  m.items = {
      submenu(tr("~File"),
              {item(tr("~Refresh Userlist"), CMD_REFRESH, "F5"),
               item(tr("~Clear Messages"), CMD_CLEAR), submenu(tr("~Status"), std::move(status)),
               std::move(names), separator(), item(tr("Send ~files..."), CMD_SEND_FILES),
               item(tr("Send f~older..."), CMD_SEND_FOLDER), item(tr("~Transfers"), CMD_TRANSFERS),
               separator(), item(tr("~Preferences..."), CMD_PREFERENCES, "Alt-P"), separator(),
               item(tr("E~xit"), CMD_EXIT)}),
      submenu(tr("~Info"), {item(tr("~User info..."), CMD_USER_INFO, "Ctrl-I"),
                            item(tr("~Error log..."), CMD_PEER_LISTING),
                            item(tr("~Network check..."), CMD_NET_CHECK),
                            item(tr("~Search history..."), CMD_FIND, "Ctrl-F")}),
      submenu(tr("~Help"), {item(tr("~About..."), CMD_ABOUT)}),
  };
  // Help is found by position, so a menu added before it has to move this index too.
  m.items[2].help = true;
  return m;
}

// Takes the first menu of a tree made for this call, so File must stay first in win32_menu. Online
// comes along as the default item.
menu tray_menu(const core::global_var& g) {
  menu m;
  m.items = std::move(win32_menu(&g).items[0].items);
  return m;
}

// A list separate from win32_menu's: a command meant for both programs has to be added in both.
// Here no status is the default, and a null G gives an empty, disabled name submenu instead of the
// placeholder.
menu pm_menu_bar(const core::global_var* g) {
  menu m;
  m.id = MENU_BAR;
  m.items = {
      submenu(tr("~File"),
              {item(tr("~Refresh Userlist"), CMD_REFRESH, "F5"),
               item(tr("~Clear Messages"), CMD_CLEAR), submenu(tr("~Status"), status_items()),
               pm_change_name(g), separator(), item(tr("Send ~files..."), CMD_SEND_FILES),
               item(tr("Send f~older..."), CMD_SEND_FOLDER), item(tr("~Transfers"), CMD_TRANSFERS),
               separator(), item(tr("~Preferences..."), CMD_PREFERENCES, "Alt-P"), separator(),
               item(tr("E~xit"), CMD_EXIT)}),
      submenu(tr("~Info"), {item(tr("~User info..."), CMD_USER_INFO, "Ctrl-I"),
                            item(tr("~Error log"), CMD_PEER_LISTING),
                            item(tr("~Network check..."), CMD_NET_CHECK),
                            item(tr("~Search history..."), CMD_FIND, "Ctrl-F")}),
      submenu(tr("~Help"), {item(tr("~About..."), CMD_ABOUT)}),
  };
  m.items[2].help = true;
  return m;
}

// The entries carry no key hints. The preselected command has to be one of those listed.
menu pm_popup_menu(const core::global_var& g) {
  menu m;
  m.id = MENU_POPUP;
  m.preselected = CMD_REFRESH;
  m.items = {item(tr("~Refresh Userlist"), CMD_REFRESH),
             item(tr("~Clear Messages"), CMD_CLEAR),
             submenu(tr("~Status"), status_items()),
             pm_change_name(&g),
             separator(),
             item(tr("~Info"), CMD_USER_INFO),
             item(tr("Send ~files..."), CMD_SEND_FILES),
             item(tr("Send f~older..."), CMD_SEND_FOLDER),
             separator(),
             item(tr("~About"), CMD_ABOUT)};
  return m;
}

// This list is kept by hand beside the menus: a command added to the bar or the popup needs its
// case here too, or the answer for it is false.
bool pm_has_command(int id) {
  switch (id) {
    case CMD_SEND_ALL:
    case CMD_SEND_SELECTED:
    case CMD_REFRESH:
    case CMD_CLEAR:
    case CMD_PREFERENCES:
    case CMD_USER_INFO:
    case CMD_PEER_LISTING:
    case CMD_NET_CHECK:
    case CMD_SEND_FILES:
    case CMD_SEND_FOLDER:
    case CMD_TRANSFERS:
    case CMD_FIND:
    case CMD_ABOUT:
    case CMD_STATUS_ONLINE:
    case CMD_STATUS_AWAY:
    case CMD_STATUS_DND:
    case CMD_EXIT:
    case CMD_USE_NAME1:
    case CMD_USE_NAME2:
    case CMD_ESC: return true;
    default: return false;
  }
}

// Depth first, an entry before its own children, and the first match wins. The pointer leads into
// ITEMS, so it lasts only while that tree is alive and unchanged; do not search a temporary menu
// and keep the result.
const menu_entry* find_entry(const std::vector<menu_entry>& items, int id) {
  for (const menu_entry& e : items) {
    // Id 0 is what separators and submenus without an id share, so it matches nothing.
    if (e.kind != menu_kind::separator && e.id == id && id != 0) return &e;
    if (const menu_entry* in = find_entry(e.items, id)) return in;
  }
  return nullptr;
}

// LABEL is compared with the translated text without marks or key hint: "Send files..." finds
// "Send ~files..." in English. Order and lifetime are as for find_entry.
const menu_entry* find_label(const std::vector<menu_entry>& items, const std::string& label) {
  for (const menu_entry& e : items) {
    if (e.kind != menu_kind::separator && plain_label(e.label) == label) return &e;
    if (const menu_entry* in = find_label(e.items, label)) return in;
  }
  return nullptr;
}

// With '&' as MARKER, "~Refresh Userlist" and the hint "F5" give "&Refresh Userlist", a tab and
// "F5"; "A&B~~C" gives "A&&B~C".
std::string menu_text(const menu_entry& e, char marker) {
  std::string out;
  for (std::size_t i = 0; i < e.label.size(); ++i) {
    char c = e.label[i];
    if (c == '~') {
      // The pair is tested first and its second tilde skipped, or that one would be read as a
      // mark. In "~~~x" the first two make a tilde and the third marks the x.
      if (i + 1 < e.label.size() && e.label[i + 1] == '~') {
        out += '~';
        ++i;
      } else {
        out += marker;
      }
    } else {
      if (c == marker) out += marker;
      out += c;
    }
  }
  // Added after the loop, so the hint is taken as it is: tildes and markers in it are not
  // converted.
  if (!e.key_hint.empty()) out += '\t' + e.key_hint;
  return out;
}

// Reads tildes in pairs as menu_text does, so both agree on what is a mark. A single tilde at the
// very end is dropped.
std::string plain_label(const std::string& label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '~') {
      out += label[i];
    } else if (i + 1 < label.size() && label[i + 1] == '~') {
      out += '~';
      ++i;
    }
  }
  return out;
}

}  // namespace desk
