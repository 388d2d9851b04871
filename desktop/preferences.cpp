/*
 * Keeps the state of the preferences dialog between the live settings and the controls. Opening
 * takes a working copy, filling a page reads that copy into the page's own numbers, texts and
 * lines, and the controls then change only those, except that colours go straight into the copy.
 * Accepting writes the filled pages back, returns the names to their stored form and hands the
 * copy on to the live settings. Open must come first, and a page must be filled before its fields
 * answer: until then they read as zero or empty and ignore changes.
 */
#include "desktop/preferences.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "app/program.h"
#include "core/ids.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace desk {

namespace {

using core::global_var;
using core::setting;
using core::setting_kind;

// ------------------------------------------------------------ the settings

// The number a check box, choice or number field edits.
long long get_number(const global_var& g, const setting* row) {
  // A field without a row, such as the disabled tray list, reads as 0.
  if (!row) return 0;
  switch (row->kind) {
    case setting_kind::flag:
    case setting_kind::number: return row->as_int(g);
    case setting_kind::small: return row->as_short(g);
    case setting_kind::port: return row->as_u16(g);
    default: return 0;
  }
}

// As the 32-bit program stores what it reads back.
void put_number(global_var& g, const setting* row, long long v) {
  // Each kind keeps only its low bits: 4294967295 is stored as -1 in a 32-bit int, 70000 as 4464
  // in a small, and 65537 as 1 in a port.
  if (!row) return;
  switch (row->kind) {
    case setting_kind::flag:
    case setting_kind::number:
      row->as_int(g) = static_cast<int>(static_cast<std::uint32_t>(v));
      break;
    case setting_kind::small: row->as_short(g) = static_cast<short>(v); break;
    case setting_kind::port: row->as_u16(g) = static_cast<std::uint16_t>(v & 0xFFFF); break;
    default: break;
  }
}

// The texts held in the OEM code page, in the order of stored_/shown_; the
// editor shows the first three.
constexpr const char* OEM_KEYS[] = {"UserName", "UserName2", "UserInfo", "osDescription"};

// The UTF-8 form held beside each, where there is one.
constexpr const char* UTF8_KEYS[] = {"UserNameUtf8", "UserName2Utf8", "UserInfoUtf8", nullptr};

std::string& oem_text(global_var& g, std::size_t k) {
  // The row is used without a test, so every name in OEM_KEYS must be a text row of the settings
  // table.
  return core::setting_row(OEM_KEYS[k])->as_text(g);
}

std::string& utf8_text(global_var& g, std::size_t k) {
  // K must have a UTF-8 key; accept tests for that before calling.
  return core::setting_row(UTF8_KEYS[k])->as_text(g);
}

bool is_oem_text(const setting* row) {
  if (!row) return false;
  for (const char* key : OEM_KEYS)
    if (std::string(row->key) == key) return true;
  return false;
}

// INDEX as a position among N; N (past the end) when outside.
std::size_t position(long long index, std::size_t n) {
  // The sign is tested before the cast, which would turn -1 into a huge number. Among 5 entries, 2
  // gives 2, while -1 and 7 both give 5, so callers have one value to test for.
  return index >= 0 && static_cast<unsigned long long>(index) < n ? static_cast<std::size_t>(index)
                                                                  : n;
}

// ------------------------------------------------------------ characters

// Characters of a display text: UTF-8 sequences.
std::size_t next_char(const std::string& s, std::size_t i) {
  if (i >= s.size()) return s.size();
  // Bytes of the form 10xxxxxx continue a character and are skipped, so a two-byte letter at 0
  // leads to 2.
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

std::size_t prev_char(const std::string& s, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// The other texts are held in the system's own form (file and host names,
// the proxy's credentials); one shown as it was goes back byte for byte.
std::string to_native(const std::string& held, const std::string& shown) {
  return plat::native_to_display(held) == shown ? held : plat::display_to_native(shown);
}

std::string cut_chars(const std::string& s, int limit) {
  // A limit of 0 means any length, so the whole text comes back.
  if (limit <= 0) return s;
  std::size_t end = 0;
  for (int n = 0; n < limit && end < s.size(); ++n) end = next_char(s, end);
  return s.substr(0, end);
}

// An OEM text takes as many characters as its stored form's limit holds:
// one byte each in the single-byte code pages, up to two in the others.
std::string cut_stored(const std::string& s, int limit) {
  // With a limit of 4, four characters that take two bytes each in the code page need 8 bytes, so
  // whole characters go from the end until two are left. Stepping back by prev_char never splits a
  // UTF-8 sequence.
  std::string out = cut_chars(s, limit);
  while (!out.empty() && plat::display_to_oem(out).size() > static_cast<std::size_t>(limit))
    out.resize(prev_char(out, out.size()));
  return out;
}

// Digits, after blanks: the number; anything else, or more than 32 bits: 0.
long long read_unsigned(const std::string& t) {
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  unsigned long long v = 0;
  for (; i < t.size(); ++i) {
    // One wrong character voids the whole number: \"  42\" gives 42, but \"42x\" gives 0, as does
    // a blank after the digits.
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + static_cast<unsigned>(t[i] - '0');
    // Tested after each digit, so V is at most 32 bits wide before the next multiplication and
    // cannot overflow its 64 bits.
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<long long>(v);
}

constexpr std::size_t ABOUT = PAGE_ABOUT;

}  // namespace

// The state takes its size from pages_, so pages_ has to be declared before state_: members are
// initialised in the order of declaration.
preferences::preferences(core::global_var& live, core::global_var& copy, prefs_build b)
    : live_(live),
      copy_(copy),
      build_(b),
      pages_(preference_pages(b, live.clientVersion)),
      state_(pages_.size()) {}

preferences::preferences(app::program& p, prefs_build b)
    : preferences(p.settings(), p.working_copy(), b) {
  // With a program set, accept lets it apply the copy; without one, accept updates the live
  // settings itself.
  program_ = &p;
}

preferences::slot preferences::find(int id) const {
  // Group boxes and fixed about lines all share id 0, so it names no single field.
  if (id == 0) return {};
  for (std::size_t p = 0; p < pages_.size(); ++p)
    for (std::size_t i = 0; i < pages_[p].fields.size(); ++i)
      if (pages_[p].fields[i].id == id) return {&pages_[p].fields[i], p, i};
  return {};
}

preferences::slot preferences::filled(int id) const {
  slot s = find(id);
  // This is where fields on a page not yet filled become unavailable; the methods that read or
  // change a field by id go through here.
  if (s.field && !state_[s.page].filled) s.field = nullptr;
  return s;
}

// Matches on the row pointer, so the ignore list's buttons cannot reach the hosts list. The slot
// passed in must have a field. press and select use the result untested, relying on list_group
// having put both list and text field on the page.
preferences::slot preferences::sibling(slot s, field_kind kind) const {
  const std::vector<pref_field>& fields = pages_[s.page].fields;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].row == s.field->row && fields[i].kind == kind) return {&fields[i], s.page, i};
  return {};
}

const pref_field* preferences::field(int id) const { return find(id).field; }

int preferences::page_of(int id) const {
  const slot s = find(id);
  return s.field ? static_cast<int>(s.page) : -1;
}

void preferences::open() {
  static_assert(std::size(OEM_KEYS) == OEM_TEXTS, "one stored and shown form per OEM text");
  static_assert(std::size(UTF8_KEYS) == OEM_TEXTS, "one UTF-8 key or none per OEM text");
  main_written_ = false;
  copy_.assign(live_);
  // The names are saved on both sides of to_ansi: the stored form before it, the shown form after
  // it. accept compares with the second and, if nothing changed, puts back the first; swapping
  // these steps would break that.
  for (std::size_t k = 0; k < OEM_TEXTS; ++k) stored_[k] = oem_text(copy_, k);
  copy_.to_ansi();
  for (std::size_t k = 0; k < OEM_TEXTS; ++k) shown_[k] = oem_text(copy_, k);
  // Taken before anything can be edited, since accept needs to know which name was in use at the
  // start.
  first_name_in_use_ = live_.uses_first_name();
  // In place: a view may hold on to the pages across an Undo.
  for (pref_field& f : pages_[ABOUT].fields)
    if (f.id == IDC_PREFS_VERSION) f.label = live_.clientVersion;
  // Every page becomes unfilled again, which drops all edits held in the page states.
  state_.assign(pages_.size(), page_state());
  open_ = true;
  // The notebook creates every page at once.
  if (build_ == prefs_build::pm)
    for (std::size_t i = 0; i < pages_.size(); ++i) fill_page(i);
}

void preferences::show_page(int index) {
  const std::size_t i = position(index, pages_.size());
  // A page is filled at its first showing only; filling it again would overwrite what the user has
  // entered.
  if (open_ && i < pages_.size() && !state_[i].filled) fill_page(i);
}

bool preferences::page_shown(int index) const {
  const std::size_t i = position(index, pages_.size());
  return i < pages_.size() && state_[i].filled;
}

void preferences::fill_page(std::size_t index) {
  const pref_page& page = pages_[index];
  page_state& st = state_[index];
  const std::size_t n = page.fields.size();
  // The three vectors run parallel to the page's fields, one place each, whether or not the kind
  // of field uses it.
  st.numbers.assign(n, 0);
  st.texts.assign(n, std::string());
  st.lines.assign(n, std::vector<std::string>());
  for (std::size_t i = 0; i < n; ++i) {
    const pref_field& f = page.fields[i];
    switch (f.kind) {
      case field_kind::check: st.numbers[i] = get_number(copy_, f.row) != 0; break;
      case field_kind::number:
        // Shown as held, even outside the range: only the arrows bring it in.
        st.numbers[i] = get_number(copy_, f.row);
        st.texts[i] = std::to_string(st.numbers[i]);
        break;
      case field_kind::choice: st.numbers[i] = get_number(copy_, f.row); break;
      case field_kind::text:
      case field_kind::password: {
        const std::string& t = f.row->as_text(copy_);
        // The copy already holds the OEM texts in display form since open, and converting them
        // again would garble them; the others are converted here.
        st.texts[i] = is_oem_text(f.row) ? t : plat::native_to_display(t);
        break;
      }
      case field_kind::list: {
        const auto& hosts = f.row->as_hosts(copy_);
        for (int h = 0; h < hosts.count(); ++h)
          st.lines[i].push_back(plat::native_to_display(hosts[h]->name));
        // -1 stands for no selection, here and in the colour list.
        st.numbers[i] = -1;
        break;
      }
      case field_kind::colour_list: st.numbers[i] = -1; break;
      default: break;
    }
  }
  st.filled = true;
}

void preferences::write_page(std::size_t index) {
  const pref_page& page = pages_[index];
  const page_state& st = state_[index];
  // A page that was never filled has empty vectors, and the copy still holds its settings as they
  // were.
  if (!st.filled) return;
  for (std::size_t i = 0; i < page.fields.size(); ++i) {
    const pref_field& f = page.fields[i];
    switch (f.kind) {
      case field_kind::check:
      case field_kind::choice: put_number(copy_, f.row, st.numbers[i]); break;
      case field_kind::number:
        // A typed field is read from its text as entered, the others from the number the arrows
        // set.
        put_number(copy_, f.row, f.typed ? read_unsigned(st.texts[i]) : st.numbers[i]);
        break;
      case field_kind::text:
      case field_kind::password: {
        const int kept = f.row->kept_chars;
        std::string& held = f.row->as_text(copy_);
        // A kept_chars of 0 means no cut.
        const std::string t = kept ? cut_chars(st.texts[i], kept) : st.texts[i];
        held = is_oem_text(f.row) ? t : to_native(held, t);
        break;
      }
      case field_kind::list: {
        // A name already in the list keeps its resolved address.
        auto& hosts = f.row->as_hosts(copy_);
        // Built aside because the loop still looks names up in the old list; clearing that first
        // would lose every stored name and address. Of several entries with the same shown name,
        // the first one found is taken.
        std::vector<std::unique_ptr<core::ip_addr_list>> fresh;
        for (const std::string& shown : st.lines[i]) {
          auto e = std::make_unique<core::ip_addr_list>();
          e->name = plat::display_to_native(shown);
          for (int h = 0; h < hosts.count(); ++h)
            if (plat::native_to_display(hosts[h]->name) == shown) {
              e->name = hosts[h]->name;
              e->address = hosts[h]->address;
              break;
            }
          fresh.push_back(std::move(e));
        }
        hosts.clear();
        for (auto& e : fresh) hosts.add(std::move(e));
        break;
      }
      default: break;
    }
  }
  // With no second name the first is in use. The first name in use stays
  // in use when it is edited (the copy still holds its old text, which
  // would otherwise hand the use to the second name); set once the names
  // are back in their stored form.
  if (index == PAGE_MAIN) main_written_ = true;
}

long long preferences::value(int id) const {
  const slot s = filled(id);
  if (!s.field) return 0;
  // The text is what the user sees, so it decides: an empty or invalid one counts as 0.
  if (s.field->kind == field_kind::number && s.field->typed) return read_unsigned(text_of(s));
  return number_of(s);
}

void preferences::set_value(int id, long long v) {
  const slot s = filled(id);
  if (!s.field) return;
  const pref_field& f = *s.field;
  long long& n = number_of(s);
  switch (f.kind) {
    case field_kind::check: n = v != 0; break;
    case field_kind::choice:
      if (!f.always_disabled)
        n = std::max(0LL, std::min(v, static_cast<long long>(f.lines.size()) - 1));
      break;
    case field_kind::number:
      // A typed number is only kept from going negative, as typing may leave the spin range too;
      // the others are held inside it. The text is renewed with the number so that both agree.
      n = f.typed ? std::max(0LL, v) : std::max(f.min, std::min(v, f.max));
      text_of(s) = std::to_string(n);
      break;
    default: break;
  }
}

void preferences::step(int id, int delta) {
  const slot s = filled(id);
  if (!s.field || s.field->kind != field_kind::number) return;
  const pref_field& f = *s.field;
  // A value outside the range is brought in before the step. With a range of 0 to 10, a held 50
  // stepped by -1 gives 9. Wrapping goes to the far end and drops the excess: 8 stepped by 5 gives
  // 0, not 2.
  long long v = std::max(f.min, std::min(value(id), f.max)) + delta;
  if (v > f.max) v = f.wraps ? f.min : f.max;
  if (v < f.min) v = f.wraps ? f.max : f.min;
  number_of(s) = v;
  text_of(s) = std::to_string(v);
}

std::string preferences::text(int id) const {
  const slot s = filled(id);
  return s.field ? text_of(s) : std::string();
}

void preferences::set_text(int id, const std::string& t) {
  const slot s = filled(id);
  if (!s.field) return;
  const pref_field& f = *s.field;
  switch (f.kind) {
    case field_kind::text:
    case field_kind::password:
    case field_kind::list_entry:
      text_of(s) = is_oem_text(f.row) ? cut_stored(t, f.limit) : cut_chars(t, f.limit);
      break;
    case field_kind::number:
      // An arrows-only field ignores text from outside.
      if (!f.typed) break;
      text_of(s) = cut_chars(t, f.limit);
      number_of(s) = read_unsigned(text_of(s));
      break;
    default: break;
  }
}

// The colour page's rule: the window colour goes with the system's colours,
// the list and its button without them.
bool preferences::enabled(int id) const {
  const pref_field* f = field(id);
  if (!f || f->always_disabled) return false;
  // On a page not yet filled this reads 0, so the colours then count as the user's own.
  const bool system = value(IDC_PREFS_SYSTEM_COLOURS) != 0;
  if (f->id == IDC_PREFS_WINDOW_COLOUR) return system;
  if (f->kind == field_kind::colour_list || f->action == pref_action::edit_colour) return !system;
  return true;
}

const std::vector<std::string>& preferences::lines(int list_id) const {
  // Lasts as long as the program, because the function returns a reference.
  static const std::vector<std::string> none;
  const slot s = filled(list_id);
  return s.field ? state_[s.page].lines[s.index] : none;
}

int preferences::selected(int id) const {
  const pref_field* f = field(id);
  // Other kinds answer -1, so that the number of a check box is not taken for a line.
  if (!f || (f->kind != field_kind::list && f->kind != field_kind::colour_list)) return -1;
  return static_cast<int>(value(id));
}

void preferences::select(int id, int index) {
  const slot s = filled(id);
  if (!s.field) return;
  const pref_field& f = *s.field;
  long long& sel = number_of(s);
  if (f.kind == field_kind::colour_list) {
    sel = position(index, f.lines.size()) < f.lines.size() ? index : -1;
  } else if (f.kind == field_kind::list) {
    const std::vector<std::string>& l = state_[s.page].lines[s.index];
    const std::size_t at = position(index, l.size());
    sel = at < l.size() ? index : -1;
    // Puts the chosen line into the text field, ready to be edited and written back by the change
    // button. With no valid line the text field is left alone.
    if (at < l.size()) text_of(sibling(s, field_kind::list_entry)) = l[at];
  }
}

// Returns true only when the list has changed, so the caller knows to show it again. These changes
// stay in the page state until accept.
bool preferences::press(int id) {
  const slot s = filled(id);
  if (!s.field) return false;
  const pref_field& f = *s.field;
  if (f.kind != field_kind::button || f.action == pref_action::edit_colour) return false;
  const slot list = sibling(s, field_kind::list);
  std::string& text = text_of(sibling(s, field_kind::list_entry));
  std::vector<std::string>& l = state_[list.page].lines[list.index];
  long long& sel = number_of(list);
  // No selection, held as -1, turns into the size of the list, the one value that change and
  // delete test for.
  const std::size_t at = position(sel, l.size());
  switch (f.action) {
    case pref_action::add:
      if (text.empty()) return false;
      // Goes to the end with no test for duplicates. The selection stays, since earlier positions
      // do not move.
      l.push_back(text);
      text.clear();
      return true;
    case pref_action::change:
      if (text.empty() || at == l.size()) return false;
      l[at] = text;
      return true;
    case pref_action::del:
      if (at == l.size()) return false;
      l.erase(std::next(l.begin(), static_cast<std::ptrdiff_t>(at)));
      // The lines after the deleted one have moved up, so the old index would point at a different
      // entry.
      sel = -1;
      return true;
    default: return false;
  }
}

bool preferences::colour_to_edit(core::colour& c) const {
  const int line = selected(IDC_PREFS_COLOURS);
  // C is left untouched when there is nothing to edit.
  if (line < 0 || !enabled(IDC_PREFS_COLOURS)) return false;
  c = copy_.colours[line];
  return true;
}

void preferences::set_colour(core::colour c) {
  const int line = selected(IDC_PREFS_COLOURS);
  // Goes straight to the working copy, as the page state holds no colours. Cancelling still leaves
  // the live settings alone, and the next open overwrites the copy.
  if (line >= 0 && enabled(IDC_PREFS_COLOURS)) copy_.colours[line] = c;
}

preferences::sample_colours preferences::sample() const {
  sample_colours s;
  const int line = selected(IDC_PREFS_COLOURS);
  if (line < 0) return s;
  s.chosen = true;
  s.fg = copy_.colours[line & ~1];
  s.bg = copy_.colours[line | 1];
  return s;
}

// The order matters: pages into the copy, then names back to their stored form, then the name in
// use, and only then on to the live settings. EVERY_PAGE leaves out the about page, which edits
// nothing; unfilled pages are passed over by write_page either way.
std::uint32_t preferences::accept(bool every_page) {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (every_page ? i != ABOUT : state_[i].filled) write_page(i);
  // The notebook has no control for it.
  if (build_ == prefs_build::pm) copy_.UseColorWindow = 0;
  for (std::size_t k = 0; k < OEM_TEXTS; ++k) {
    // An edited name goes through keep_text, which gets a copy of the text because T is also where
    // its result goes. The fourth text has no UTF-8 form and is only converted to OEM.
    std::string& t = oem_text(copy_, k);
    // Unchanged, the stored forms stay byte for byte (and the UTF-8 form
    // beside, which the copy still holds).
    if (t == shown_[k]) t = stored_[k];
    else if (UTF8_KEYS[k]) core::keep_text(std::string(t), t, utf8_text(copy_, k));
    else t = plat::display_to_oem(t);
  }
  // Stands after the loop so that the name in use receives the stored forms and not the display
  // form. If the main page was not written, the name in use stays as copied.
  if (main_written_ && (copy_.UserName2.empty() || first_name_in_use_)) {
    copy_.activeUserName = copy_.UserName;
    copy_.activeUserNameUtf8 = copy_.UserNameUtf8;
  }
  main_written_ = false;
  // From here on ok and close return 0, so the same edits are not applied twice.
  open_ = false;
  if (program_) return program_->accept_preferences();
  live_.update_from(copy_);
  return live_.changeFlags;
}

std::uint32_t preferences::ok() { return open_ ? accept(false) : 0; }

void preferences::cancel() { open_ = false; }

void preferences::undo() {
  // Starts again from the live settings, colours included. In the property sheet the pages are
  // unfilled afterwards, so the visible one has to be shown again.
  if (open_) open();
}

void preferences::defaults() {
  if (!open_) return;
  const global_var d;
  for (const pref_page& page : pages_)
    for (const pref_field& f : page.fields) {
      // The skipped kinds share their row with a list or the colour names, which do the resetting.
      // Settings that have no field on any page keep their values.
      if (!f.row || f.kind == field_kind::group || f.kind == field_kind::button ||
          f.kind == field_kind::list_entry)
        continue;
      switch (f.row->kind) {
        case setting_kind::colour_slot:
          // The colour page's fields stand for all eight. The record's
          // defaults wait in the file's form for the load to convert.
          for (int i = 0; i < core::COLOUR_COUNT; ++i)
            copy_.colours[i] =
                plat::is_windows_build() ? core::swap_rgb(d.colours[i]) : d.colours[i];
          break;
        case setting_kind::text:
        case setting_kind::password: {
          const std::string& def = f.row->as_text(d);
          // The copy holds OEM texts in display form while the dialog is open, so the default has
          // to be converted to match.
          f.row->as_text(copy_) = is_oem_text(f.row) ? plat::oem_to_display(def) : def;
          break;
        }
        case setting_kind::hosts: f.row->as_hosts(copy_).clear(); break;
        default: put_number(copy_, f.row, get_number(d, f.row)); break;
      }
    }
  // Fills even pages never shown, so ok will write them all. The live settings do not change until
  // then.
  for (std::size_t i = 0; i < pages_.size(); ++i) fill_page(i);
}

// Differs from ok only in which pages it asks accept to write.
std::uint32_t preferences::close() { return open_ ? accept(true) : 0; }

}  // namespace desk
