/*
 * Builds the preference pages as plain data and works out the texts and the link colour of the
 * about page. Small builders turn a settings key into a field that carries its row, limits and
 * range, and preference_pages strings these together page by page, with differences between the
 * two editors chosen by one flag. The row pointer is what ties a field to its setting, and also
 * what ties a list, its text field and its buttons together. The colour functions build on each
 * other: channels give luminance, luminance gives contrast, and contrast steers the search for a
 * readable link.
 */
#include "desktop/pref_pages.h"

#include <algorithm>
#include <cmath>

#include "core/ids.h"
#include "core/texts.h"
#include "core/translate.h"
#include "desktop/menus.h"

namespace desk {

namespace {

using core::tr;

// mervok2's beep time goes further than the sheet's (the row's) range.
constexpr long long PM_MAX_BEEP_TIME = 60000;
// The about page's address buffer: a longer one is shown as it is.
constexpr std::size_t LINK_CHARS = 80;

// The maker's own lines of the about page.
constexpr const char RIGHTS_LINE[] = "Copyright (C) the Mervok developers";
// Written without a slash at its end; link_address adds one when the about page is built.
constexpr const char WEB_ADDRESS[] = "https://example.org/mervok";
constexpr const char MAIL_LINE[] = "mervok@example.org";

// A key that is no row is a slip in the pages below; the test of the pages
// finds the field without its row.
const core::setting* row_of(const char* key) { return core::setting_row(key); }

// Base of the other builders. What it does not set keeps the defaults of pref_field: no limit, an
// empty range, no action.
pref_field make(int id, field_kind kind, const char* label, const core::setting* row = nullptr) {
  pref_field f;
  f.id = id;
  f.kind = kind;
  f.label = label;
  f.row = row;
  return f;
}

// A text, a list's entry or a number: as many characters as its row takes.
pref_field edit(int id, field_kind kind, const char* label, const core::setting* row) {
  pref_field f = make(id, kind, label, row);
  // Without a row the limit stays 0, which means any length.
  if (row) f.limit = row->edit_chars;
  return f;
}

pref_field check(int id, const char* label, const char* key) {
  return make(id, field_kind::check, label, row_of(key));
}

// The row decides whether the text is masked, so a page need not say so itself.
pref_field text(int id, const char* label, const char* key) {
  const core::setting* row = row_of(key);
  return edit(
      id,
      row && row->kind == core::setting_kind::password ? field_kind::password : field_kind::text,
      label, row);
}

// SPIN is the id of the spin control, 0 where the editor has none of its own. TYPED decides which
// value counts later: the typed text or the number the arrows set.
pref_field number(int id, int spin, const char* label, const char* key, bool typed) {
  pref_field f = edit(id, field_kind::number, label, row_of(key));
  f.spin = spin;
  if (f.row) {
    f.min = f.row->spin_min;
    f.max = f.row->spin_max;
  }
  f.wraps = true;
  f.typed = typed;
  return f;
}

// The setting holds the index of the chosen line, so the order of LINES is the meaning of the
// stored number; reordering them would change what saved settings say.
pref_field choice(int id, const char* label, const char* key, std::vector<std::string> lines) {
  pref_field f = make(id, field_kind::choice, label, row_of(key));
  f.lines = std::move(lines);
  return f;
}

// The row does not make the button edit a setting; it lets the editor find the list and text field
// that the button works on.
pref_field button(int id, const char* label, const core::setting* row, pref_action a) {
  pref_field f = make(id, field_kind::button, label, row);
  f.action = a;
  return f;
}

// Group box, text field, list and the three buttons from FIRST on.
void list_group(std::vector<pref_field>& out, int first, const char* group, const char* key,
                const char* del) {
  // All six fields share this one row pointer, and the editor finds a button's list by comparing
  // it. The ids must run on from FIRST: text field, list, add, change, delete. The group box has
  // id 0 and cannot be looked up.
  const core::setting* row = row_of(key);
  out.push_back(make(0, field_kind::group, group, row));
  out.push_back(edit(first, field_kind::list_entry, group, row));
  out.push_back(make(first + 1, field_kind::list, group, row));
  out.push_back(button(first + 2, "~Add", row, pref_action::add));
  out.push_back(button(first + 3, "~Change", row, pref_action::change));
  out.push_back(button(first + 4, del, row, pref_action::del));
}

pref_field about_line(int id, std::string text, field_kind kind = field_kind::static_text) {
  // The label is set afterwards because make takes a C string, while these texts may be built at
  // run time. With no row, the line edits nothing.
  pref_field f = make(id, kind, "");
  f.label = std::move(text);
  return f;
}

}  // namespace

std::string label_text(const std::string& label, char marker) {
  // A throwaway menu entry lets the menus' own conversion do the work, so that dialog labels and
  // menu labels treat the marker alike.
  menu_entry e;
  e.label = label;
  return menu_text(e, marker);
}

// Any command other than the about command opens the first page.
int start_page(int command) { return command == CMD_ABOUT ? PAGE_ABOUT : PAGE_MAIN; }

std::string link_address(const std::string& address) {
  // The empty test must come first, since back() needs a character. An address of 79 characters
  // still gets its slash and becomes 80 long; one of 80 stays as it is.
  if (!address.empty() && address.size() < LINK_CHARS && address.back() != '/')
    return address + "/";
  return address;
}

std::string compiled_text(const char* date, const char* time) {
  return core::fill_text(tr("Compiled on %s at %s"), date, time);
}

// The compiler fills in both macros when it compiles this source file, so the text tells when that
// happened, not when the program was linked.
std::string compiled_text() { return compiled_text(__DATE__, __TIME__); }

namespace {

// SHIFT is 16 for red, 8 for green and 0 for blue: 0x123456 with shift 8 gives 0x34.
int channel(core::colour c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

double luminance(core::colour c) {
  double sum = 0;
  const double weights[3] = {0.2126, 0.7152, 0.0722};  // red, green, blue
  for (int i = 0; i < 3; ++i) {
    // The shift runs 16, 8, 0 to match the order of the weights. Each channel is made linear
    // before it is weighted, so pure blue, with its one channel at 1.0, comes to 0.0722.
    const double v = channel(c, 16 - 8 * i) / 255.0;
    sum += weights[i] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return sum;
}

// T of the way from A to B, channel by channel.
core::colour mix(core::colour a, core::colour b, double t) {
  core::colour out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    // The difference may be negative, which the floating-point product handles. T must lie in 0 to
    // 1, or a channel could leave its 8 bits and spill into its neighbour. Half way from 0x0000FF
    // to white, 127.5 rounds to 128 and gives 0x8080FF.
    const double v = channel(a, shift) + (channel(b, shift) - channel(a, shift)) * t;
    out |= static_cast<core::colour>(std::lround(v)) << shift;
  }
  return out;
}

}  // namespace

double contrast_ratio(core::colour a, core::colour b) {
  // The lighter colour goes on top whichever argument it is, so the order of A and B does not
  // matter. Pure blue on white gives 1.05 / 0.1222, about 8.6; on black 0.1222 / 0.05, about 2.4.
  const double la = luminance(a), lb = luminance(b);
  return (std::fmax(la, lb) + 0.05) / (std::fmin(la, lb) + 0.05);
}

core::colour theme_link(core::colour theme) {
  const int r = channel(theme, 16), g = channel(theme, 8), b = channel(theme, 0);
  // The spread between the strongest and weakest channel tells a colour from a grey. 0x0066CC has
  // a spread of 204 and is kept; 0x405060 has only 32 and gives way to LINK_RGB.
  const int chroma = std::max({r, g, b}) - std::min({r, g, b});
  return chroma >= 48 ? theme & 0xFFFFFF : LINK_RGB;
}

core::colour readable_link(core::colour link, core::colour background) {
  // The top byte is dropped so that the colour returned is a plain 0x00RRGGBB on every path.
  link &= 0xFFFFFF;
  background &= 0xFFFFFF;
  if (contrast_ratio(link, background) >= READABLE_CONTRAST) return link;
  // One of black and white always reads on the background (at least 4.58:1);
  // the contrast grows steadily on the way there.
  const core::colour end =
      contrast_ratio(0x000000, background) >= contrast_ratio(0xFFFFFF, background) ? 0x000000
                                                                                   : 0xFFFFFF;
  // Bisection: HI is a share of the way known to read, LO one known not to. It starts true, since
  // LINK itself has just failed and END reads. Sixteen halvings narrow the gap to 1/65536, finer
  // than one step of an 8-bit channel.
  double lo = 0, hi = 1;
  for (int i = 0; i < 16; ++i) {
    const double t = (lo + hi) / 2;
    (contrast_ratio(mix(link, end, t), background) >= READABLE_CONTRAST ? hi : lo) = t;
  }
  // HI rather than the middle, because only HI was tested and found to reach the contrast.
  return mix(link, end, hi);
}

std::vector<std::string> major_tabs() {
  // The same texts in the same order as the distinct entries of the tabs array in
  // preference_pages; a change to one needs the other.
  return {tr("~Main"), tr("~Network"), tr("~Sound"), tr("~Colour"), tr("~About")};
}

std::vector<pref_page> preference_pages(prefs_build b, const std::string& client_version) {
  const bool w = b == prefs_build::win32;
  std::vector<pref_page> pages(PAGE_COUNT);
  // This and the three arrays after it are indexed by page number and must stay in step with one
  // another and with the field blocks below.
  const char* names[PAGE_COUNT] = {tr("Main"),    tr("Main 2"), tr("Main 3"),
                                   tr("Network"), tr("Proxy"),  tr("Ignore"),
                                   tr("Sound"),   tr("Colour"), tr("About")};
  const char* pm_names[PAGE_COUNT] = {tr("~Main"),    tr("~Main"),   tr("~Main"),
                                      tr("~Network"), tr("~Proxy"),  tr("~Ignore list"),
                                      tr("~Sound"),   tr("~Colour"), tr("~About")};
  const char* tabs[PAGE_COUNT] = {tr("~Main"),    tr("~Main"),    tr("~Main"),
                                  tr("~Network"), tr("~Network"), tr("~Network"),
                                  tr("~Sound"),   tr("~Colour"),  tr("~About")};
  const char* status[PAGE_COUNT] = {tr("Page 1 of 3"),
                                    tr("Page 2 of 3"),
                                    tr("Page 3 of 3"),
                                    tr("Page 1 of 3"),
                                    tr("Page 2 of 3"),
                                    tr("Page 3 of 3"),
                                    "",
                                    "",
                                    ""};
  // Dialog ids lie ten apart, so page 8 has IDD_PREFS_FIRST + 80.
  int id = IDD_PREFS_FIRST;
  for (std::size_t i = 0; i < pages.size(); ++i, id += 10) {
    pref_page& p = pages[i];
    p.id = id;
    p.name = w ? names[i] : pm_names[i];
    if (!w) {
      p.major_tab = tabs[i];
      // Compared as strings, since comparing the pointers would compare addresses. Page 3 starts
      // \"~Network\" because page 2 is under \"~Main\"; page 4 does not. The test for page 0 keeps
      // the index from going below the array.
      p.starts_tab = i == 0 || std::string(tabs[i - 1]) != tabs[i];
      p.status = status[i];
    }
  }

  // F is pointed at each page's fields in turn. The vector of pages already has its full size, so
  // the pointer is not left dangling by growth.
  std::vector<pref_field>* f = &pages[0].fields;
  f->push_back(check(IDC_PREFS_SAVE_PLACE, tr("Save window position and size"), "savePosAndSize"));
  f->push_back(number(IDC_PREFS_CTRL_DIST, w ? IDC_PREFS_CTRL_DIST_SPIN : 0,
                      tr("The distance between controls"), "CtrlDist", false));
  f->push_back(text(IDC_PREFS_USER_NAME, tr("User name"), "UserName"));
  f->push_back(text(IDC_PREFS_USER_NAME2, tr("User name 2"), "UserName2"));
  f->push_back(text(IDC_PREFS_USER_INFO, tr("User info"), "UserInfo"));
  f->push_back(check(IDC_PREFS_SHOW_MENU, tr("Show main menu"), "ShowMenu"));

  f = &pages[1].fields;
  f->push_back(check(IDC_PREFS_CLEAR_INPUT, tr("Clear input string"), "ClearInput"));
  f->push_back(check(IDC_PREFS_ON_TOP, tr("Stay on top"), "OnTop"));
  f->push_back(check(IDC_PREFS_SCROLL_BAR, tr("Show message window scrollbar"), "ShowScrollBar"));
  f->push_back(check(IDC_PREFS_CONFIRM_QUIT, tr("Confirmation on quit Mervok"), "ConfirmQuit"));
  f->push_back(check(IDC_PREFS_EVERLASTING, tr("To place a ban on quit Mervok"), "Everlasting"));
  f->push_back(check(IDC_PREFS_ESC_MINIMIZES, tr("Esc minimizes Mervok window"), "EscMinimizeKey"));

  f = &pages[2].fields;
  f->push_back(choice(IDC_PREFS_TIME_FORMAT, tr("Time format"), "InsertTime",
                      {tr("None"), tr("hh:mm"), tr("hh:mm:ss")}));
  f->push_back(choice(IDC_PREFS_POP_UP, tr("Pop up window"), "PopUp",
                      {tr("Never"), tr("Message to you"), tr("Any message")}));
  f->push_back(check(IDC_PREFS_ENABLE_LOG, tr("Enable log"), "EnableLog"));
  f->push_back(text(IDC_PREFS_LOG_FILE, tr("Log file"), "LogFile"));
  f->push_back(check(IDC_PREFS_ENABLE_MONITOR, tr("Enable monitor"), "EnableMonitor"));
  if (w) {
    // Only a picture of the choice: it edits no setting.
    pref_field tray = make(IDC_PREFS_MONITOR, field_kind::choice, "");
    // With no row its number is filled as 0, which picks this single line, and nothing is written
    // back. The other editor uses the same id for a real number field.
    tray.lines = {tr("System tray")};
    tray.always_disabled = true;
    f->push_back(tray);
  } else {
    f->push_back(number(IDC_PREFS_MONITOR, 0, tr("Size"), "monitorSize", false));
  }

  f = &pages[3].fields;
  f->push_back(number(IDC_PREFS_INTERVAL, w ? IDC_PREFS_INTERVAL_SPIN : 0,
                      tr("Interval broadcast (sec)"), "IntervalBroadcast", false));
  f->push_back(choice(IDC_PREFS_ENCRYPTION, tr("Encryption"), "Encryption",
                      {tr("Off"), tr("With every peer that can"), tr("Only encrypted")}));
  list_group(*f, IDC_PREFS_HOST, tr("Host addresses"), "Hosts", w ? tr("~Del") : tr("~Delete"));

  f = &pages[4].fields;
  f->push_back(check(IDC_PREFS_ENABLE_PROXY, tr("Enable proxy (SOCKS5)"), "enableProxy"));
  f->push_back(text(IDC_PREFS_PROXY_HOST, tr("Host:"), "proxyServer"));
  // The only number field that takes typed digits in both editors.
  f->push_back(number(IDC_PREFS_PROXY_PORT, w ? IDC_PREFS_PROXY_PORT_SPIN : 0, tr("Port:"),
                      "proxyPort", true));
  f->push_back(text(IDC_PREFS_PROXY_USER, tr("User name:"), "proxyUsername"));
  f->push_back(text(IDC_PREFS_PROXY_PASSWORD, tr("Password:"), "proxyPassword"));

  f = &pages[5].fields;
  f->push_back(check(IDC_PREFS_ENABLE_IGNORE, tr("Enable ignore list"), "enableIgnoreList"));
  list_group(*f, IDC_PREFS_IGNORE_HOST, tr("Ignore hosts"), "IgnoreHosts",
             w ? tr("~Del") : tr("~Delete"));

  f = &pages[6].fields;
  f->push_back(choice(IDC_PREFS_SOUND_DEVICE, tr("Device"), "PlaySound",
                      {tr("None"), tr("Waveform-audio device"), tr("Speaker")}));
  f->push_back(choice(IDC_PREFS_PLAY_SOUND, tr("Play sound"), "PlayMessage",
                      {tr("Never"), tr("Message to you"), tr("Message to all")}));
  f->push_back(text(IDC_PREFS_WAVE_FILE, tr("Wave file"), "PlayFile"));
  f->push_back(number(IDC_PREFS_BEEP_FREQ, w ? IDC_PREFS_BEEP_FREQ_SPIN : 0, tr("Beep freq"),
                      "BeepFreq", w));
  f->push_back(number(IDC_PREFS_BEEP_TIME, w ? IDC_PREFS_BEEP_TIME_SPIN : 0, tr("Beep time"),
                      "BeepTime", w));
  // Must directly follow the push of the beep time, as it changes whichever field is last.
  if (!w) f->back().max = PM_MAX_BEEP_TIME;

  f = &pages[7].fields;
  f->push_back(check(IDC_PREFS_SYSTEM_COLOURS, tr("Use system colours"), "UseSystemColours"));
  if (w)
    f->push_back(check(IDC_PREFS_WINDOW_COLOUR, tr("Use window colour for message list background"),
                       "UseColorWindow"));
  // Only the first of the eight colour rows is named; the line chosen in the list is the offset
  // from it.
  const core::setting* colours = row_of("DialogFG");
  pref_field names_list = make(IDC_PREFS_COLOURS, field_kind::colour_list, "", colours);
  // The order is that of the colours array, foreground at even and background at odd places; the
  // sample finds a line's partner from that.
  names_list.lines = {tr("Dialog foreground"),        tr("Dialog background"),
                      tr("User list foreground"),     tr("User list background"),
                      tr("Message list foreground"),  tr("Message list background"),
                      tr("Message entry foreground"), tr("Message entry background")};
  f->push_back(names_list);
  f->push_back(make(IDC_PREFS_SAMPLE, field_kind::sample, tr("Sample"), colours));
  f->push_back(button(IDC_PREFS_COLOUR_CHANGE, tr("~Change"), colours, pref_action::edit_colour));

  f = &pages[8].fields;
  // The id lets the editor find this line and renew the version each time it opens.
  f->push_back(about_line(IDC_PREFS_VERSION, client_version));
  f->push_back(about_line(0, w ? tr("32-bit Multithreaded Chat for Windows")
                               : tr("32-bit Multithreaded Chat for OS/2 PM")));
  f->push_back(about_line(0, tr("Thank you for selecting Mervok!")));
  f->push_back(about_line(0, RIGHTS_LINE));
  f->push_back(about_line(IDC_PREFS_LINK, link_address(WEB_ADDRESS), field_kind::link));
  f->push_back(about_line(0, MAIL_LINE));
  f->push_back(about_line(IDC_PREFS_COMPILED, compiled_text()));
  return pages;
}

}  // namespace desk
