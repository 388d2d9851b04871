// Arbitrary bytes as the settings file: the load must succeed and keep every
// value within its rules; the record saved to a fresh file must load back the
// same in every persisted field. Both forms of the record (the Windows one and
// the other builds') are taken, chosen by the input's last byte.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/settings.h"
#include "core/desktop.h"
#include "core/global_var.h"
#include "platform/platform.h"

namespace {

std::string work_dir, in_path, out_path;

void remove_work_dir() {
  for (const char* name : {"/in.ini", "/out.ini", "/mervok/secret.key"})
    ::unlink((work_dir + name).c_str());
  ::rmdir((work_dir + "/mervok").c_str());
  ::rmdir(work_dir.c_str());
}

// Any box means a load or save that failed.
struct counting_reporter : core::reporter {
  int message_box(const std::string& text, const std::string&, core::box_buttons,
                  core::box_icon) override {
    std::fprintf(stderr, "box: %s\n", text.c_str());
    ++boxes;
    return core::BOX_OK;
  }
  int boxes = 0;
};
counting_reporter desk;

// One file object, pointed at the input for the load and at the output for
// the save and the reload, as a later -f option would.
config::settings_file file;

void use(const std::string& path) {
  const char* args[] = {"fuzz", "-f", path.c_str()};
  file.parse_command_line(3, args);
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_settings: %s\n", what);
  __builtin_trap();
}

// The file trims every line at its end, so a value cut to its length limit
// that ends in blanks comes back without them.
std::string trimmed(const std::string& s) {
  std::string::size_type n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= 32) --n;
  return s.substr(0, n);
}

bool is_mervok(const std::string& s) {
  static const char name[] = "mervok";
  if (s.size() != sizeof name - 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((s[i] | 0x20) != name[i]) return false;
  return true;
}

// A name as the second load sees it: trimmed, and "mervok" refused for the
// default of a fresh record.
std::string name_back(const std::string& s) {
  std::string t = trimmed(s);
  return is_mervok(t) ? std::string("User") : t;
}

bool same_hosts(const core::ptr_array<core::ip_addr_list>& a,
                const core::ptr_array<core::ip_addr_list>& b) {
  if (a.count() != b.count()) return false;
  for (int i = 0; i < a.count(); ++i)
    if (a[i]->name != b[i]->name) return false;
  return true;
}

bool choice(int v) { return v >= 0 && v <= 2; }

void check_rules(const core::global_var& g, bool windows) {
  check(g.runApp >= core::SHOW_NORMAL && g.runApp <= core::SHOW_MAXIMIZED, "runApp");
  check(g.cx >= 500 && g.cy >= 300, "cx, cy");
  check(g.CtrlDist >= 0 && g.CtrlDist <= 50, "CtrlDist");
  check(g.UserName.size() <= 15 && g.UserName2.size() <= 15 && g.UserInfo.size() <= 80, "lengths");
  check(!is_mervok(g.UserName) && !is_mervok(g.UserName2), "mervok as a name");
  check(g.activeUserName == g.UserName, "activeUserName");
  check(g.Port > 0, "Port");
  check(g.IntervalBroadcast == 0 || g.IntervalBroadcast >= 30, "IntervalBroadcast");
  check(g.Hosts.count() <= 10000 && g.IgnoreHosts.count() <= 10000, "host counts");
  check(choice(g.Status) && choice(g.InsertTime) && choice(g.PopUp) && choice(g.PlaySound) &&
            choice(g.PlayMessage),
        "choices");
  for (int b :
       {g.savePosAndSize, g.ShowMenu, g.enableIgnoreList, g.enableProxy, g.ClearInput, g.OnTop,
        g.ShowScrollBar, g.addMsgOnTop, g.EnableLog, g.EnableMonitor, g.ConfirmQuit, g.Everlasting,
        g.EscMinimizeKey, g.UseSystemColours, g.UseColorWindow, g.useDefFont})
    check(b == 0 || b == 1, "bool");
  if (!windows) check(g.monitorSize >= 10, "monitorSize");
}

void check_same(const core::global_var& a, const core::global_var& b, bool windows) {
  check(a.runApp == b.runApp && a.savePosAndSize == b.savePosAndSize, "Main state");
  if (a.savePosAndSize) check(a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy, "geometry");
  check(a.CtrlDist == b.CtrlDist && a.ShowMenu == b.ShowMenu, "Main");
  check(name_back(a.UserName) == b.UserName, "UserName");
  check(name_back(a.UserName2) == b.UserName2, "UserName2");
  check(trimmed(a.UserInfo) == b.UserInfo, "UserInfo");
  check(a.IntervalBroadcast == b.IntervalBroadcast, "IntervalBroadcast");
  check(same_hosts(a.Hosts, b.Hosts) && same_hosts(a.IgnoreHosts, b.IgnoreHosts), "host lists");
  check(a.enableIgnoreList == b.enableIgnoreList, "enableIgnoreList");
  check(a.enableProxy == b.enableProxy && a.proxyServer == b.proxyServer &&
            a.proxyPort == b.proxyPort && a.proxyUsername == b.proxyUsername,
        "Proxy");
  check(a.proxyPassword == b.proxyPassword, "proxyPassword");
  check(a.Status == b.Status && a.ClearInput == b.ClearInput && a.OnTop == b.OnTop &&
            a.ShowScrollBar == b.ShowScrollBar && a.addMsgOnTop == b.addMsgOnTop &&
            a.InsertTime == b.InsertTime && a.PopUp == b.PopUp && a.EnableLog == b.EnableLog &&
            a.LogFile == b.LogFile && a.EnableMonitor == b.EnableMonitor &&
            a.ConfirmQuit == b.ConfirmQuit && a.Everlasting == b.Everlasting &&
            a.EscMinimizeKey == b.EscMinimizeKey,
        "Settings");
  if (!windows)
    check(a.monitorSize == b.monitorSize && a.monitorX == b.monitorX && a.monitorY == b.monitorY,
          "monitor");
  check(a.PlaySound == b.PlaySound && a.PlayMessage == b.PlayMessage && a.PlayFile == b.PlayFile &&
            a.BeepFreq == b.BeepFreq && a.BeepTime == b.BeepTime,
        "Sound");
  check(a.UseSystemColours == b.UseSystemColours && a.UseColorWindow == b.UseColorWindow,
        "Colours");
  // A value beyond 31 bits ("-2" in the file) is kept as read; written as
  // unsigned hex, it saturates when read again, as the 32-bit program's
  // strtol did.
  for (int i = 0; i < core::COLOUR_COUNT; ++i)
    check(
        a.colours[i] == b.colours[i] || (a.colours[i] > 0x7fffffffu && b.colours[i] == 0x7fffffffu),
        "colour");
  check(a.useDefFont == b.useDefFont && a.Facename == b.Facename && a.PointSize == b.PointSize,
        "Fonts");
}

void write(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

// The files and the password key live in a private directory, in memory
// where the system has such a place: a disk file system may write the data
// out at every rename that replaces a file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* base : {"/dev/shm", "/tmp"}) {
    std::string name = std::string(base) + "/mervok-fuzz-settings-XXXXXX";
    if (::mkdtemp(&name[0])) {
      work_dir = name;
      break;
    }
  }
  if (work_dir.empty()) std::abort();
  ::setenv("XDG_CONFIG_HOME", work_dir.c_str(), 1);
  std::atexit(remove_work_dir);
  in_path = work_dir + "/in.ini";
  out_path = work_dir + "/out.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const config::flavour form{size > 0 && (data[size - 1] & 1)};
  write(in_path, data, size);
  write(out_path, nullptr, 0);
  desk.boxes = 0;

  use(in_path);
  core::global_var first;
  check(file.load(first, desk, 0, form), "load");
  check_rules(first, form.windows);

  use(out_path);
  check(file.save(first, desk, nullptr, form), "save");
  core::global_var again;
  check(file.load(again, desk, 0, form), "reload");
  check_rules(again, form.windows);
  check_same(first, again, form.windows);
  check(desk.boxes == 0, "no box");

  plat::set_oem_codepage(0);  // the file may have chosen one
  return 0;
}
