#include "config/settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "config/ini_file.h"
#include "core/settings_table.h"
#include "core/texts.h"
#include "core/translate.h"
#include "core/utf8.h"
#include "mervok_version.h"
#include "platform/platform.h"

namespace config {

namespace {

const char iniFileName[] = "mervok.ini";

int clamp_int(long long v) {
  return static_cast<int>(std::max<long long>(INT32_MIN, std::min<long long>(INT32_MAX, v)));
}

// The path up to and including its last separator; "" when it has none.
std::string dir_of(const std::string& path, char sep) {
  std::string::size_type cut = path.rfind(sep);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string exe_dir() { return dir_of(plat::executable_path(), plat::path_separator()); }

// Beside the executable when a file is there, else the user's configuration
// directory (CONFIG_DIR receives it).
std::string posix_default(std::string& config_dir) {
  config_dir.clear();
  std::string beside = exe_dir();
  if (!beside.empty()) {
    beside += iniFileName;
    std::string data;
    int err = 0;
    if (plat::read_whole_file(beside, data, err) != plat::read_result::not_found) return beside;
  }
  std::string base = plat::env("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::string home = plat::env("HOME");
    if (home.empty()) return iniFileName;
    base = home + "/.config";
  }
  config_dir = base + "/mervok";
  return config_dir + "/" + iniFileName;
}

const char* const open_error = core::tr_mark("Could not open ini file");

std::string save_error_text(const std::string& path, int err) {
  return core::text(core::TEXT_SAVE_FAILED, path, plat::error_text(err), err);
}

std::string numbered(const char* prefix, int d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, d);
  return buf;
}

// A protected password this user cannot open is kept in UNOPENED.
std::string open_password(const std::string& stored, std::string& unopened) {
  std::string clear;
  unopened.clear();
  if (plat::unprotect_secret(stored, clear)) return clear;
  // Protected by another user or machine: unusable here, never sent as it stands.
  if (stored.rfind("sbox:", 0) == 0 || stored.rfind("dpapi:", 0) == 0) {
    unopened = stored;
    return std::string();
  }
  return stored;  // clear text from an older file
}

// Never in clear text: when the password cannot be protected the key keeps
// what the file holds.
void write_password(QvoIniFile& ini, const core::setting& s, const std::string& clear,
                    const std::string& unopened) {
  std::string stored;
  if (clear.empty()) ini.WriteString(s.section, s.key, unopened);
  else if (plat::protect_secret(clear, stored)) ini.WriteString(s.section, s.key, stored);
}

bool in_file(const core::setting& s, flavour f) {
  return s.section && !(f.windows && s.has(core::SETTING_NOT_WINDOWS));
}

int file_code(int show) {
  return show == core::SHOW_MINIMIZED ? 1 : show == core::SHOW_MAXIMIZED ? 2 : 0;
}

// The activity monitor is a small picture; a huge one would cover every
// window at every start. The preferences offer the same range.
constexpr int monitor_min_side = 10, monitor_max_side = 100;
int monitor_side(int side) { return std::max(monitor_min_side, std::min(monitor_max_side, side)); }

bool has_key(QvoIniFile& ini, const char* section, const char* key) {
  return ini.FindKey(section, key, false) >= 0;
}

// One row from the file; a missing key leaves the value held unless the row
// says otherwise. HELD_NAME is UserName before the load.
void read_row(QvoIniFile& ini, const core::setting& s, core::global_var& g, flavour f,
              const std::string& held_name, std::string& unopened) {
  using core::setting_kind;
  switch (s.kind) {
    case setting_kind::flag: s.as_int(g) = ini.ReadBool(s.section, s.key, s.as_int(g)); break;
    case setting_kind::number: {
      long long v = ini.ReadInt(s.section, s.key, s.as_int(g));
      if (s.limit(v)) s.as_int(g) = static_cast<int>(v);
      break;
    }
    case setting_kind::small: {
      long long v = ini.ReadInt(s.section, s.key, s.as_short(g));
      if (s.limit(v)) s.as_short(g) = static_cast<short>(v);
      break;
    }
    case setting_kind::port: {
      long long v = ini.ReadInt(s.section, s.key, s.as_u16(g));
      if (s.limit(v)) s.as_u16(g) = static_cast<std::uint16_t>(v);
      break;
    }
    case setting_kind::text: {
      const std::string def = s.has(core::SETTING_MISSING_EMPTY) ? std::string() : s.as_text(g);
      s.as_text(g) = s.limit(ini.ReadString(s.section, s.key, def), held_name);
      break;
    }
    case setting_kind::password:
      s.as_text(g) = open_password(ini.ReadString(s.section, s.key, s.as_text(g)), unopened);
      break;
    case setting_kind::colour_slot: {
      core::colour& c = s.as_colour(g);
      c = static_cast<core::colour>(ini.ReadHex(s.section, s.key, static_cast<int>(c)));
      if (f.windows) c = core::swap_rgb(c);
      break;
    }
    case setting_kind::hosts: {
      long long n = ini.ReadInt(s.section, s.key, 0);
      s.limit(n);
      core::ptr_array<core::ip_addr_list>& list = s.as_hosts(g);
      for (int d = 0; d < n; ++d) {
        auto e = std::make_unique<core::ip_addr_list>();
        e->name = ini.ReadString(s.section, numbered(s.item_key, d), "");
        list.add(std::move(e));
      }
      break;
    }
    case setting_kind::show_state: {
      const int code = ini.ReadInt(s.section, s.key, 0);
      s.as_int(g) = code == 1   ? core::SHOW_MINIMIZED
                    : code == 2 ? core::SHOW_MAXIMIZED
                                : core::SHOW_NORMAL;
      break;
    }
    case setting_kind::code_page: {
      long long cp = ini.ReadInt(s.section, s.key, 0);
      if (s.limit(cp)) {
        plat::set_oem_codepage(static_cast<int>(cp));
        g.osDescription = plat::os_description();  // in that code page
      }
      break;
    }
    case setting_kind::address:
    case setting_kind::addresses: break;  // never in the file
  }
}

void read_all(QvoIniFile& ini, core::global_var& g, int desktop_bottom, flavour f,
              std::string& unopened) {
  // Both names fall back to the one held before either is read.
  const std::string held_name = g.UserName;
  for (const core::setting& s : core::settings_table())
    if (in_file(s, f)) read_row(ini, s, g, f, held_name, unopened);
  // A UTF-8 form counts only while the OEM key beside it still says the
  // same: an old program that renamed the user has the last word.
  const std::pair<const std::string*, std::string*> beside[] = {{&g.UserName, &g.UserNameUtf8},
                                                                {&g.UserName2, &g.UserName2Utf8},
                                                                {&g.UserInfo, &g.UserInfoUtf8}};
  for (const auto& b : beside)
    if (!core::printable_utf8(*b.second) || plat::display_to_oem(*b.second) != *b.first ||
        core::utf8_beside_oem(*b.second).empty())
      b.second->clear();
  g.activeUserName = g.UserName;
  g.activeUserNameUtf8 = g.UserNameUtf8;
  // Needs cy raised to its minimum.
  if (f.windows) g.y = clamp_int(static_cast<long long>(desktop_bottom) - g.y - g.cy);
  if (!f.windows) g.monitorSize = monitor_side(g.monitorSize);
}

// FILE_Y: y in the file's terms, from the desktop bottom to the window bottom.
void write_row(QvoIniFile& ini, const core::setting& s, const core::global_var& g, flavour f,
               int file_y, const std::string& unopened) {
  using core::setting_kind;
  switch (s.kind) {
    case setting_kind::flag: ini.WriteBool(s.section, s.key, s.as_int(g)); break;
    case setting_kind::number:
      ini.WriteInt(s.section, s.key,
                   s.rule == core::setting_rule::from_bottom ? file_y : s.as_int(g));
      break;
    case setting_kind::small: ini.WriteInt(s.section, s.key, s.as_short(g)); break;
    case setting_kind::port: ini.WriteInt(s.section, s.key, s.as_u16(g)); break;
    case setting_kind::text:
      // Empty too: a value the user emptied must not come back from the file.
      if (s.has(core::SETTING_ONLY_WHEN_SET) && s.as_text(g).empty())
        ini.DeleteKey(s.section, s.key);
      else ini.WriteString(s.section, s.key, s.as_text(g));
      break;
    case setting_kind::password: write_password(ini, s, s.as_text(g), unopened); break;
    case setting_kind::colour_slot: {
      const core::colour c = f.windows ? core::swap_rgb(s.as_colour(g)) : s.as_colour(g);
      ini.WriteHex(s.section, s.key, static_cast<int>(c));
      break;
    }
    case setting_kind::hosts: {
      const core::ptr_array<core::ip_addr_list>& list = s.as_hosts(g);
      if (s.has(core::SETTING_ONLY_WHEN_SET) && list.count() == 0) {
        ini.DeleteKey(s.section, s.key);
        break;
      }
      ini.WriteInt(s.section, s.key, list.count());
      for (int d = 0; d < list.count(); ++d)
        ini.WriteString(s.section, numbered(s.item_key, d), list[d]->name);
      break;
    }
    case setting_kind::show_state: ini.WriteInt(s.section, s.key, file_code(s.as_int(g))); break;
    case setting_kind::code_page:
    case setting_kind::address:
    case setting_kind::addresses: break;  // never written
  }
}

void write_all(QvoIniFile& ini, core::global_var& g, const window_place* place, flavour f,
               int load_desktop_bottom, const std::string& unopened) {
  int code = 0;
  if (place && place->state == core::window_state::minimised) code = 1;
  if (place && place->state == core::window_state::maximised) code = 2;
  g.runApp = code == 1   ? core::SHOW_MINIMIZED
             : code == 2 ? core::SHOW_MAXIMIZED
                         : core::SHOW_NORMAL;
  // The position is kept only for a normal window.
  const bool keep_place = code == 0 && g.savePosAndSize;
  int file_y = 0;
  if (!f.windows) g.monitorSize = monitor_side(g.monitorSize);
  // A window already gone, or not yet shown, has no size: what the record
  // holds is what was last shown.
  const bool shown =
      place && place->window.right > place->window.left && place->window.bottom > place->window.top;
  if (keep_place) {
    if (shown) {
      const core::rect& w = place->window;
      g.x = w.left;
      g.cx = clamp_int(static_cast<long long>(w.right) - w.left);
      g.cy = clamp_int(static_cast<long long>(w.bottom) - w.top);
      file_y = clamp_int(static_cast<long long>(place->desktop.bottom) - w.bottom);
      g.y = f.windows ? w.top : file_y;
    } else {
      file_y =
          f.windows ? clamp_int(static_cast<long long>(load_desktop_bottom) - g.y - g.cy) : g.y;
    }
  }
  for (const core::setting& s : core::settings_table()) {
    if (!in_file(s, f) || s.has(core::SETTING_READ_ONLY)) continue;
    if (s.has(core::SETTING_WINDOW_PLACE) && !keep_place) continue;
    write_row(ini, s, g, f, file_y, unopened);
  }
}

}  // namespace

flavour native_flavour() { return flavour{plat::is_windows_build()}; }

void settings_file::parse_command_line(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a && (a[0] == '/' || a[0] == '-') && (a[1] == 'f' || a[1] == 'F') && i + 1 < argc &&
        argv[i + 1]) {
      override_ = argv[i + 1];
      ++i;
    }
  }
}

std::string settings_file::path(const core::global_var& g) const {
  if (!override_.empty()) return override_;
  if (!path_in_use_.empty()) return path_in_use_;
  if (plat::is_windows_build()) return g.programDir + iniFileName;
  std::string unused;
  return posix_default(unused);
}

// Sets programDir and remembers the file for the save.
void settings_file::choose_path(core::global_var& g) {
  dir_to_make_.clear();
  if (plat::is_windows_build()) {
    g.programDir = exe_dir();
    path_in_use_ = override_.empty() ? g.programDir + iniFileName : override_;
  } else {
    path_in_use_ = override_.empty() ? posix_default(dir_to_make_) : override_;
    g.programDir = dir_of(path_in_use_, '/');
  }
}

std::string settings_file::store_path(const core::global_var& g) const {
  std::string p = path(g);
  if (!dir_to_make_.empty() && p == path_in_use_) plat::make_dirs(dir_to_make_);
  return p;
}

std::string new_instance_id() {
  unsigned char bytes[16];
  if (!plat::random_bytes(bytes, sizeof bytes)) return std::string();
  static const char digits[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 0xF];
  }
  return id;
}

std::string first_start_name(const std::string& login) {
  const std::string::size_type first = login.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  std::string name = login.substr(first, login.find_last_not_of(" \t") - first + 1);
  if (!core::printable_utf8(name)) return std::string();
  const core::setting* row = core::setting_row("UserName");
  const std::size_t max = static_cast<std::size_t>(row->max);
  name = core::utf8_head(name, max);
  // A code page of two-byte characters needs more bytes than characters.
  while (plat::display_to_oem(name).size() > max)
    name = core::utf8_head(name, core::utf8_chars(name) - 1);
  // What the load would not take from the file ("mervok" in any case) is
  // not taken from here either.
  std::string lower = name;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "mervok" ? std::string() : name;
}

bool settings_file::load(core::global_var& g, core::reporter& r, int desktop_bottom, flavour f) {
  g.osDescription = plat::os_description();
  g.clientVersion = MERVOK_CLIENT;
  choose_path(g);
  load_desktop_bottom_ = desktop_bottom;
  try {
    QvoIniFile ini(store_path(g));
    // No file, or an empty one: a first start, named after the user's login.
    bool first_start = true;
    for (int i = 0; i < ini.sl.count(); ++i)
      if (ini.sl[i]->kind != INI_BLANK) first_start = false;
    read_all(ini, g, desktop_bottom, f, unopened_password_);
    if (first_start) {
      const std::string name = first_start_name(plat::login_name());
      if (!name.empty()) {
        core::keep_text(name, g.UserName, g.UserNameUtf8);
        g.activeUserName = g.UserName;
        g.activeUserNameUtf8 = g.UserNameUtf8;
      }
    }
    // The next save keeps it.
    made_instance_id_ = !core::valid_instance_id(g.InstanceId);
    if (made_instance_id_) g.InstanceId = new_instance_id();
    saved_position_ = has_key(ini, "Main", "x") || has_key(ini, "Main", "y");
    saved_size_ = has_key(ini, "Main", "cx") || has_key(ini, "Main", "cy");
    saved_monitor_place_ = !f.windows && (has_key(ini, "Settings", "monitorX") ||
                                          has_key(ini, "Settings", "monitorY"));
  } catch (const std::string& text) {
    core::error_box(r, text);
    return false;
  } catch (const std::bad_alloc&) {
    core::error_box(r, core::tr(open_error));
    return false;
  }
  return true;
}

bool settings_file::save(core::global_var& g, core::reporter& r, const window_place* place,
                         flavour f) {
  if (path_in_use_.empty()) choose_path(g);
  const std::string p = store_path(g);
  int err = 0;
  try {
    QvoIniFile ini(p);
    try {
      write_all(ini, g, place, f, load_desktop_bottom_, unopened_password_);
    } catch (const std::bad_alloc&) {
      ini.failed = 1;  // half the keys written: the file must not get them
      throw;
    }
    ini.Flush();
    if (!ini.Failed()) return true;
    err = ini.writeError;
  } catch (const std::string& text) {
    core::error_box(r, text);
    return false;
  } catch (const std::bad_alloc&) {
    // Out of memory while composing the lines; the file is untouched.
    err = plat::is_windows_build() ? 8 : 12;  // ERROR_NOT_ENOUGH_MEMORY, ENOMEM
  }
  // Said once: the store gave up and will not try again when it goes.
  core::error_box(r, save_error_text(p, err));
  return false;
}

}  // namespace config
