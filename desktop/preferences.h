// The preferences as data and rules, shared by Mervok.exe's property sheet
// and mervok2's notebook: which pages there are, what each control edits,
// the values the controls show while the editor is open, the list and colour
// editing, and what accepting does. A view creates its controls from
// pages(), shows value(), text(), lines() ... and reports every user action
// through the setters; after each action it reads the values back (a setter
// may clamp or wrap) and asks enabled() again. Nothing here knows a window.
//
// The user information dialog and the peer listing are at the end: their
// texts only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/global_var.h"

namespace app {
class program;
}  // namespace app

namespace desk {

// Which editor: Mervok.exe's sheet "Properties" or mervok2's notebook "Preference".
enum class prefs_build { win32, pm };

// The settings the controls edit.
enum class pref {
  none,
  savePosAndSize,
  CtrlDist,
  UserName,
  UserName2,
  UserInfo,
  ShowMenu,
  ClearInput,
  OnTop,
  ShowScrollBar,
  ConfirmQuit,
  Everlasting,
  EscMinimizeKey,
  InsertTime,
  PopUp,
  EnableLog,
  LogFile,
  EnableMonitor,
  monitorSize,
  IntervalBroadcast,
  Hosts,
  enableProxy,
  proxyServer,
  proxyPort,
  proxyUsername,
  proxyPassword,
  enableIgnoreList,
  IgnoreHosts,
  PlaySound,
  PlayMessage,
  PlayFile,
  BeepFreq,
  BeepTime,
  UseSystemColours,
  UseColorWindow,
  colours,
};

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
  int id = 0;    // control id; 0 for group boxes and fixed about lines
  int spin = 0;  // Mervok.exe: the spin control beside a number field
  field_kind kind = field_kind::check;
  // The label, '~' before the mnemonic letter ("~Add"; label_text() gives
  // a toolkit's form); plain_label() of app/menus.h is the accessible name. A list group's text
  // field and list carry the group's label. Empty for the colour names and the disabled "System
  // tray" list; the about page's lines hold their texts here.
  std::string label;
  pref setting = pref::none;
  int limit = 0;                   // characters the field takes; 0 any
  long long min = 0, max = 0;      // number: the spin range
  bool wraps = false;              // number: past one end to the other
  bool typed = false;              // number: digits may be typed (else arrows only)
  bool always_disabled = false;    // Mervok.exe's "System tray"
  std::vector<std::string> lines;  // choice and colour_list lines
  pref_action action = pref_action::none;
};

struct pref_page {
  int id = 0;  // dialog definition, 1000 .. 1080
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
constexpr core::colour LINK_RGB = 0x0000FF;  // pure blue, as 0x00RRGGBB

// The editor's state while it is open: the working copy and the values of
// the controls, page by page. Texts are in their display form throughout.
class preferences {
 public:
  // On bare records: accepting updates LIVE from COPY and applies nothing.
  preferences(core::global_var& live, core::global_var& copy, prefs_build b);
  // On the running program: accepting applies the changed groups.
  preferences(app::program& p, prefs_build b);

  prefs_build build() const { return build_; }
  const std::vector<pref_page>& pages() const { return pages_; }
  // The field with that control id, and its page; null / -1 when none.
  const pref_field* field(int id) const;
  int page_of(int id) const;

  // Fills the working copy from the live settings. Mervok.exe fills each
  // page when it is first shown (show_page); mervok2 fills every page now.
  void open();
  bool is_open() const { return open_; }
  // Mervok.exe: the page's tab was selected; the first time, its controls
  // are filled from the working copy.
  void show_page(int index);
  bool page_shown(int index) const;

  // Check boxes, drop-down lists and numbers.
  long long value(int id) const;
  // A check box: 0 or 1. A choice: the index, kept within the lines. A
  // number: kept within its range when it is chosen with the arrows only.
  void set_value(int id, long long v);
  // One arrow of a number's spin control: +1 or -1, past an end to the
  // other when it wraps, else held at the end.
  void step(int id, int delta);
  // Text fields, list entries, and numbers as their digits.
  std::string text(int id) const;
  // Cut to the field's limit; a typed number is read back as an unsigned
  // decimal (empty or not a number: 0).
  void set_text(int id, const std::string& t);
  // Whether the control takes input now (the colour page's rule).
  bool enabled(int id) const;

  // The list groups of the Network and Ignore pages, by the list's id.
  const std::vector<std::string>& lines(int list_id) const;
  int selected(int list_or_colour_list_id) const;  // -1: none
  // Selecting a line copies it into the group's text field; -1 deselects.
  void select(int list_or_colour_list_id, int index);
  // A list button (Add, Change, Del). True when it changed the list; after
  // Add the view gives the emptied text field the focus.
  bool press(int button_id);

  // The colour page. The colour the chooser starts at: that of the chosen
  // line (in-memory form of this build); false when none is chosen or the
  // list is disabled.
  bool colour_to_edit(core::colour& c) const;
  // The chooser's result: into the working copy at once.
  void set_colour(core::colour c);
  struct sample_colours {
    bool chosen = false;          // false: the sample shows the system's colours
    core::colour fg = 0, bg = 0;  // the chosen line's pair
  };
  sample_colours sample() const;

  // Mervok.exe's OK: the pages shown write back, the live settings are
  // updated and the changed groups applied. Returns changeFlags.
  std::uint32_t ok();
  // Cancel, Esc or the close box of the sheet: the copy is abandoned.
  void cancel();
  // mervok2: refill from the live settings; the defaults of every setting
  // the notebook shows; closing (always accepts; returns changeFlags).
  void undo();
  void defaults();
  std::uint32_t close();

  core::global_var& copy() { return copy_; }

 private:
  struct page_state {
    bool filled = false;
    std::vector<long long> numbers;
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> lines;
  };
  struct slot {
    int page = -1, index = -1;
  };
  slot find(int id) const;
  void fill_page(int index);
  void write_page(int index);
  int sibling(int page, pref setting, field_kind kind) const;
  std::uint32_t accept(bool every_page);

  core::global_var& live_;
  core::global_var& copy_;
  app::program* program_ = nullptr;
  prefs_build build_;
  std::vector<pref_page> pages_;
  std::vector<page_state> state_;
  bool open_ = false;
  // Which name was in use when the editor opened.
  bool first_name_in_use_ = true;
  // The stored and display forms of the converted texts at opening: a text
  // left as shown goes back with its own bytes, even where the conversion
  // does not come back to them.
  std::string stored_[4], shown_[4];
};

// ---------------------------------------------------------------- user info

// The user information dialog's snapshot: a copy of every peer (not the
// separators) in list order, texts in display form; positions are those of
// the drop-down list.
std::vector<core::user_entry> user_info_snapshot(const core::ptr_array<core::user_entry>& peers);
// The drop-down lines, and the item selected at opening (-1: no peers).
std::vector<std::string> user_info_names(const std::vector<core::user_entry>& snapshot);
int user_info_first(const std::vector<core::user_entry>& snapshot);

struct user_info_field {
  int id;
  std::string label;
  int limit;  // what the field would take from typing; shown texts are not cut
};
// 281 "User name" (the list), 282 "Status", 283 "IP address", 284 "OS",
// 285 "Info", 286 "Client".
const std::vector<user_info_field>& user_info_fields();
// The texts of 282 .. 286 for the snapshot entry INDEX; all empty for -1 or
// a position outside the snapshot. A status outside 0..2 shows no name.
std::vector<std::string> user_info_texts(const std::vector<core::user_entry>& snapshot, int index);

// The peer listing: one line per peer in list order, numbered from 1
// without the separators, "4. alice (192.168.1.7) Away. Windows 9x (lunch)",
// display form, at most 1021 stored bytes (the line buffer less the line end).
std::vector<std::string> peer_listing_lines(const core::ptr_array<core::user_entry>& peers);
// The whole text of the listing's edit: every line followed by EOL.
std::string peer_listing_text(const core::ptr_array<core::user_entry>& peers,
                              const char* eol = "\r\n");

}  // namespace desk
