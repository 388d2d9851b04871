#include "desktop/preferences.h"

#include <algorithm>
#include <memory>

#include "app/program.h"
#include "conversation/safe_text.h"
#include "core/ids.h"
#include "core/texts.h"
#include "desktop/menus.h"
#include "platform/platform.h"

namespace desk {

namespace {

using core::global_var;

// ------------------------------------------------------------ the settings

// G is global_var or const global_var.
template <class G>
auto int_field(G& g, pref p) -> decltype(&g.CtrlDist) {
  switch (p) {
    case pref::savePosAndSize: return &g.savePosAndSize;
    case pref::CtrlDist: return &g.CtrlDist;
    case pref::ShowMenu: return &g.ShowMenu;
    case pref::ClearInput: return &g.ClearInput;
    case pref::OnTop: return &g.OnTop;
    case pref::ShowScrollBar: return &g.ShowScrollBar;
    case pref::ConfirmQuit: return &g.ConfirmQuit;
    case pref::Everlasting: return &g.Everlasting;
    case pref::EscMinimizeKey: return &g.EscMinimizeKey;
    case pref::EnableLog: return &g.EnableLog;
    case pref::EnableMonitor: return &g.EnableMonitor;
    case pref::monitorSize: return &g.monitorSize;
    case pref::IntervalBroadcast: return &g.IntervalBroadcast;
    case pref::enableProxy: return &g.enableProxy;
    case pref::enableIgnoreList: return &g.enableIgnoreList;
    case pref::BeepFreq: return &g.BeepFreq;
    case pref::BeepTime: return &g.BeepTime;
    case pref::UseSystemColours: return &g.UseSystemColours;
    case pref::UseColorWindow: return &g.UseColorWindow;
    default: return nullptr;
  }
}

template <class G>
auto short_field(G& g, pref p) -> decltype(&g.PopUp) {
  switch (p) {
    case pref::InsertTime: return &g.InsertTime;
    case pref::PopUp: return &g.PopUp;
    case pref::PlaySound: return &g.PlaySound;
    case pref::PlayMessage: return &g.PlayMessage;
    default: return nullptr;
  }
}

template <class G>
auto text_field(G& g, pref p) -> decltype(&g.LogFile) {
  switch (p) {
    case pref::UserName: return &g.UserName;
    case pref::UserName2: return &g.UserName2;
    case pref::UserInfo: return &g.UserInfo;
    case pref::LogFile: return &g.LogFile;
    case pref::proxyServer: return &g.proxyServer;
    case pref::proxyUsername: return &g.proxyUsername;
    case pref::proxyPassword: return &g.proxyPassword;
    case pref::PlayFile: return &g.PlayFile;
    default: return nullptr;
  }
}

core::ptr_array<core::ip_addr_list>* host_field(global_var& g, pref p) {
  if (p == pref::Hosts) return &g.Hosts;
  if (p == pref::IgnoreHosts) return &g.IgnoreHosts;
  return nullptr;
}

long long get_number(const global_var& g, pref p) {
  if (const int* i = int_field(g, p)) return *i;
  if (const short* s = short_field(g, p)) return *s;
  if (p == pref::proxyPort) return g.proxyPort;
  return 0;
}

// As the 32-bit program stores what it reads back.
void put_number(global_var& g, pref p, long long v) {
  if (int* i = int_field(g, p)) *i = static_cast<int>(static_cast<std::uint32_t>(v));
  else if (short* s = short_field(g, p)) *s = static_cast<short>(v);
  else if (p == pref::proxyPort) g.proxyPort = static_cast<std::uint16_t>(v & 0xFFFF);
}

// The texts held in the OEM code page, in the order of stored_/shown_.
std::string* oem_text(global_var& g, int k) {
  switch (k) {
    case 0: return &g.UserName;
    case 1: return &g.UserName2;
    case 2: return &g.UserInfo;
    default: return &g.osDescription;
  }
}

bool is_oem_text(pref p) {
  return p == pref::UserName || p == pref::UserName2 || p == pref::UserInfo;
}

// ------------------------------------------------------------ characters

// Characters of a display text: bytes of the window code page on Windows,
// UTF-8 sequences elsewhere.
std::size_t next_char(const std::string& s, std::size_t i) {
  if (i >= s.size()) return s.size();
  ++i;
  if (!plat::is_windows_build())
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

std::size_t prev_char(const std::string& s, std::size_t i) {
  if (i == 0) return 0;
  --i;
  if (!plat::is_windows_build())
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::string cut_chars(const std::string& s, int limit) {
  if (limit <= 0) return s;
  std::size_t end = 0;
  for (int n = 0; n < limit && end < s.size(); ++n) end = next_char(s, end);
  return s.substr(0, end);
}

// An OEM text takes as many characters as its stored form's limit holds:
// one byte each in the single-byte code pages, up to two in the others.
std::string cut_stored(const std::string& s, int limit) {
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
    if (t[i] < '0' || t[i] > '9') return 0;
    v = v * 10 + static_cast<unsigned>(t[i] - '0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<long long>(v);
}

// ------------------------------------------------------------ the pages

pref_field make(int id, field_kind kind, const char* label, pref p) {
  pref_field f;
  f.id = id;
  f.kind = kind;
  f.label = label;
  f.setting = p;
  return f;
}

pref_field check(int id, const char* label, pref p) {
  return make(id, field_kind::check, label, p);
}

pref_field text_field_of(int id, const char* label, pref p, int limit,
                         field_kind kind = field_kind::text) {
  pref_field f = make(id, kind, label, p);
  f.limit = limit;
  return f;
}

pref_field number(int id, int spin, const char* label, pref p, long long lo, long long hi,
                  bool typed, int limit = 0) {
  pref_field f = make(id, field_kind::number, label, p);
  f.spin = spin;
  f.min = lo;
  f.max = hi;
  f.wraps = true;
  f.typed = typed;
  f.limit = limit;
  return f;
}

pref_field choice(int id, const char* label, pref p, std::vector<std::string> lines) {
  pref_field f = make(id, field_kind::choice, label, p);
  f.lines = std::move(lines);
  return f;
}

pref_field button(int id, const char* label, pref p, pref_action a) {
  pref_field f = make(id, field_kind::button, label, p);
  f.action = a;
  return f;
}

// Group box, text field, list and the three buttons from FIRST on.
void list_group(std::vector<pref_field>& out, int first, const char* group, pref p,
                const char* del) {
  out.push_back(make(0, field_kind::group, group, p));
  out.push_back(text_field_of(first, group, p, 255, field_kind::list_entry));
  out.push_back(make(first + 1, field_kind::list, group, p));
  out.push_back(button(first + 2, "~Add", p, pref_action::add));
  out.push_back(button(first + 3, "~Change", p, pref_action::change));
  out.push_back(button(first + 4, del, p, pref_action::del));
}

// The maker's own lines of the about page.
constexpr const char RIGHTS_LINE[] = "Copyright (C) the Mervok developers";
constexpr const char WEB_ADDRESS[] = "https://example.org/mervok";
constexpr const char MAIL_LINE[] = "mervok@example.org";

}  // namespace

std::string label_text(const std::string& label, char marker) {
  menu_entry e;
  e.label = label;
  return menu_text(e, marker);
}

int start_page(int command) { return command == CMD_ABOUT ? PAGE_ABOUT : PAGE_MAIN; }

std::string link_address(const std::string& address) {
  if (!address.empty() && address.size() < 80 && address.back() != '/') return address + "/";
  return address;
}

std::string compiled_text(const char* date, const char* time) {
  return std::string("Compiled on ") + date + " at " + time;
}

std::string compiled_text() { return compiled_text(__DATE__, __TIME__); }

std::vector<std::string> major_tabs() {
  return {"~Main", "~Network", "~Sound", "~Colour", "~About"};
}

std::vector<pref_page> preference_pages(prefs_build b, const std::string& client_version) {
  const bool w = b == prefs_build::win32;
  std::vector<pref_page> pages(PAGE_COUNT);
  const char* names[PAGE_COUNT] = {"Main",   "Main 2", "Main 3", "Network", "Proxy",
                                   "Ignore", "Sound",  "Colour", "About"};
  const char* pm_names[PAGE_COUNT] = {"~Main",        "~Main",  "~Main",   "~Network", "~Proxy",
                                      "~Ignore list", "~Sound", "~Colour", "~About"};
  const char* tabs[PAGE_COUNT] = {"~Main",    "~Main",  "~Main",   "~Network", "~Network",
                                  "~Network", "~Sound", "~Colour", "~About"};
  const char* status[PAGE_COUNT] = {"Page 1 of 3",
                                    "Page 2 of 3",
                                    "Page 3 of 3",
                                    "Page 1 of 3",
                                    "Page 2 of 3",
                                    "Page 3 of 3",
                                    "",
                                    "",
                                    ""};
  for (int i = 0; i < PAGE_COUNT; ++i) {
    pref_page& p = pages[static_cast<std::size_t>(i)];
    p.id = IDD_PREFS_FIRST + 10 * i;
    p.name = w ? names[i] : pm_names[i];
    if (!w) {
      p.major_tab = tabs[i];
      p.starts_tab = i == 0 || std::string(tabs[i - 1]) != tabs[i];
      p.status = status[i];
    }
  }

  std::vector<pref_field>* f = &pages[0].fields;
  f->push_back(check(1001, "Save window position and size", pref::savePosAndSize));
  f->push_back(
      number(1002, w ? 1003 : 0, "The distance between controls", pref::CtrlDist, 0, 50, false, 2));
  f->push_back(text_field_of(1004, "User name", pref::UserName, 15));
  f->push_back(text_field_of(1005, "User name 2", pref::UserName2, 15));
  f->push_back(text_field_of(1006, "User info", pref::UserInfo, 80));
  f->push_back(check(1007, "Show main menu", pref::ShowMenu));

  f = &pages[1].fields;
  f->push_back(check(1011, "Clear input string", pref::ClearInput));
  f->push_back(check(1012, "Stay on top", pref::OnTop));
  f->push_back(check(1013, "Show message window scrollbar", pref::ShowScrollBar));
  f->push_back(check(1014, "Confirmation on quit Mervok", pref::ConfirmQuit));
  f->push_back(check(1015, "To place a ban on quit Mervok", pref::Everlasting));
  f->push_back(check(1016, "Esc minimizes Mervok window", pref::EscMinimizeKey));

  f = &pages[2].fields;
  f->push_back(choice(1021, "Time format", pref::InsertTime, {"None", "hh:mm", "hh:mm:ss"}));
  f->push_back(
      choice(1022, "Pop up window", pref::PopUp, {"Never", "Message to you", "Any message"}));
  f->push_back(check(1023, "Enable log", pref::EnableLog));
  f->push_back(text_field_of(1024, "Log file", pref::LogFile, 512));
  f->push_back(check(1025, "Enable monitor", pref::EnableMonitor));
  if (w) {
    pref_field tray = choice(1026, "", pref::none, {"System tray"});
    tray.always_disabled = true;
    f->push_back(tray);
  } else {
    f->push_back(number(1026, 0, "Size", pref::monitorSize, 10, 100, false));
  }

  f = &pages[3].fields;
  f->push_back(number(1031, w ? 1032 : 0, "Interval broadcast (sec)", pref::IntervalBroadcast, 0,
                      3600, false));
  list_group(*f, 1033, "Host addresses", pref::Hosts, w ? "~Del" : "~Delete");

  f = &pages[4].fields;
  f->push_back(check(1041, "Enable proxy (SOCKS5)", pref::enableProxy));
  f->push_back(text_field_of(1042, "Host:", pref::proxyServer, 255));
  f->push_back(number(1043, w ? 1044 : 0, "Port:", pref::proxyPort, 0, 65535, true, 5));
  f->push_back(text_field_of(1045, "User name:", pref::proxyUsername, 255));
  f->push_back(text_field_of(1046, "Password:", pref::proxyPassword, 255, field_kind::password));

  f = &pages[5].fields;
  f->push_back(check(1051, "Enable ignore list", pref::enableIgnoreList));
  list_group(*f, 1052, "Ignore hosts", pref::IgnoreHosts, w ? "~Del" : "~Delete");

  f = &pages[6].fields;
  f->push_back(
      choice(1061, "Device", pref::PlaySound, {"None", "Waveform-audio device", "Speaker"}));
  f->push_back(
      choice(1062, "Play sound", pref::PlayMessage, {"Never", "Message to you", "Message to all"}));
  f->push_back(text_field_of(1063, "Wave file", pref::PlayFile, 0));
  f->push_back(number(1064, w ? 1065 : 0, "Beep freq", pref::BeepFreq, 37, 32767, w));
  f->push_back(number(1066, w ? 1067 : 0, "Beep time", pref::BeepTime, 0, w ? 32767 : 60000, w));

  f = &pages[7].fields;
  f->push_back(check(1071, "Use system colours", pref::UseSystemColours));
  if (w)
    f->push_back(
        check(1072, "Use window colour for message list background", pref::UseColorWindow));
  pref_field names_list = make(1073, field_kind::colour_list, "", pref::colours);
  names_list.lines = {"Dialog foreground",        "Dialog background",
                      "User list foreground",     "User list background",
                      "Message list foreground",  "Message list background",
                      "Message entry foreground", "Message entry background"};
  f->push_back(names_list);
  f->push_back(make(1074, field_kind::sample, "Sample", pref::colours));
  f->push_back(button(1075, "~Change", pref::colours, pref_action::edit_colour));

  f = &pages[8].fields;
  f->push_back(make(1081, field_kind::static_text, "", pref::none));
  f->back().label = client_version;
  f->push_back(
      make(0, field_kind::static_text,
           w ? "32-bit Multithreaded Chat for Windows" : "32-bit Multithreaded Chat for OS/2 PM",
           pref::none));
  f->push_back(make(0, field_kind::static_text, "Thank you for selecting Mervok!", pref::none));
  f->push_back(make(0, field_kind::static_text, RIGHTS_LINE, pref::none));
  f->push_back(make(1082, field_kind::link, "", pref::none));
  f->back().label = link_address(WEB_ADDRESS);
  f->push_back(make(0, field_kind::static_text, MAIL_LINE, pref::none));
  f->push_back(make(1083, field_kind::static_text, "", pref::none));
  f->back().label = compiled_text();
  return pages;
}

// ------------------------------------------------------------ the editor

preferences::preferences(core::global_var& live, core::global_var& copy, prefs_build b)
    : live_(live),
      copy_(copy),
      build_(b),
      pages_(preference_pages(b, live.clientVersion)),
      state_(PAGE_COUNT) {}

preferences::preferences(app::program& p, prefs_build b)
    : preferences(p.settings(), p.working_copy(), b) {
  program_ = &p;
}

preferences::slot preferences::find(int id) const {
  if (id == 0) return {};
  for (std::size_t p = 0; p < pages_.size(); ++p)
    for (std::size_t i = 0; i < pages_[p].fields.size(); ++i)
      if (pages_[p].fields[i].id == id) return {static_cast<int>(p), static_cast<int>(i)};
  return {};
}

const pref_field* preferences::field(int id) const {
  slot s = find(id);
  return s.page < 0 ? nullptr : &pages_[s.page].fields[s.index];
}

int preferences::page_of(int id) const { return find(id).page; }

void preferences::open() {
  copy_.assign(live_);
  for (int k = 0; k < 4; ++k) stored_[k] = *oem_text(copy_, k);
  copy_.to_ansi();
  for (int k = 0; k < 4; ++k) shown_[k] = *oem_text(copy_, k);
  first_name_in_use_ = live_.activeUserName == live_.UserName;
  // In place: a view may hold on to the pages across an Undo.
  for (pref_field& f : pages_[PAGE_ABOUT].fields)
    if (f.id == 1081) f.label = live_.clientVersion;
  state_.assign(PAGE_COUNT, page_state());
  open_ = true;
  // The notebook creates every page at once.
  if (build_ == prefs_build::pm)
    for (int i = 0; i < PAGE_COUNT; ++i) fill_page(i);
}

void preferences::show_page(int index) {
  if (!open_ || index < 0 || index >= PAGE_COUNT) return;
  if (!state_[index].filled) fill_page(index);
}

bool preferences::page_shown(int index) const {
  return index >= 0 && index < PAGE_COUNT && state_[index].filled;
}

void preferences::fill_page(int index) {
  const pref_page& page = pages_[index];
  page_state& st = state_[index];
  const std::size_t n = page.fields.size();
  st.numbers.assign(n, 0);
  st.texts.assign(n, std::string());
  st.lines.assign(n, std::vector<std::string>());
  for (std::size_t i = 0; i < n; ++i) {
    const pref_field& f = page.fields[i];
    switch (f.kind) {
      case field_kind::check: st.numbers[i] = get_number(copy_, f.setting) != 0; break;
      case field_kind::number:
        // Shown as held, even outside the range: only the arrows bring it in.
        st.numbers[i] = get_number(copy_, f.setting);
        st.texts[i] = std::to_string(st.numbers[i]);
        break;
      case field_kind::choice:
        st.numbers[i] = f.always_disabled ? 0 : get_number(copy_, f.setting);
        break;
      case field_kind::text:
      case field_kind::password: st.texts[i] = *text_field(copy_, f.setting); break;
      case field_kind::list: {
        const auto& hosts = *host_field(copy_, f.setting);
        for (int h = 0; h < hosts.count(); ++h) st.lines[i].push_back(hosts[h]->name);
        st.numbers[i] = -1;
        break;
      }
      case field_kind::colour_list: st.numbers[i] = -1; break;
      default: break;
    }
  }
  st.filled = true;
}

void preferences::write_page(int index) {
  const pref_page& page = pages_[index];
  const page_state& st = state_[index];
  if (!st.filled) return;
  for (std::size_t i = 0; i < page.fields.size(); ++i) {
    const pref_field& f = page.fields[i];
    switch (f.kind) {
      case field_kind::check:
      case field_kind::choice:
        if (!f.always_disabled) put_number(copy_, f.setting, st.numbers[i]);
        break;
      case field_kind::number:
        put_number(copy_, f.setting, f.typed ? read_unsigned(st.texts[i]) : st.numbers[i]);
        break;
      case field_kind::text:
      case field_kind::password:
        // The wave file is read back into a buffer of 512.
        *text_field(copy_, f.setting) =
            f.setting == pref::PlayFile ? cut_chars(st.texts[i], 511) : st.texts[i];
        break;
      case field_kind::list: {
        // A name already in the list keeps its resolved address.
        auto& hosts = *host_field(copy_, f.setting);
        std::vector<std::unique_ptr<core::ip_addr_list>> fresh;
        for (const std::string& name : st.lines[i]) {
          auto e = std::make_unique<core::ip_addr_list>();
          e->name = name;
          for (int h = 0; h < hosts.count(); ++h)
            if (hosts[h]->name == name) {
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
  if (index == PAGE_MAIN) {
    // With no second name the first is in use. The first name in use stays
    // in use when it is edited (the copy still holds its old text, which
    // would otherwise hand the use to the second name).
    if (copy_.UserName2.empty() || first_name_in_use_)
      copy_.activeUserName =
          copy_.UserName == shown_[0] ? stored_[0] : plat::display_to_oem(copy_.UserName);
  }
}

long long preferences::value(int id) const {
  slot s = find(id);
  if (s.page < 0 || !state_[s.page].filled) return 0;
  const pref_field& f = pages_[s.page].fields[s.index];
  if (f.kind == field_kind::number && f.typed) return read_unsigned(state_[s.page].texts[s.index]);
  return state_[s.page].numbers[s.index];
}

void preferences::set_value(int id, long long v) {
  slot s = find(id);
  if (s.page < 0 || !state_[s.page].filled) return;
  const pref_field& f = pages_[s.page].fields[s.index];
  long long& n = state_[s.page].numbers[s.index];
  switch (f.kind) {
    case field_kind::check: n = v != 0; break;
    case field_kind::choice:
      if (!f.always_disabled)
        n = std::max(0LL, std::min(v, static_cast<long long>(f.lines.size()) - 1));
      break;
    case field_kind::number:
      n = f.typed ? std::max(0LL, v) : std::max(f.min, std::min(v, f.max));
      state_[s.page].texts[s.index] = std::to_string(n);
      break;
    default: break;
  }
}

void preferences::step(int id, int delta) {
  slot s = find(id);
  if (s.page < 0 || !state_[s.page].filled) return;
  const pref_field& f = pages_[s.page].fields[s.index];
  if (f.kind != field_kind::number) return;
  long long v = std::max(f.min, std::min(value(id), f.max)) + delta;
  if (v > f.max) v = f.wraps ? f.min : f.max;
  if (v < f.min) v = f.wraps ? f.max : f.min;
  state_[s.page].numbers[s.index] = v;
  state_[s.page].texts[s.index] = std::to_string(v);
}

std::string preferences::text(int id) const {
  slot s = find(id);
  if (s.page < 0 || !state_[s.page].filled) return std::string();
  return state_[s.page].texts[s.index];
}

void preferences::set_text(int id, const std::string& t) {
  slot s = find(id);
  if (s.page < 0 || !state_[s.page].filled) return;
  const pref_field& f = pages_[s.page].fields[s.index];
  page_state& st = state_[s.page];
  switch (f.kind) {
    case field_kind::text:
    case field_kind::password:
    case field_kind::list_entry:
      st.texts[s.index] = is_oem_text(f.setting) ? cut_stored(t, f.limit) : cut_chars(t, f.limit);
      break;
    case field_kind::number:
      if (!f.typed) break;
      st.texts[s.index] = cut_chars(t, f.limit);
      st.numbers[s.index] = read_unsigned(st.texts[s.index]);
      break;
    default: break;
  }
}

bool preferences::enabled(int id) const {
  const pref_field* f = field(id);
  if (!f || f->always_disabled) return false;
  const bool system = value(1071) != 0;
  if (f->setting == pref::UseColorWindow) return system;
  if (f->kind == field_kind::colour_list || f->action == pref_action::edit_colour) return !system;
  return true;
}

int preferences::sibling(int page, pref setting, field_kind kind) const {
  const auto& fields = pages_[page].fields;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].setting == setting && fields[i].kind == kind) return static_cast<int>(i);
  return -1;
}

const std::vector<std::string>& preferences::lines(int list_id) const {
  static const std::vector<std::string> none;
  slot s = find(list_id);
  if (s.page < 0 || !state_[s.page].filled) return none;
  return state_[s.page].lines[s.index];
}

int preferences::selected(int id) const {
  const pref_field* f = field(id);
  if (!f || (f->kind != field_kind::list && f->kind != field_kind::colour_list)) return -1;
  return static_cast<int>(value(id));
}

void preferences::select(int id, int index) {
  slot s = find(id);
  if (s.page < 0 || !state_[s.page].filled) return;
  const pref_field& f = pages_[s.page].fields[s.index];
  page_state& st = state_[s.page];
  if (f.kind == field_kind::colour_list) {
    st.numbers[s.index] = index >= 0 && index < static_cast<int>(f.lines.size()) ? index : -1;
  } else if (f.kind == field_kind::list) {
    const auto& l = st.lines[s.index];
    st.numbers[s.index] = index >= 0 && index < static_cast<int>(l.size()) ? index : -1;
    if (st.numbers[s.index] >= 0) {
      int entry = sibling(s.page, f.setting, field_kind::list_entry);
      st.texts[static_cast<std::size_t>(entry)] = l[static_cast<std::size_t>(index)];
    }
  }
}

bool preferences::press(int id) {
  slot s = find(id);
  if (s.page < 0 || !state_[s.page].filled) return false;
  const pref_field& f = pages_[s.page].fields[s.index];
  if (f.kind != field_kind::button || f.action == pref_action::edit_colour) return false;
  page_state& st = state_[s.page];
  const auto entry = static_cast<std::size_t>(sibling(s.page, f.setting, field_kind::list_entry));
  const auto list = static_cast<std::size_t>(sibling(s.page, f.setting, field_kind::list));
  std::string& text = st.texts[entry];
  std::vector<std::string>& l = st.lines[list];
  long long& sel = st.numbers[list];
  switch (f.action) {
    case pref_action::add:
      if (text.empty()) return false;
      l.push_back(text);
      text.clear();
      return true;
    case pref_action::change:
      if (text.empty() || sel < 0) return false;
      l[static_cast<std::size_t>(sel)] = text;
      return true;
    case pref_action::del:
      if (sel < 0) return false;
      l.erase(l.begin() + sel);
      sel = -1;
      return true;
    default: return false;
  }
}

bool preferences::colour_to_edit(core::colour& c) const {
  int line = selected(1073);
  if (line < 0 || !enabled(1073)) return false;
  c = copy_.colours[line];
  return true;
}

void preferences::set_colour(core::colour c) {
  int line = selected(1073);
  if (line >= 0 && enabled(1073)) copy_.colours[line] = c;
}

preferences::sample_colours preferences::sample() const {
  sample_colours s;
  int line = selected(1073);
  if (line < 0) return s;
  s.chosen = true;
  s.fg = copy_.colours[line & ~1];
  s.bg = copy_.colours[line | 1];
  return s;
}

std::uint32_t preferences::accept(bool every_page) {
  for (int i = 0; i < PAGE_COUNT; ++i)
    if (every_page ? i != PAGE_ABOUT : state_[i].filled) write_page(i);
  // The notebook has no control for it.
  if (build_ == prefs_build::pm) copy_.UseColorWindow = 0;
  for (int k = 0; k < 4; ++k) {
    std::string& t = *oem_text(copy_, k);
    t = t == shown_[k] ? stored_[k] : plat::display_to_oem(t);
  }
  open_ = false;
  if (program_) return program_->accept_preferences();
  live_.update_from(copy_);
  return live_.changeFlags;
}

std::uint32_t preferences::ok() { return open_ ? accept(false) : 0; }

void preferences::cancel() { open_ = false; }

void preferences::undo() {
  if (open_) open();
}

void preferences::defaults() {
  if (!open_) return;
  const global_var d;
  for (const pref_page& page : pages_)
    for (const pref_field& f : page.fields) {
      if (f.setting == pref::none || f.kind == field_kind::group || f.kind == field_kind::button ||
          f.kind == field_kind::list_entry)
        continue;
      if (f.setting == pref::colours) {
        // The record's defaults wait in the file's form for the load to convert.
        for (int i = 0; i < core::COLOUR_COUNT; ++i)
          copy_.colours[i] = plat::is_windows_build() ? core::swap_rgb(d.colours[i]) : d.colours[i];
      } else if (std::string* t = text_field(copy_, f.setting)) {
        const std::string& def = *text_field(d, f.setting);
        *t = is_oem_text(f.setting) ? plat::oem_to_display(def) : def;
      } else if (auto* h = host_field(copy_, f.setting)) {
        h->clear();
      } else {
        put_number(copy_, f.setting, get_number(d, f.setting));
      }
    }
  for (int i = 0; i < PAGE_COUNT; ++i) fill_page(i);
}

std::uint32_t preferences::close() { return open_ ? accept(true) : 0; }

// ------------------------------------------------------------ user info

std::vector<core::user_entry> user_info_snapshot(const core::ptr_array<core::user_entry>& peers) {
  std::vector<core::user_entry> out;
  for (int i = 0; i < peers.count(); ++i) {
    if (peers[i]->separator) continue;
    core::user_entry e = *peers[i];
    for (std::string* t : {&e.name, &e.os, &e.info, &e.client})
      *t = plat::oem_to_display(conv::visible_controls(*t, false));
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> user_info_names(const std::vector<core::user_entry>& snapshot) {
  std::vector<std::string> names;
  for (const core::user_entry& e : snapshot) names.push_back(e.name);
  return names;
}

int user_info_first(const std::vector<core::user_entry>& snapshot) {
  return snapshot.empty() ? -1 : 0;
}

const std::vector<user_info_field>& user_info_fields() {
  static const std::vector<user_info_field> fields = {
      {281, "User name", 0}, {282, "Status", 32}, {283, "IP address", 32},
      {284, "OS", 512},      {285, "Info", 80},   {286, "Client", 0},
  };
  return fields;
}

std::vector<std::string> user_info_texts(const std::vector<core::user_entry>& snapshot, int index) {
  if (index < 0 || index >= static_cast<int>(snapshot.size())) return std::vector<std::string>(5);
  const core::user_entry& e = snapshot[static_cast<std::size_t>(index)];
  return {core::status_name(e.status), e.address, e.os, e.info, e.client};
}

std::vector<std::string> peer_listing_lines(const core::ptr_array<core::user_entry>& peers) {
  std::vector<std::string> out;
  int number = 0;
  for (int i = 0; i < peers.count(); ++i) {
    const core::user_entry& e = *peers[i];
    if (e.separator) continue;
    std::string line = std::to_string(++number) + ". " + e.name + " (" + e.address + ") " +
                       core::status_name(e.status) + ". " + e.os + " (" + e.info + ")";
    // The line buffer holds 1024 bytes: the text is cut, never its line end.
    if (line.size() > 1021) line.resize(1021);
    out.push_back(plat::oem_to_display(conv::visible_controls(line, false)));
  }
  return out;
}

std::string peer_listing_text(const core::ptr_array<core::user_entry>& peers, const char* eol) {
  std::string text;
  for (const std::string& line : peer_listing_lines(peers)) text += line + eol;
  return text;
}

}  // namespace desk
