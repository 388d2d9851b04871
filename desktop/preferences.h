// The preferences editor's state while it is open, shared by Mervok.exe's
// property sheet and mervok2's notebook: the working copy, the values the
// controls show, the list and colour editing, and what accepting does. A
// view creates its controls from pages() (desktop/pref_pages.h), shows
// value(), text(), lines() ... and reports every user action through the
// setters; after each action it reads the values back (a setter may clamp
// or wrap) and asks enabled() again. Nothing here knows a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/global_var.h"
#include "desktop/pref_pages.h"

namespace app {
class program;
}  // namespace app

namespace desk {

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
  // A field's place: its page and its position there; field null when no
  // field has the id.
  struct slot {
    const pref_field* field = nullptr;
    std::size_t page = 0, index = 0;
  };
  slot find(int id) const;
  // The same, with field null also while the field's page is not filled.
  slot filled(int id) const;
  // The control's values of a filled field.
  long long& number_of(slot s) { return state_[s.page].numbers[s.index]; }
  long long number_of(slot s) const { return state_[s.page].numbers[s.index]; }
  std::string& text_of(slot s) { return state_[s.page].texts[s.index]; }
  const std::string& text_of(slot s) const { return state_[s.page].texts[s.index]; }
  // The field of S's row and KIND on its page (a list group's entry or list).
  slot sibling(slot s, field_kind kind) const;
  void fill_page(std::size_t index);
  void write_page(std::size_t index);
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
  bool main_written_ = false;  // the main page was written back by this accept
  // The stored and display forms of the converted texts at opening: a text
  // left as shown goes back with its own bytes, even where the conversion
  // does not come back to them.
  static constexpr std::size_t OEM_TEXTS = 4;
  std::string stored_[OEM_TEXTS], shown_[OEM_TEXTS];
};

}  // namespace desk
