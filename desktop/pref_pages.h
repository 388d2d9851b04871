// The preferences' pages as data, shared by Mervok.exe's property sheet and
// mervok2's notebook: which pages there are and what each control edits.
// Every field that edits one setting names its row of the settings table,
// which gives its key, kind and limits; a new setting in the dialogs is one
// row and one field here.
#pragma once

#include <string>
#include <vector>

#include "core/global_var.h"
#include "core/settings_table.h"

namespace desk {

// Which editor: Mervok.exe's sheet "Properties" or mervok2's notebook "Preference".
enum class prefs_build { win32, pm };

enum class field_kind {
  check,        // check box; value() 0 or 1
  text,         // one-line text of at most `limit` characters (0: any)
  password,     // the same, shown masked
  number,       // digits with a spin control; value() the number
  choice,       // drop-down list of `lines`; value() the index
  group,        // group box around a list's controls (id 0)
  list_entry,   // the text field of a list group; text()
  list,         // the list box of a group; lines(), selected()
  button,       // a push button; press()
  colour_list,  // the names of the eight colours; selected()
  sample,       // the colour sample; sample()
  static_text,  // a line of the about page; `label` is its text
  link,         // the about page's web address: blue, opens with the desktop
};

// Buttons of the list pages and the colour page.
enum class pref_action { none, add, change, del, edit_colour };

struct pref_field {
  int id = 0;    // control id (core/ids.h); 0 for group boxes and fixed about lines
  int spin = 0;  // Mervok.exe: the spin control beside a number field
  field_kind kind = field_kind::check;
  // The label, '~' before the mnemonic letter ("~Add"; label_text() gives
  // a toolkit's form); plain_label() of desktop/menus.h is the accessible name. A list group's text
  // field and list carry the group's label. Empty for the colour names and the disabled "System
  // tray" list; the about page's lines hold their texts here.
  std::string label;
  // The setting edited. A list group's controls all name the hosts row of
  // their list; the colour page's list, sample and button the row of the
  // first colour (the eight colour rows follow it). Null for the about
  // lines and the "System tray" list.
  const core::setting* row = nullptr;
  int limit = 0;                   // characters the field takes; 0 any (the row's)
  long long min = 0, max = 0;      // number: the spin range (the row's)
  bool wraps = false;              // number: past one end to the other
  bool typed = false;              // number: digits may be typed (else arrows only)
  bool always_disabled = false;    // Mervok.exe's "System tray"
  std::vector<std::string> lines;  // choice and colour_list lines
  pref_action action = pref_action::none;
};

struct pref_page {
  int id = 0;  // dialog definition, IDD_PREFS_MAIN .. IDD_PREFS_ABOUT
  // Mervok.exe: the tab. mervok2: the page's own name ("~Proxy").
  std::string name;
  // mervok2: the major tab the page is under, and whether it is its first page.
  std::string major_tab;
  bool starts_tab = false;
  std::string status;  // mervok2: "Page 1 of 3", or "" for a single page
  std::vector<pref_field> fields;
};

// LABEL with MARKER ('&' for Qt and Win32) before its mnemonic letter.
std::string label_text(const std::string& label, char marker);

// Page numbers a command opens at: 0 "Main" for 303, 8 "About" for 306.
constexpr int PAGE_MAIN = 0;
constexpr int PAGE_ABOUT = 8;
constexpr int PAGE_COUNT = 9;
int start_page(int command);

// The nine pages in order. CLIENT_VERSION fills the about page's first line.
std::vector<pref_page> preference_pages(prefs_build b, const std::string& client_version);
// mervok2's major tabs in order: "~Main", "~Network", "~Sound", "~Colour", "~About".
std::vector<std::string> major_tabs();

// The about page: the web address as the link shows it ("/" appended when
// the text is not empty, shorter than 80 characters and has none at its end).
std::string link_address(const std::string& address);
// "Compiled on Mar  4 2025 at 10:15:02", from __DATE__/__TIME__ forms.
std::string compiled_text(const char* date, const char* time);
// The same with this build's date and time.
std::string compiled_text();
// The link's colour in both programs.
constexpr core::colour LINK_RGB = 0x0000FF;  // pure blue, as 0x00RRGGBB

// The contrast ratio of two 0x00RRGGBB colours as WCAG 2 measures it, from
// 1 (the same) to 21 (black on white).
double contrast_ratio(core::colour a, core::colour b);
// What normal text needs to be read by most people.
constexpr double READABLE_CONTRAST = 4.5;
// THEME's link colour when it is one, else LINK_RGB: a grey is none (Wine's
// themes give the hot-tracking colour a grey).
core::colour theme_link(core::colour theme);
// The link drawn on BACKGROUND: LINK (the theme's link colour, else
// LINK_RGB) when it reads there, else LINK moved towards black or white,
// whichever the background sets off better, just far enough to read. On a
// dark theme the blue link becomes a light blue. Both 0x00RRGGBB.
core::colour readable_link(core::colour link, core::colour background);

}  // namespace desk
