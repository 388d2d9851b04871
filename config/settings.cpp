#include "config/settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "config/ini_file.h"
#include "core/texts.h"
#include "platform/platform.h"
#include "mervok_version.h"

namespace config {

const char* const iniFileName = "mervok.ini";
std::string iniPathOverride;

namespace {

const char MAIN[] = "Main";
const char NETWORK[] = "Network";
const char PROXY[] = "Proxy";
const char SETTINGS[] = "Settings";
const char SOUND[] = "Sound";
const char COLOURS[] = "Colours";
const char FONTS[] = "Fonts";

// A count in the file far beyond any real list would otherwise make the load
// read (and keep) billions of empty entries.
constexpr int max_host_keys = 10000;

// Chosen by the load and used again by the save, so both touch one file.
std::string pathInUse;
// The user's configuration directory holding pathInUse; made when missing.
std::string dirToMake;
// The Windows form keeps y from the desktop top; a save without a window
// turns it back with the same desktop bottom.
int loadDesktopBottom = 0;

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

// Sets programDir and remembers the file for the save.
void choose_path(core::global_var& g) {
  dirToMake.clear();
  if (plat::is_windows_build()) {
    g.programDir = exe_dir();
    pathInUse = iniPathOverride.empty() ? g.programDir + iniFileName : iniPathOverride;
  } else {
    pathInUse = iniPathOverride.empty() ? posix_default(dirToMake) : iniPathOverride;
    g.programDir = dir_of(pathInUse, '/');
  }
}

std::string store_path(const core::global_var& g) {
  std::string path = ini_path(g);
  if (!dirToMake.empty() && path == pathInUse) plat::make_dirs(dirToMake);
  return path;
}

const char open_error[] = "Could not open ini file";

// Text 88 with the file and the system's error code.
std::string save_error_text(const std::string& path, int err) {
  const std::string format = core::text_of(88);
  std::string text;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format.compare(i, 2, "%s") == 0) {
      text += path;
      ++i;
    } else if (format.compare(i, 2, "%d") == 0) {
      text += std::to_string(err);
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

bool is_mervok(const std::string& s) {
  static const char name[] = "mervok";
  if (s.size() != sizeof name - 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

std::string user_name(const std::string& read, const core::global_var& g) {
  return (is_mervok(read) ? g.UserName : read).substr(0, 15);
}

std::string numbered(const char* prefix, int d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%d", prefix, d);
  return buf;
}

void read_hosts(QvoIniFile& ini, const char* count_key, const char* prefix,
                core::ptr_array<core::ip_addr_list>& list) {
  int n = std::min(ini.ReadInt(NETWORK, count_key, 0), max_host_keys);
  for (int d = 0; d < n; ++d) {
    auto e = std::make_unique<core::ip_addr_list>();
    e->name = ini.ReadString(NETWORK, numbered(prefix, d), "");
    list.add(std::move(e));
  }
}

void write_hosts(QvoIniFile& ini, const char* count_key, const char* prefix,
                 const core::ptr_array<core::ip_addr_list>& list) {
  ini.WriteInt(NETWORK, count_key, list.count());
  for (int d = 0; d < list.count(); ++d) ini.WriteString(NETWORK, numbered(prefix, d), list[d]->name);
}

// Values 0..2 only; anything else keeps the current one.
template <class T>
void read_choice(QvoIniFile& ini, const char* section, const char* key, T& field) {
  int v = ini.ReadInt(section, key, field);
  if (v >= 0 && v <= 2) field = static_cast<T>(v);
}

// A protected password this user cannot open (its key is elsewhere) is kept
// as it stands, so that the save does not erase it.
std::string unopened_password;

std::string open_password(const std::string& stored) {
  std::string clear;
  unopened_password.clear();
  if (plat::unprotect_secret(stored, clear)) return clear;
  // Protected by another user or machine: unusable here, never sent as it stands.
  if (stored.rfind("sbox:", 0) == 0 || stored.rfind("dpapi:", 0) == 0) {
    unopened_password = stored;
    return std::string();
  }
  return stored;  // clear text from an older file
}

// Never in clear text: when the password cannot be protected the key keeps
// what the file holds.
void write_password(QvoIniFile& ini, const std::string& clear) {
  std::string stored;
  if (clear.empty())
    ini.WriteString(PROXY, "proxyPassword", unopened_password);
  else if (plat::protect_secret(clear, stored))
    ini.WriteString(PROXY, "proxyPassword", stored);
}

void read_all(QvoIniFile& ini, core::global_var& g, int desktop_bottom, flavour f) {
  int code = ini.ReadInt(MAIN, "runApp", 0);
  g.runApp = code == 1 ? core::SHOW_MINIMIZED : code == 2 ? core::SHOW_MAXIMIZED : core::SHOW_NORMAL;
  g.savePosAndSize = ini.ReadBool(MAIN, "savePosAndSize", g.savePosAndSize);
  g.x = ini.ReadInt(MAIN, "x", g.x);
  int y = ini.ReadInt(MAIN, "y", g.y);
  g.cx = std::max(500, ini.ReadInt(MAIN, "cx", g.cx));
  g.cy = std::max(300, ini.ReadInt(MAIN, "cy", g.cy));
  g.y = f.windows ? clamp_int(static_cast<long long>(desktop_bottom) - y - g.cy) : y;
  int dist = ini.ReadInt(MAIN, "CtrlDist", g.CtrlDist);
  if (dist >= 0 && dist <= 50) g.CtrlDist = dist;
  g.ShowMenu = ini.ReadBool(MAIN, "ShowMenu", g.ShowMenu);
  g.UserName2 = user_name(ini.ReadString(MAIN, "UserName2", ""), g);
  g.UserName = user_name(ini.ReadString(MAIN, "UserName", g.UserName), g);
  g.activeUserName = g.UserName;
  g.UserInfo = ini.ReadString(MAIN, "UserInfo", "").substr(0, 80);

  int port = ini.ReadInt(NETWORK, "Port", g.Port);
  if (port > 0) g.Port = static_cast<std::uint16_t>(port);
  int interval = ini.ReadInt(NETWORK, "IntervalBroadcast", g.IntervalBroadcast);
  g.IntervalBroadcast = interval < 0 ? 0 : interval > 0 && interval < 30 ? 30 : interval;
  read_hosts(ini, "Hosts", "Host", g.Hosts);
  g.enableIgnoreList = ini.ReadBool(NETWORK, "enableIgnoreList", g.enableIgnoreList);
  read_hosts(ini, "IgnoreHosts", "IgnoreHost", g.IgnoreHosts);

  g.enableProxy = ini.ReadBool(PROXY, "enableProxy", g.enableProxy);
  g.proxyServer = ini.ReadString(PROXY, "proxyServer", g.proxyServer);
  g.proxyPort = static_cast<std::uint16_t>(ini.ReadInt(PROXY, "proxyPort", g.proxyPort));
  g.proxyUsername = ini.ReadString(PROXY, "proxyUsername", g.proxyUsername);
  g.proxyPassword = open_password(ini.ReadString(PROXY, "proxyPassword", g.proxyPassword));

  read_choice(ini, SETTINGS, "Status", g.Status);
  g.ClearInput = ini.ReadBool(SETTINGS, "ClearInput", g.ClearInput);
  g.OnTop = ini.ReadBool(SETTINGS, "OnTop", g.OnTop);
  g.ShowScrollBar = ini.ReadBool(SETTINGS, "ShowScrollBar", g.ShowScrollBar);
  g.addMsgOnTop = ini.ReadBool(SETTINGS, "addMsgOnTop", g.addMsgOnTop);
  read_choice(ini, SETTINGS, "InsertTime", g.InsertTime);
  read_choice(ini, SETTINGS, "PopUp", g.PopUp);
  g.EnableLog = ini.ReadBool(SETTINGS, "EnableLog", g.EnableLog);
  g.LogFile = ini.ReadString(SETTINGS, "LogFile", "");
  g.EnableMonitor = ini.ReadBool(SETTINGS, "EnableMonitor", g.EnableMonitor);
  if (!f.windows) {
    g.monitorSize = std::max(10, ini.ReadInt(SETTINGS, "monitorSize", g.monitorSize));
    g.monitorX = ini.ReadInt(SETTINGS, "monitorX", g.monitorX);
    g.monitorY = ini.ReadInt(SETTINGS, "monitorY", g.monitorY);
  }
  g.ConfirmQuit = ini.ReadBool(SETTINGS, "ConfirmQuit", g.ConfirmQuit);
  g.Everlasting = ini.ReadBool(SETTINGS, "Everlasting", g.Everlasting);
  g.EscMinimizeKey = ini.ReadBool(SETTINGS, "EscMinimizeKey", g.EscMinimizeKey);
  // Set by hand only, like Port; 0 leaves the choice to the locale.
  int codepage = ini.ReadInt(SETTINGS, "OemCodePage", 0);
  if (codepage > 0) {
    plat::set_oem_codepage(codepage);
    g.osDescription = plat::os_description();  // in that code page
  }

  read_choice(ini, SOUND, "PlaySound", g.PlaySound);
  read_choice(ini, SOUND, "PlayMessage", g.PlayMessage);
  g.PlayFile = ini.ReadString(SOUND, "PlayFile", "");
  g.BeepFreq = ini.ReadInt(SOUND, "BeepFreq", g.BeepFreq);
  g.BeepTime = ini.ReadInt(SOUND, "BeepTime", g.BeepTime);

  g.UseSystemColours = ini.ReadBool(COLOURS, "UseSystemColours", g.UseSystemColours);
  g.UseColorWindow = ini.ReadBool(COLOURS, "UseColorWindow", g.UseColorWindow);
  for (int i = 0; i < core::COLOUR_COUNT; ++i)
    g.colours[i] = static_cast<core::colour>(
        ini.ReadHex(COLOURS, core::colour_keys[i], static_cast<int>(g.colours[i])));
  if (f.windows)
    for (core::colour& c : g.colours) c = core::swap_rgb(c);

  g.useDefFont = ini.ReadBool(FONTS, "useDefFont", g.useDefFont);
  g.Facename = ini.ReadString(FONTS, "Facename", g.Facename);
  g.PointSize = ini.ReadInt(FONTS, "PointSize", g.PointSize);
}

void write_all(QvoIniFile& ini, core::global_var& g, const window_place* place, flavour f) {
  int code = 0;
  if (place && place->state == core::window_state::minimised) code = 1;
  if (place && place->state == core::window_state::maximised) code = 2;
  g.runApp = code == 1 ? core::SHOW_MINIMIZED : code == 2 ? core::SHOW_MAXIMIZED : core::SHOW_NORMAL;
  ini.WriteInt(MAIN, "runApp", code);
  ini.WriteBool(MAIN, "savePosAndSize", g.savePosAndSize);
  if (code == 0 && g.savePosAndSize) {
    int y;  // from the desktop bottom to the window bottom
    if (place) {
      const core::rect& w = place->window;
      g.x = w.left;
      g.cx = clamp_int(static_cast<long long>(w.right) - w.left);
      g.cy = clamp_int(static_cast<long long>(w.bottom) - w.top);
      y = clamp_int(static_cast<long long>(place->desktop.bottom) - w.bottom);
      g.y = f.windows ? w.top : y;
    } else {
      y = f.windows ? clamp_int(static_cast<long long>(loadDesktopBottom) - g.y - g.cy) : g.y;
    }
    ini.WriteInt(MAIN, "x", g.x);
    ini.WriteInt(MAIN, "y", y);
    ini.WriteInt(MAIN, "cx", g.cx);
    ini.WriteInt(MAIN, "cy", g.cy);
  }
  ini.WriteInt(MAIN, "CtrlDist", g.CtrlDist);
  ini.WriteBool(MAIN, "ShowMenu", g.ShowMenu);
  ini.WriteString(MAIN, "UserName", g.UserName);
  if (!g.UserName2.empty()) ini.WriteString(MAIN, "UserName2", g.UserName2);
  if (!g.UserInfo.empty()) ini.WriteString(MAIN, "UserInfo", g.UserInfo);

  ini.WriteInt(NETWORK, "IntervalBroadcast", g.IntervalBroadcast);
  write_hosts(ini, "Hosts", "Host", g.Hosts);
  ini.WriteBool(NETWORK, "enableIgnoreList", g.enableIgnoreList);
  write_hosts(ini, "IgnoreHosts", "IgnoreHost", g.IgnoreHosts);

  ini.WriteBool(PROXY, "enableProxy", g.enableProxy);
  ini.WriteString(PROXY, "proxyServer", g.proxyServer);
  ini.WriteInt(PROXY, "proxyPort", g.proxyPort);
  ini.WriteString(PROXY, "proxyUsername", g.proxyUsername);
  write_password(ini, g.proxyPassword);

  ini.WriteInt(SETTINGS, "Status", g.Status);
  ini.WriteBool(SETTINGS, "ClearInput", g.ClearInput);
  ini.WriteBool(SETTINGS, "OnTop", g.OnTop);
  ini.WriteBool(SETTINGS, "ShowScrollBar", g.ShowScrollBar);
  ini.WriteBool(SETTINGS, "addMsgOnTop", g.addMsgOnTop);
  ini.WriteInt(SETTINGS, "InsertTime", g.InsertTime);
  ini.WriteInt(SETTINGS, "PopUp", g.PopUp);
  ini.WriteBool(SETTINGS, "EnableLog", g.EnableLog);
  if (!g.LogFile.empty()) ini.WriteString(SETTINGS, "LogFile", g.LogFile);
  ini.WriteBool(SETTINGS, "EnableMonitor", g.EnableMonitor);
  if (!f.windows) {
    ini.WriteInt(SETTINGS, "monitorSize", g.monitorSize);
    ini.WriteInt(SETTINGS, "monitorX", g.monitorX);
    ini.WriteInt(SETTINGS, "monitorY", g.monitorY);
  }
  ini.WriteBool(SETTINGS, "ConfirmQuit", g.ConfirmQuit);
  ini.WriteBool(SETTINGS, "Everlasting", g.Everlasting);
  ini.WriteBool(SETTINGS, "EscMinimizeKey", g.EscMinimizeKey);

  ini.WriteInt(SOUND, "PlaySound", g.PlaySound);
  ini.WriteInt(SOUND, "PlayMessage", g.PlayMessage);
  ini.WriteString(SOUND, "PlayFile", g.PlayFile);
  ini.WriteInt(SOUND, "BeepFreq", g.BeepFreq);
  ini.WriteInt(SOUND, "BeepTime", g.BeepTime);

  ini.WriteBool(COLOURS, "UseSystemColours", g.UseSystemColours);
  ini.WriteBool(COLOURS, "UseColorWindow", g.UseColorWindow);
  for (int i = 0; i < core::COLOUR_COUNT; ++i) {
    core::colour c = f.windows ? core::swap_rgb(g.colours[i]) : g.colours[i];
    ini.WriteHex(COLOURS, core::colour_keys[i], static_cast<int>(c));
  }

  ini.WriteBool(FONTS, "useDefFont", g.useDefFont);
  ini.WriteString(FONTS, "Facename", g.Facename);
  ini.WriteInt(FONTS, "PointSize", g.PointSize);
}

}  // namespace

void parse_command_line(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a && (a[0] == '/' || a[0] == '-') && (a[1] == 'f' || a[1] == 'F') && i + 1 < argc &&
        argv[i + 1]) {
      iniPathOverride = argv[i + 1];
      ++i;
    }
  }
}

flavour native_flavour() { return flavour{plat::is_windows_build()}; }

std::string ini_path(const core::global_var& g) {
  if (!iniPathOverride.empty()) return iniPathOverride;
  if (!pathInUse.empty()) return pathInUse;
  if (plat::is_windows_build()) return g.programDir + iniFileName;
  std::string unused;
  return posix_default(unused);
}

bool load_settings(core::global_var& g, int desktop_bottom, flavour f) {
  g.osDescription = plat::os_description();
  g.clientVersion = MERVOK_CLIENT;
  choose_path(g);
  loadDesktopBottom = desktop_bottom;
  try {
    QvoIniFile ini(store_path(g));
    read_all(ini, g, desktop_bottom, f);
  } catch (const std::string& text) {
    core::error_box(text);
    return false;
  } catch (const std::bad_alloc&) {
    core::error_box(open_error);
    return false;
  }
  return true;
}

bool save_settings(core::global_var& g, const window_place* place, flavour f) {
  if (pathInUse.empty()) choose_path(g);
  const std::string path = store_path(g);
  int err = 0;
  try {
    QvoIniFile ini(path);
    try {
      write_all(ini, g, place, f);
    } catch (const std::bad_alloc&) {
      ini.failed = 1;  // half the keys written: the file must not get them
      throw;
    }
    ini.Flush();
    if (!ini.Failed()) return true;
    err = ini.writeError;
  } catch (const std::string& text) {
    core::error_box(text);
    return false;
  } catch (const std::bad_alloc&) {
    // Out of memory while composing the lines; the file is untouched.
    err = plat::is_windows_build() ? 8 : 12;  // ERROR_NOT_ENOUGH_MEMORY, ENOMEM
  }
  // Said once: the store gave up and will not try again when it goes.
  core::error_box(save_error_text(path, err));
  return false;
}

}  // namespace config
