/*
 * Checks how settings travel between the ini file and the record: what a load accepts, corrects or
 * replaces, what a save writes or leaves alone, and what survives the round trip. The
 * parameterised tests run twice, once for the Windows form of the record and once for the other,
 * on any build. They share a fixture with a temporary directory, a settings_file pointed into it
 * and a log of message boxes. A typical test writes text, loads it into a fresh record, changes
 * that, saves and then reads the file or loads a second record.
 */
#include "config/settings.h"

#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "config_helpers.h"
#include "core/settings_table.h"
#include "core/utf8.h"
#include "platform/platform.h"

using test::file_text;
using test::fixture;
using test::write_file;

namespace {

// The colours as the file has them; the record holds them swapped in the
// Windows form.
const core::colour file_colours[core::COLOUR_COUNT] = {0x102030, 0xc0c0c0, 0x1,      0xffffff,
                                                       0xff0000, 0xff,     0xabcdef, 0x0};

// Left, top, right, bottom. The bottom of 768 equals the default desktop_bottom of load below, so
// the turn of y in a save and the one in the next load cancel out.
const core::rect desktop_1024{0, 0, 1024, 768};

// What a first start names the user: the login name, or "User" without one.
std::string first_start_shown_name() {
  // Worked out at run time because the login name differs from machine to machine. An empty result
  // covers a missing login name and one that first_start_name refuses.
  const std::string name = config::first_start_name(plat::login_name());
  return name.empty() ? "User" : name;
}

// Runs on both forms of the record: the Windows one and the other builds'.
class settings : public ::testing::TestWithParam<bool> {
 protected:
  // The form is passed to each load and save instead of being taken from the build, which is how
  // both forms can be tested on one platform.
  config::flavour form() const { return {GetParam()}; }
  bool windows() const { return GetParam(); }

  // The Windows form needs desktop_bottom because the file counts y upwards from the desktop's
  // bottom edge: y=100 with cy=400 loads as 768 - 100 - 400 = 268. The other form takes the file's
  // y as it stands.
  bool load(core::global_var& g, int desktop_bottom = 768) {
    return file.load(g, desk, desktop_bottom, form());
  }
  // Replaces the whole file first, so keys from an earlier case in the same test cannot leak into
  // this load.
  bool load_text(core::global_var& g, const std::string& text, int desktop_bottom = 768) {
    write_file(path, text);
    return load(g, desktop_bottom);
  }
  // A null place means there is no window to ask, and the position held in the record is saved.
  bool save(core::global_var& g, const config::window_place* place) {
    return file.save(g, desk, place, form());
  }
  // The window is given by its edges, not its size: {0, 468, 500, 768} is 500 wide and 300 high. A
  // failed save is recorded here, but the calling test goes on.
  void save_normal(core::global_var& g, const core::rect& window) {
    const config::window_place place{core::window_state::normal, window, desktop_1024};
    EXPECT_TRUE(save(g, &place));
  }
  // Gives both forms the same colours in the file. The Windows record has red in its low byte, so
  // 0x102030 is held there as 0x302010 and swapped back by the save.
  void set_file_colours(core::global_var& g) {
    for (int i = 0; i < core::COLOUR_COUNT; ++i)
      g.colours[i] = windows() ? core::swap_rgb(file_colours[i]) : file_colours[i];
  }

  // A value other than the default in every persisted field.
  void fill_every_setting(core::global_var& g) {
    // Kept at 1 because with 0 the save leaves out x, y, cx and cy, and the tests that use this
    // helper look for them.
    g.savePosAndSize = 1;
    g.CtrlDist = 7;
    g.ShowMenu = 0;
    // The first byte lies outside ASCII, so the name also shows that OEM bytes pass through the
    // file unchanged.
    g.UserName =
        "\x8e"
        "nne";
    g.UserName2 = "Second";
    // The value holds an equals sign of its own, so it comes back whole only if the line is split
    // at the first one.
    g.UserInfo = "Info = with blanks";
    // Must be a valid id, 32 lower-case hex digits, or the next load would replace it with a fresh
    // one.
    g.InstanceId = "00112233445566778899aabbccddeeff";
    // Zero is a legal setting below the minimum of 30, so it has to come back as 0 and not be
    // raised.
    g.IntervalBroadcast = 0;
    for (const char* h : {"127.0.0.1", "host.example"}) {
      auto e = std::make_unique<core::ip_addr_list>();
      e->name = h;
      g.Hosts.add(std::move(e));
    }
    auto ign = std::make_unique<core::ip_addr_list>();
    ign->name = "10.0.0.9";
    g.IgnoreHosts.add(std::move(ign));
    g.enableIgnoreList = 1;
    g.enableProxy = 1;
    g.proxyServer = "socks.example";
    g.proxyPort = 1081;
    g.proxyUsername = "bob";
    g.proxyPassword = "s3cr=t pass";
    g.Status = 2;
    g.Encryption = core::ENCRYPTION_ONLY;
    g.Notifications = 0;
    g.TrayIcon = core::global_var().TrayIcon ? 0 : 1;  // 1 natively, 0 in the Windows record
    g.KeepHistory = 0;
    g.HistoryDays = 30;
    g.ClearInput = 0;
    g.OnTop = 1;
    g.ShowScrollBar = 0;
    g.addMsgOnTop = 1;
    g.InsertTime = 2;
    g.PopUp = 1;
    g.EnableLog = 1;
    g.LogFile = "chat.log";
    g.EnableMonitor = 0;
    // Inside the accepted range of 10 to 100, so the load hands it back without correcting it.
    g.monitorSize = 48;
    g.monitorX = -3;
    g.monitorY = 700;
    g.ConfirmQuit = 1;
    g.Everlasting = 1;
    g.EscMinimizeKey = 1;
    g.PlaySound = 2;
    g.PlayMessage = 1;
    g.PlayFile = "C:\\sounds\\ding.wav";
    g.BeepFreq = 440;
    g.BeepTime = 25;
    g.UseSystemColours = 0;
    g.UseColorWindow = 0;
    set_file_colours(g);
    g.useDefFont = 0;
    g.Facename = "Helv";
    g.PointSize = 12;
  }

  // Points the file at another path, as a later -f option does.
  void use(const std::string& other) {
    // The parser skips the first argument as the program's name, so a placeholder has to stand
    // there. The same settings_file goes on in use, with what it remembers from earlier loads.
    const char* args[] = {"mervok", "-f", other.c_str()};
    file.parse_command_line(3, args);
  }

  // The order of these members matters: they are built from top to bottom, path is made from dir,
  // and file from path.
  test::temp_dir dir;
  std::string path = dir.file("mervok.ini");
  config::settings_file file = test::file_at(path);
  test::report_log desk;
};

// The suffix puts the form into the test's name, so a failure tells at once which of the two
// broke.
INSTANTIATE_TEST_SUITE_P(forms, settings, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "windows" : "other";
                         });

}  // namespace

TEST_P(settings, first_start_creates_the_file_and_the_save_fills_it) {
  core::global_var g;
  ASSERT_TRUE(load(g));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  // The first load creates an empty file. The instance id it makes exists in the record alone
  // until a save writes it.
  EXPECT_EQ(file_text(path), "");
  EXPECT_EQ(g.runApp, core::SHOW_NORMAL);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.cx, 500);
  EXPECT_EQ(g.cy, 300);
  // Bottom edge on the desktop's bottom edge, in either form.
  EXPECT_EQ(g.y, windows() ? 768 - 300 : 0);
  EXPECT_EQ(core::shown_text(g.activeUserName, g.activeUserNameUtf8), first_start_shown_name());
  EXPECT_EQ(g.activeUserName, g.UserName);
  EXPECT_EQ(g.clientVersion, "Mervok v2.3");
  EXPECT_EQ(g.osDescription, plat::os_description());
  EXPECT_EQ(file.path(g), path);
  EXPECT_TRUE(desk.boxes.empty());

  // The fixture holds one fixed set of values, so the fields whose defaults differ between the
  // forms are set to match it before the save.
  set_file_colours(g);
  g.monitorSize = 32;  // the native record's default; the Windows one has 0
  g.TrayIcon = 1;      // the same
  // The window's bottom edge lies on the desktop's, so the y that goes into the file is 768 - 768
  // = 0 in both forms.
  save_normal(g, {0, 468, 500, 768});
  // The fixture's keys, and the instance id the load made at once.
  ASSERT_TRUE(core::valid_instance_id(g.InstanceId)) << g.InstanceId;
  // The expected text is patched at two places. 11 is the length of "UserInfo=" with its line end,
  // so the new keys go in right after that line; 9 is the length of "UserName=", so the four
  // letters of "User" give way to the real name.
  std::string want = fixture(windows() ? "first_save_windows.out" : "first_save_other.out");
  want.insert(want.find("UserInfo=\r\n") + 11,
              (g.UserNameUtf8.empty() ? "" : "UserNameUtf8=" + g.UserNameUtf8 + "\r\n") +
                  "InstanceId=" + g.InstanceId + "\r\n");
  // The fixture names nobody: a first start takes the login name.
  want.replace(want.find("UserName=User\r\n") + 9, 4, g.UserName);
  EXPECT_EQ(file_text(path), want);
  EXPECT_TRUE(desk.boxes.empty());
}

TEST_P(settings, everything_saved_loads_back) {
  core::global_var g;
  ASSERT_TRUE(load(g));
  fill_every_setting(g);
  // The edges give cx = 740 - 40 = 700 and cy = 600 - 100 = 500. The y in the file is the gap
  // below the window, 768 - 600 = 168.
  save_normal(g, {40, 100, 740, 600});

  std::string text = file_text(path);
  EXPECT_EQ(text.find("s3cr"), std::string::npos) << "password in clear text";
  EXPECT_NE(text.find("\r\ny=168\r\ncx=700\r\ncy=500\r\n"), std::string::npos) << text;

  core::global_var h;
  ASSERT_TRUE(load(h));
  EXPECT_EQ(h.runApp, core::SHOW_NORMAL);
  EXPECT_EQ(h.x, 40);
  // From the stored 168 the Windows form gets back the top edge, 768 - 168 - 500 = 100. The other
  // form keeps the distance from the bottom.
  EXPECT_EQ(h.y, windows() ? 100 : 168);
  EXPECT_EQ(h.cx, 700);
  EXPECT_EQ(h.cy, 500);
  EXPECT_EQ(h.CtrlDist, 7);
  EXPECT_EQ(h.ShowMenu, 0);
  EXPECT_EQ(h.UserName,
            "\x8e"
            "nne");
  EXPECT_EQ(h.activeUserName,
            "\x8e"
            "nne");
  EXPECT_EQ(h.UserName2, "Second");
  EXPECT_EQ(h.UserInfo, "Info = with blanks");
  EXPECT_EQ(h.IntervalBroadcast, 0);
  ASSERT_EQ(h.Hosts.count(), 2);
  EXPECT_EQ(h.Hosts[0]->name, "127.0.0.1");
  EXPECT_EQ(h.Hosts[1]->name, "host.example");
  // Host names are saved, their addresses are not, so a loaded entry starts out unresolved.
  EXPECT_EQ(h.Hosts[1]->address, core::unresolved_address);
  ASSERT_EQ(h.IgnoreHosts.count(), 1);
  EXPECT_EQ(h.IgnoreHosts[0]->name, "10.0.0.9");
  EXPECT_EQ(h.enableIgnoreList, 1);
  EXPECT_EQ(h.enableProxy, 1);
  EXPECT_EQ(h.proxyServer, "socks.example");
  EXPECT_EQ(h.proxyPort, 1081);
  EXPECT_EQ(h.proxyUsername, "bob");
  EXPECT_EQ(h.proxyPassword, "s3cr=t pass");
  EXPECT_EQ(h.Status, 2);
  EXPECT_EQ(h.ClearInput, 0);
  EXPECT_EQ(h.OnTop, 1);
  EXPECT_EQ(h.ShowScrollBar, 0);
  EXPECT_EQ(h.addMsgOnTop, 1);
  EXPECT_EQ(h.InsertTime, 2);
  EXPECT_EQ(h.PopUp, 1);
  EXPECT_EQ(h.EnableLog, 1);
  EXPECT_EQ(h.LogFile, "chat.log");
  EXPECT_EQ(h.EnableMonitor, 0);
  if (!windows()) {
    EXPECT_EQ(h.monitorSize, 48);
    EXPECT_EQ(h.monitorX, -3);
    EXPECT_EQ(h.monitorY, 700);
  } else {
    // The search respects case: it finds monitorSize, monitorX and monitorY, which the Windows
    // form leaves out, but not EnableMonitor, which both forms keep.
    EXPECT_EQ(text.find("monitor"), std::string::npos);
  }
  EXPECT_EQ(h.ConfirmQuit, 1);
  EXPECT_EQ(h.Everlasting, 1);
  EXPECT_EQ(h.EscMinimizeKey, 1);
  EXPECT_EQ(h.PlaySound, 2);
  EXPECT_EQ(h.PlayMessage, 1);
  EXPECT_EQ(h.PlayFile, "C:\\sounds\\ding.wav");
  EXPECT_EQ(h.BeepFreq, 440);
  EXPECT_EQ(h.BeepTime, 25);
  EXPECT_EQ(h.UseSystemColours, 0);
  EXPECT_EQ(h.UseColorWindow, 0);
  for (int i = 0; i < core::COLOUR_COUNT; ++i) EXPECT_EQ(h.colours[i], g.colours[i]) << i;
  EXPECT_EQ(h.useDefFont, 0);
  EXPECT_EQ(h.Facename, "Helv");
  EXPECT_EQ(h.PointSize, 12);
  EXPECT_TRUE(desk.boxes.empty());
}

namespace {

// KEY=VALUE of every key line, under "Section/".
std::map<std::string, std::string> keys_of(const std::string& text) {
  // A map drops the order of the lines, so two files with the same keys in another order compare
  // equal. If a key stands twice in a section, the later value replaces the earlier one.
  std::map<std::string, std::string> keys;
  std::string section;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline takes off the newline alone; without this step each value from a saved file would
    // end in a carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The size check keeps a lone bracket out, for which size() - 2 would wrap around. The last
    // character is cut without a look at what it is.
    if (line.size() > 1 && line.front() == '[') {
      section = line.substr(1, line.size() - 2);
    } else if (line.find('=') != std::string::npos) {
      // Splits at the first equals sign, so "UserInfo=Info = with blanks" keeps the second one in
      // its value.
      keys[section + "/" + line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  return keys;
}

}  // namespace

// The working copy takes every persisted field: the record and its copy save
// the same file, and that file differs from the defaults' in every key.
TEST_P(settings, a_copy_made_by_assign_saves_the_same_file) {
  // Saved without a load before it, so the record still holds nothing but its built-in defaults,
  // and the file shows what those look like.
  core::global_var plain;
  ASSERT_TRUE(save(plain, nullptr));
  const auto defaults = keys_of(file_text(path));

  core::global_var g;
  fill_every_setting(g);
  // No window is passed to the saves below, so the place has to come from the record, and it must
  // differ from the default one.
  g.x = 40;
  g.y = 100;
  g.cx = 700;
  g.cy = 500;
  // Each index gets its own colour, 0x010203 for the first and 0x020406 for the second, so a copy
  // that mixed up or skipped an entry would show. These replace the colours set by
  // fill_every_setting.
  for (int i = 0; i < core::COLOUR_COUNT; ++i)
    g.colours[i] = 0x010203u * static_cast<unsigned>(i + 1);
  core::global_var copy;
  copy.assign(g);

  // Two separate files, because a save keeps keys it finds: with one file, a field missing from
  // the copy would be covered by what the record had written.
  const std::string first = dir.file("record.ini"), second = dir.file("copy.ini");
  use(first);
  ASSERT_TRUE(save(g, nullptr));
  use(second);
  ASSERT_TRUE(save(copy, nullptr));
  auto saved = keys_of(file_text(first));
  auto copied = keys_of(file_text(second));

  // Every key the table writes is there, with a value of its own.
  for (const core::setting& s : core::settings_table()) {
    // Rows without a section, read-only rows and, in the Windows form, rows marked as not for
    // Windows are not written by a save, so there is no key to look for.
    if (!s.section || s.has(core::SETTING_READ_ONLY) ||
        (windows() && s.has(core::SETTING_NOT_WINDOWS)))
      continue;
    const std::string key = std::string(s.section) + "/" + s.key;
    SCOPED_TRACE(key);
    // Only rows written when set are texts or host lists.
    const auto unset = [&] {
      return s.kind == core::setting_kind::hosts ? s.as_hosts(g).count() == 0
                                                 : s.as_text(g).empty();
    };
    // For such a row an empty value must leave no key at all; an empty line in the file would
    // count as a failure.
    if (s.has(core::SETTING_ONLY_WHEN_SET) && unset()) {
      EXPECT_EQ(saved.count(key), 0u);
      continue;
    }
    ASSERT_EQ(saved.count(key), 1u);
    // Held at the value that writes the window's place.
    if (key == "Main/runApp" || key == "Main/savePosAndSize") continue;
    // The defaults' file lacks keys that are written when set, and for those it is enough that the
    // key is present. The others must differ, or a field the copy had left at its default would go
    // unnoticed.
    if (defaults.count(key)) {
      EXPECT_NE(saved[key], defaults.at(key));
    }
  }

  // The protected password differs at every save; what it opens to must not.
  core::global_var back_saved, back_copied;
  use(first);
  ASSERT_TRUE(load(back_saved));
  use(second);
  ASSERT_TRUE(load(back_copied));
  EXPECT_EQ(back_saved.proxyPassword, "s3cr=t pass");
  EXPECT_EQ(back_copied.proxyPassword, back_saved.proxyPassword);
  // The stored passwords differ even when the plain text is the same. They were compared in opened
  // form above, so the maps can now be compared without them.
  saved.erase("Proxy/proxyPassword");
  copied.erase("Proxy/proxyPassword");
  EXPECT_EQ(saved, copied);
  EXPECT_TRUE(desk.boxes.empty());
}

TEST_P(settings, load_rules) {
  // Each text is a complete file. Intervals below zero become 0 and those from 1 to 30 become 30;
  // a port of 0 or less gives 27777, and 70000 keeps its low 16 bits, 4464. For y=-2147483648 the
  // Windows form would need 768 + 2147483648 - 300, more than an int holds, and stops at the
  // largest int instead of wrapping.
  static const struct {
    const char* text;
    std::function<void(const core::global_var&, bool windows)> check;
  } cases[] = {
      {"[Main]\nrunApp=7\n", [](auto& g, bool) { EXPECT_EQ(g.runApp, core::SHOW_NORMAL); }},
      {"[Main]\nrunApp=0\n", [](auto& g, bool) { EXPECT_EQ(g.runApp, core::SHOW_NORMAL); }},
      {"[Main]\nrunApp=1\n", [](auto& g, bool) { EXPECT_EQ(g.runApp, core::SHOW_MINIMIZED); }},
      {"[Main]\nrunApp=2\n", [](auto& g, bool) { EXPECT_EQ(g.runApp, core::SHOW_MAXIMIZED); }},
      {"[Main]\nx=-20\ny=100\ncx=100\ncy=400\n",
       [](auto& g, bool w) {
         EXPECT_EQ(g.x, -20);
         // A width of 100 is too small and is replaced by the default of 500, while the height of
         // 400 stands.
         EXPECT_EQ(g.cx, 500);
         EXPECT_EQ(g.cy, 400);
         // The turn uses the height after its correction: 768 - 100 - 400 = 268 here, and in the
         // next row cy=100 counts as 300.
         EXPECT_EQ(g.y, w ? 768 - 100 - 400 : 100);
       }},
      {"[Main]\ncy=100\n", [](auto& g, bool w) { EXPECT_EQ(g.y, w ? 768 - 300 : 0); }},
      {"[Main]\ny=-2147483648\n",
       [](auto& g, bool w) { EXPECT_EQ(g.y, w ? 2147483647 : -2147483647 - 1); }},
      {"[Main]\nCtrlDist=51\n", [](auto& g, bool) { EXPECT_EQ(g.CtrlDist, 10); }},
      {"[Main]\nCtrlDist=-1\n", [](auto& g, bool) { EXPECT_EQ(g.CtrlDist, 10); }},
      {"[Main]\nCtrlDist=0\n", [](auto& g, bool) { EXPECT_EQ(g.CtrlDist, 0); }},
      {"[Main]\nCtrlDist=50\n", [](auto& g, bool) { EXPECT_EQ(g.CtrlDist, 50); }},
      {"[Main]\nShowMenu=abc\nsavePosAndSize=2\n",
       [](auto& g, bool) {
         // Text that is no number reads as 0, and a flag other than 0, such as the 2 here, is
         // stored as 1.
         EXPECT_EQ(g.ShowMenu, 0);
         EXPECT_EQ(g.savePosAndSize, 1);
       }},
      {"[Main]\nUserName=MERVOK\n", [](auto& g, bool) { EXPECT_EQ(g.UserName, "User"); }},
      // UserName2 is read first, while UserName still holds the default.
      {"[Main]\nUserName=Zed\nUserName2=mErVoK\n",
       [](auto& g, bool) {
         // The program's own name is refused in any mix of cases, but as a whole name: "Mervok2"
         // in the next row passes.
         EXPECT_EQ(g.UserName, "Zed");
         EXPECT_EQ(g.UserName2, "User");
         EXPECT_EQ(g.activeUserName, "Zed");
       }},
      {"[Main]\nUserName=Mervok2\n", [](auto& g, bool) { EXPECT_EQ(g.UserName, "Mervok2"); }},
      {"[Main]\nUserName=abcdefghijklmnop\nUserName2=0123456789abcdefgh\n",
       [](auto& g, bool) {
         // Names are cut to 15 bytes, so the sixteen letters given here lose the last one.
         EXPECT_EQ(g.UserName, "abcdefghijklmno");
         EXPECT_EQ(g.UserName2, "0123456789abcde");
       }},
      {"[Main]\nUserName=\n", [](auto& g, bool) { EXPECT_EQ(g.UserName, ""); }},
      {"[Main]\nUserName = Fred\n", [](auto& g, bool) { EXPECT_EQ(g.UserName, "User"); }},
      {"[main]\nUserName=Fred\n", [](auto& g, bool) { EXPECT_EQ(g.UserName, "User"); }},
      {"[Network]\nIntervalBroadcast=10\n",
       [](auto& g, bool) { EXPECT_EQ(g.IntervalBroadcast, 30); }},
      {"[Network]\nIntervalBroadcast=1\n",
       [](auto& g, bool) { EXPECT_EQ(g.IntervalBroadcast, 30); }},
      {"[Network]\nIntervalBroadcast=-5\n",
       [](auto& g, bool) { EXPECT_EQ(g.IntervalBroadcast, 0); }},
      {"[Network]\nIntervalBroadcast=0\n",
       [](auto& g, bool) { EXPECT_EQ(g.IntervalBroadcast, 0); }},
      {"[Network]\nIntervalBroadcast=31\n",
       [](auto& g, bool) { EXPECT_EQ(g.IntervalBroadcast, 31); }},
      {"[Network]\nPort=1234\n", [](auto& g, bool) { EXPECT_EQ(g.Port, 1234); }},
      {"[Network]\nPort=0\n", [](auto& g, bool) { EXPECT_EQ(g.Port, 27777); }},
      {"[Network]\nPort=-3\n", [](auto& g, bool) { EXPECT_EQ(g.Port, 27777); }},
      {"[Network]\nPort=70000\n", [](auto& g, bool) { EXPECT_EQ(g.Port, 70000 & 0xFFFF); }},
      {"[Network]\nHosts=3\nHost0=a\nHost3=z\n",
       [](auto& g, bool) {
         // The count decides, not the keys: three entries are made, those without a key get an
         // empty name, and Host3 lies past the count and is ignored.
         ASSERT_EQ(g.Hosts.count(), 3);
         EXPECT_EQ(g.Hosts[0]->name, "a");
         EXPECT_EQ(g.Hosts[1]->name, "");
         EXPECT_EQ(g.Hosts[2]->name, "");
         EXPECT_EQ(g.Hosts[2]->address, core::unresolved_address);
       }},
      {"[Network]\nHosts=-1\nHost0=a\nIgnoreHosts=1\nIgnoreHost0=b\n",
       [](auto& g, bool) {
         // A negative count gives an empty list even though Host0 is there, and the ignore list is
         // read independently of it.
         EXPECT_EQ(g.Hosts.count(), 0);
         ASSERT_EQ(g.IgnoreHosts.count(), 1);
         EXPECT_EQ(g.IgnoreHosts[0]->name, "b");
       }},
      // A absurd count is cut instead of filling memory with empty entries.
      {"[Network]\nHosts=2147483647\n", [](auto& g, bool) { EXPECT_EQ(g.Hosts.count(), 10000); }},
      {"[Proxy]\nproxyPort=65537\nproxyPassword=plain old\n",
       [](auto& g, bool) {
         // Ports are cut to 16 bits, so 65537 becomes 1. A password without a known prefix is
         // taken as plain text, which keeps older files working.
         EXPECT_EQ(g.proxyPort, 1);
         EXPECT_EQ(g.proxyPassword, "plain old");
       }},
      // A protected value that cannot be opened is not sent as it stands.
      {"[Proxy]\nproxyPassword=sbox:00ff\n", [](auto& g, bool) { EXPECT_EQ(g.proxyPassword, ""); }},
      {"[Proxy]\nproxyPassword=dpapi:zz\n", [](auto& g, bool) { EXPECT_EQ(g.proxyPassword, ""); }},
      {"[Settings]\nStatus=3\nInsertTime=-1\nPopUp=5\n",
       [](auto& g, bool) {
         // Values outside the range fall back to 0 and not to the nearest limit: a Status of 3
         // does not become 2.
         EXPECT_EQ(g.Status, 0);
         EXPECT_EQ(g.InsertTime, 0);
         EXPECT_EQ(g.PopUp, 0);
       }},
      {"[Settings]\nStatus=2\nInsertTime=1\nPopUp=2\n",
       [](auto& g, bool) {
         EXPECT_EQ(g.Status, 2);
         EXPECT_EQ(g.InsertTime, 1);
         EXPECT_EQ(g.PopUp, 2);
       }},
      {"[Settings]\nmonitorSize=5\nmonitorX=9\nmonitorY=-9\n",
       [](auto& g, bool w) {
         if (w) {
           EXPECT_EQ(g.monitorX, 0) << "no activity monitor in the Windows form";
           return;
         }
         // Here the nearest limit is used, so 5 is raised to 10. The position is not limited and
         // may be negative.
         EXPECT_EQ(g.monitorSize, 10);
         EXPECT_EQ(g.monitorX, 9);
         EXPECT_EQ(g.monitorY, -9);
       }},
      {"[Settings]\nmonitorSize=2147483647\n",
       [](auto& g, bool w) {
         if (!w) {
           EXPECT_EQ(g.monitorSize, 100) << "a huge monitor would cover every window";
         }
       }},
      {"[Sound]\nPlaySound=3\nPlayMessage=2\nBeepFreq=-4\nBeepTime=99999\n",
       [](auto& g, bool) {
         // PlaySound falls back to 0 outside its range, while the beep's pitch and length are
         // loaded without a range check.
         EXPECT_EQ(g.PlaySound, 0);
         EXPECT_EQ(g.PlayMessage, 2);
         EXPECT_EQ(g.BeepFreq, -4);
         EXPECT_EQ(g.BeepTime, 99999);
       }},
      // Red is the high byte in the file.
      {"[Colours]\nMessagesBG=ff0000\nDialogFG=0x00ff00\n",
       [](auto& g, bool w) {
         // The prefix 0x is optional. Pure red moves to the low byte in the Windows form; green
         // sits in the middle byte, so it reads the same either way.
         EXPECT_EQ(g.colours[core::COL_MESSAGES_BG], w ? 0x0000ffu : 0xff0000u);
         EXPECT_EQ(g.colours[core::COL_DIALOG_FG], 0x00ff00u);
       }},
      {"[Fonts]\nFacename=\nPointSize=-1\n",
       [](auto& g, bool) {
         // An empty font name in the file is a value of its own and does not bring the default
         // back.
         EXPECT_EQ(g.Facename, "");
         EXPECT_EQ(g.PointSize, -1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    core::global_var g;
    // A fresh record for each row, since a field whose key is missing must show its default and
    // not the value of the row before.
    ASSERT_TRUE(load_text(g, c.text));
    c.check(g, windows());
  }
  EXPECT_TRUE(desk.boxes.empty());
}

TEST_P(settings, user_info_is_cut_to_80) {
  core::global_var g;
  ASSERT_TRUE(load_text(g, "[Main]\nUserInfo=" + std::string(100, 'i') + "\n"));
  EXPECT_EQ(g.UserInfo, std::string(80, 'i'));
}

// The save skips empty values, so emptied ones come back from the file.
TEST_P(settings, an_emptied_value_stays_empty) {
  core::global_var g;
  ASSERT_TRUE(load_text(g,
                        "[Main]\nUserName2=Two\nUserInfo=Old info\n"
                        "[Settings]\nLogFile=old.log\n"));
  g.UserName2.clear();
  g.UserInfo.clear();
  g.LogFile.clear();
  g.PlayFile.clear();
  // The file still holds the old texts at this point and the save merges into it, so leaving an
  // empty field alone would bring "Two" and "Old info" back at the next load.
  save(g, nullptr);
  core::global_var h;
  ASSERT_TRUE(load(h));
  EXPECT_EQ(h.UserName2, "");
  EXPECT_EQ(h.UserInfo, "");
  EXPECT_EQ(h.LogFile, "");
  EXPECT_NE(file_text(path).find("\r\nPlayFile=\r\n"), std::string::npos) << "written always";
}

TEST_P(settings, port_is_never_written_and_old_host_keys_stay) {
  core::global_var g;
  ASSERT_TRUE(load_text(g, "[Network]\nPort=1234\nHosts=3\nHost0=a\nHost1=b\nHost2=c\n"));
  EXPECT_EQ(g.Port, 1234);
  g.Hosts.remove(0);
  g.Port = 4321;
  save(g, nullptr);
  std::string text = file_text(path);
  // The old port stays although the record says 4321. After the removal the two remaining hosts
  // move down to Host0 and Host1, and the old Host2 line is left over; it does no harm because
  // Hosts=2 ends the reading before it.
  EXPECT_EQ(text.find("[Network]\r\nPort=1234\r\nHosts=2\r\nHost0=b\r\nHost1=c\r\nHost2=c\r\n"), 0u)
      << text;
  core::global_var h;
  ASSERT_TRUE(load(h));
  EXPECT_EQ(h.Hosts.count(), 2);

  // Starting from an empty file shows the other half of the rule: a port that was not in the file
  // is not added.
  write_file(path, "");
  core::global_var k;
  ASSERT_TRUE(load(k));
  save(k, nullptr);
  EXPECT_EQ(file_text(path).find("\r\nPort="), std::string::npos);
}

TEST_P(settings, window_state_decides_what_is_saved) {
  static const struct {
    core::window_state state;
    const char* code;
    int runApp;
  } cases[] = {
      {core::window_state::maximised, "runApp=2", core::SHOW_MAXIMIZED},
      {core::window_state::minimised, "runApp=1", core::SHOW_MINIMIZED},
  };
  for (const auto& c : cases) {
    write_file(path, "[Main]\ncx=900\n");
    core::global_var g;
    ASSERT_TRUE(load(g));
    // The rectangle of a maximised or minimised window is not its normal place, so the save must
    // ignore these edges and leave the stored cx=900 alone.
    const config::window_place place{c.state, {1, 2, 3, 4}, desktop_1024};
    save(g, &place);
    std::string text = file_text(path);
    // A key already in the file keeps its line, and new ones follow after it in the order in which
    // the save writes them.
    EXPECT_EQ(text.find(std::string("[Main]\r\ncx=900\r\n") + c.code +
                        "\r\nsavePosAndSize=1\r\nCtrlDist="),
              0u)
        << text;
    EXPECT_EQ(text.find("\r\nx="), std::string::npos);
    // The save also changes the record, so the state in memory matches the one just written.
    EXPECT_EQ(g.runApp, c.runApp);
  }
  // Normal but not keeping the position: nothing of it is written.
  write_file(path, "[Main]\nsavePosAndSize=0\n");
  core::global_var g;
  ASSERT_TRUE(load(g));
  save_normal(g, {1, 2, 3, 4});
  EXPECT_EQ(file_text(path).find("[Main]\r\nsavePosAndSize=0\r\nrunApp=0\r\nCtrlDist="), 0u);
}

// Without a window the record's position goes back unchanged in file terms.
TEST_P(settings, save_without_a_window_keeps_the_position) {
  core::global_var g;
  // A desktop of 700 instead of the usual 768. In the Windows form y becomes 700 - 100 - 400 =
  // 200, and as the save is given no desktop, it must turn that back with the bottom edge from
  // this load: 700 - 200 - 400 = 100.
  ASSERT_TRUE(load_text(g, "[Main]\nrunApp=2\nx=5\ny=100\ncx=600\ncy=400\n", 700));
  save(g, nullptr);
  EXPECT_EQ(file_text(path).find("[Main]\r\nrunApp=0\r\nx=5\r\ny=100\r\ncx=600\r\ncy=400\r\n"), 0u)
      << file_text(path);
  // The file said maximised, but without a window the state falls back to normal in both the file
  // and the record.
  EXPECT_EQ(g.runApp, core::SHOW_NORMAL);
}

TEST_P(settings, passwords) {
  core::global_var g;
  ASSERT_TRUE(load(g));
  g.proxyPassword = "p\xe4ss word";
  save(g, nullptr);
  core::global_var h;
  ASSERT_TRUE(load(h));
  EXPECT_EQ(h.proxyPassword, "p\xe4ss word");
  std::string text = file_text(path);
  std::string::size_type at = text.find("proxyPassword=");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "proxyPassword=", so this cuts out the stored value up to the end of its
  // line.
  std::string stored = text.substr(at + 14, text.find('\r', at) - at - 14);
  // The kind of protection depends on the build and not on the form under test, so both forms
  // expect the same prefix here.
  EXPECT_EQ(stored.rfind(plat::is_windows_build() ? "dpapi:" : "sbox:", 0), 0u) << stored;

  // This password was opened and then cleared on purpose, so the file gets an empty value. The
  // next test has the opposite case, where it is empty because it could not be opened.
  h.proxyPassword.clear();
  save(h, nullptr);
  EXPECT_NE(file_text(path).find("\r\nproxyPassword=\r\n"), std::string::npos);
}

TEST_P(settings, a_password_protected_elsewhere_survives_the_save) {
  const std::string foreign = plat::is_windows_build() ? "dpapi:00ff" : "sbox:00ff";
  core::global_var g;
  ASSERT_TRUE(load_text(g, "[Proxy]\nproxyPassword=" + foreign + "\n", 700));
  // The record shows an empty password, yet the save below must put the stored text back
  // unchanged, or a single run on another machine would destroy it.
  EXPECT_EQ(g.proxyPassword, "");
  save(g, nullptr);
  EXPECT_NE(file_text(path).find("\r\nproxyPassword=" + foreign + "\r\n"), std::string::npos)
      << file_text(path);
}

TEST_P(settings, store_errors_are_shown_and_end_the_load) {
  // A directory standing where the file should be makes the open fail whatever the user's
  // permissions are.
  std::filesystem::create_directory(path);
  core::global_var g;
  EXPECT_FALSE(load(g));
  use(dir.file("no/such/dir/mervok.ini"));
  EXPECT_FALSE(load(g));
  save(g, nullptr);
  // For a path given by option, a missing parent directory is an error and is not created.
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
  // Two failed loads and one failed save, each with a single box.
  ASSERT_EQ(desk.boxes.size(), 3u);
  for (const auto& b : desk.boxes) {
    EXPECT_EQ(b.text.rfind("Could not open ini file ", 0), 0u) << b.text;
    EXPECT_EQ(b.caption, "Error");
    EXPECT_EQ(b.buttons, core::box_buttons::ok);
    EXPECT_EQ(b.icon, core::box_icon::error);
  }
}

// The save that cannot write says so, once, and leaves the file alone.
TEST_P(settings, read_only_file_loads_and_its_save_fails_aloud) {
  write_file(path, "[Main]\nUserName=Ro\n");
  test::make_read_only(path);
  core::global_var g;
  ASSERT_TRUE(load(g));
  EXPECT_EQ(g.UserName, "Ro");
  // The load took the name without complaint; the missing permission comes to light at the save,
  // whose return value and one box both report it.
  EXPECT_FALSE(save(g, nullptr));
  EXPECT_EQ(file_text(path), "[Main]\nUserName=Ro\n");
  ASSERT_EQ(desk.boxes.size(), 1u);
  // Kept as text because it serves twice: turned into a number to look up the system's message,
  // and as it stands in the expected sentence.
  const std::string access_denied = plat::is_windows_build() ? "5" : "13";
  EXPECT_EQ(desk.boxes[0].text, "Could not save the settings to " + path + ": " +
                                    plat::error_text(std::stoi(access_denied)) + " (error " +
                                    access_denied + ")");
  EXPECT_EQ(desk.boxes[0].caption, "Error");
  EXPECT_EQ(desk.boxes[0].icon, core::box_icon::error);
}

TEST_P(settings, odd_files_load_with_defaults) {
  // The length of 14 has to be given, because the text begins with null bytes and would otherwise
  // end up empty, a first start instead of a damaged file.
  for (const std::string& text :
       {std::string(), std::string("\0\0\0\xff\xfe\x01\n\n\r\r\n=\n[", 14),
        fixture("binary.ini")}) {
    core::global_var g;
    EXPECT_TRUE(load_text(g, text));
    // An empty file is a first start.
    EXPECT_EQ(core::shown_text(g.UserName, g.UserNameUtf8),
              text.empty() ? first_start_shown_name() : "User");
    EXPECT_EQ(g.cx, 500);
    EXPECT_EQ(g.Port, 27777);
  }
  EXPECT_TRUE(desk.boxes.empty());
}

TEST(settings_first_start, name_from_the_login) {
  // Blanks around a name are cut and those inside it stay. A control character, broken UTF-8 or
  // the program's own name in any case makes the login unusable, and the result is empty.
  static const struct {
    const char* login;
    const char* name;  // "": none, "User" stays
  } cases[] = {
      {"alice", "alice"},
      {"Jo Smith", "Jo Smith"},
      {"  bob\t", "bob"},
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmno"},
      {"\xd0\x95\xd0\xba\xd0\xb0\xd1\x82\xd0\xb5\xd1\x80\xd0\xb8\xd0\xbd\xd0\xb0",
       "\xd0\x95\xd0\xba\xd0\xb0\xd1\x82\xd0\xb5\xd1\x80\xd0\xb8\xd0\xbd\xd0\xb0"},
      // 19 Cyrillic letters (two bytes each): 15 whole letters stay.
      {"\xd0\x90\xd0\xbb\xd0\xb5\xd0\xba\xd1\x81\xd0\xb0\xd0\xbd\xd0\xb4\xd1\x80"
       "\xd0\xb0\xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2\xd0\xbd\xd0\xb0",
       "\xd0\x90\xd0\xbb\xd0\xb5\xd0\xba\xd1\x81\xd0\xb0\xd0\xbd\xd0\xb4\xd1\x80"
       "\xd0\xb0\xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe"},
      {"", ""},
      {"   ", ""},
      {"a\nb", ""},
      {"\xff\xfe", ""},
      {"MerVok", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    const std::string name = config::first_start_name(c.login);
    EXPECT_EQ(name, c.name);
    // With no name there is nothing to convert, and "User" is used in its place.
    if (name.empty()) continue;
    // Both forms of the name: the OEM one within the file's 15 bytes, the
    // UTF-8 one beside it only when the code page loses something.
    std::string oem, utf8;
    core::keep_text(name, oem, utf8);
    EXPECT_LE(oem.size(), 15u);
    EXPECT_EQ(core::shown_text(oem, utf8), name);
  }
}

// Only a first start: a file that has something in it keeps its name, or
// the default when it names nobody.
TEST_P(settings, first_start_name_is_saved_and_an_existing_file_keeps_its_own) {
  {
    core::global_var g;
    // A file holding nothing but blanks and line ends still counts as empty, so the login name is
    // taken.
    ASSERT_TRUE(load_text(g, "\n  \n"));
    EXPECT_EQ(core::shown_text(g.UserName, g.UserNameUtf8), first_start_shown_name());
    ASSERT_TRUE(save(g, nullptr));
  }
  {
    core::global_var g;
    // The file has content by now, so the name can no longer come from the first-start rule and
    // must have been saved.
    ASSERT_TRUE(load(g));
    EXPECT_EQ(core::shown_text(g.UserName, g.UserNameUtf8), first_start_shown_name());
  }
  // Any content ends the first start, even a lone comment or an unrelated key; without a UserName
  // the default "User" applies and not the login name.
  for (const char* text : {"[Main]\nUserName=Zed\n", "[Main]\nx=1\n", "; mine\n"}) {
    SCOPED_TRACE(text);
    core::global_var g;
    ASSERT_TRUE(load_text(g, text));
    EXPECT_EQ(g.UserName, std::string(text).find("Zed") != std::string::npos ? "Zed" : "User");
    EXPECT_EQ(g.UserNameUtf8, "");
  }
}

TEST(settings_command_line, option_rules) {
  // An option is a dash or slash followed by f in either case, and further letters are ignored.
  // The argument after it is taken whatever it looks like, so "-f -f x.ini" names a file called
  // "-f". An option at the end without a value changes nothing, and the last complete one wins.
  static const struct {
    std::vector<const char*> args;
    const char* expected;  // null: no option taken
  } cases[] = {
      {{"prog", "-f", "a.ini"}, "a.ini"},
      {{"prog", "/F", "b.ini"}, "b.ini"},
      {{"prog", "-file", "c.ini"}, "c.ini"},
      {{"prog", "/Foo", "d.ini"}, "d.ini"},
      {{"prog", "-x", "e.ini"}, nullptr},
      {{"prog", "f", "e.ini"}, nullptr},
      {{"prog", "-f"}, nullptr},
      {{"prog", "-f", "a.ini", "-F", "b.ini"}, "b.ini"},
      {{"prog", "-f", "a.ini", "-f"}, "a.ini"},
      {{"prog", "-f", "-f", "x.ini"}, "-f"},
      {{"-f", "prog.ini"}, nullptr},
      {{"prog", "x", "-f", "my dir/m.ini", "y"}, "my dir/m.ini"},
  };
  core::global_var g;
  // The path used without an option depends on the machine and its environment, so it is asked for
  // instead of being written down.
  const std::string none = config::settings_file().path(g);
  for (const auto& c : cases) {
    config::settings_file file;
    file.parse_command_line(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(file.path(g), c.expected ? c.expected : none)
        << c.args.size() << " " << c.args.back();
  }
  // Options of separate calls: the later one wins.
  config::settings_file file = test::file_at("first.ini");
  const char* later[] = {"prog", "-f", "second.ini"};
  file.parse_command_line(3, later);
  EXPECT_EQ(file.path(g), "second.ini");
}

namespace {

// Which places the file held tells a first start from a saved place: the
// record holds the defaults either way.
TEST_P(settings, TellsWhichPlacesTheFileHeld) {
  struct held_case {
    const char* text;
    bool position, size, monitor;
  };
  // A key counts by being there, not by its value: x=0 and y=0 equal the defaults and still mark a
  // saved position. One key of a pair is enough, as cy and monitorY show.
  for (const held_case& c : {held_case{"[Main]\nShowMenu=1\n", false, false, false},
                             held_case{"[Main]\nx=0\ny=0\n", true, false, false},
                             held_case{"[Main]\ncy=300\n", false, true, false},
                             held_case{"[Settings]\nmonitorY=0\n", false, false, true},
                             held_case{"[Main]\nx=1\ny=2\ncx=600\ncy=400\n[Settings]\nmonitorX=3\n",
                                       true, true, true}}) {
    SCOPED_TRACE(c.text);
    core::global_var g;
    ASSERT_TRUE(load_text(g, c.text));
    EXPECT_EQ(file.saved_position(), c.position);
    EXPECT_EQ(file.saved_size(), c.size);
    EXPECT_EQ(file.saved_monitor_place(), c.monitor && !windows())
        << "the Windows form has no activity monitor";
  }
}

// A window already destroyed or never shown reads as an empty rect: the
// place last held is saved, never a width of 0.
TEST_P(settings, AnEmptyWindowRectSavesThePlaceHeld) {
  core::global_var g;
  ASSERT_TRUE(load_text(g, "[Main]\nx=40\ny=50\ncx=520\ncy=340\n"));
  // An all-zero rectangle, one without width, and one whose right and bottom edges lie before its
  // left and top. In the Windows form y is held as 768 - 50 - 340 = 378 and has to return to the
  // file as 50.
  for (const core::rect& r :
       {core::rect{}, core::rect{10, 10, 10, 300}, core::rect{10, 10, 5, 5}}) {
    save_normal(g, r);
    const std::string text = file_text(path);
    EXPECT_NE(text.find("\r\nx=40\r\ny=50\r\ncx=520\r\ncy=340\r\n"), std::string::npos) << text;
  }
}

}  // namespace

// The instance id: made once, kept, and an old file with none (or a
// damaged one) gets a fresh one while all else loads as it always did.
TEST_P(settings, instance_id_is_made_once_and_kept) {
  // A file from before ids existed, with one key this program does not know; the save must carry
  // that key along.
  const std::string old_file = "[Main]\nUserName=ann\nUserInfo=old\nFutureKey=kept\n";
  core::global_var g;
  ASSERT_TRUE(load_text(g, old_file));
  EXPECT_EQ(g.UserName, "ann");
  EXPECT_EQ(g.UserInfo, "old");
  ASSERT_TRUE(core::valid_instance_id(g.InstanceId)) << g.InstanceId;
  // Remembered before the save, because the later load has to return this same id and not a new
  // valid one.
  const std::string id = g.InstanceId;
  ASSERT_TRUE(save(g, nullptr));
  const std::string text = file_text(path);
  EXPECT_NE(text.find("\r\nInstanceId=" + id + "\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FutureKey=kept\r\n"), std::string::npos) << "a key of another program";
  core::global_var h;
  ASSERT_TRUE(load(h));
  EXPECT_EQ(h.InstanceId, id);

  // Two installations never share one.
  core::global_var other;
  use(dir.file("other.ini"));
  ASSERT_TRUE(load(other));
  EXPECT_NE(other.InstanceId, id);

  // In turn: empty, too short, upper-case digits, one digit too few and one too many. Each has to
  // be replaced, not repaired.
  for (const char* bad : {"", "xyz", "00112233445566778899AABBCCDDEEFF",
                          "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0"}) {
    core::global_var b;
    use(dir.file("bad.ini"));
    ASSERT_TRUE(load_text(b, std::string("[Main]\nInstanceId=") + bad + "\n"));
    EXPECT_TRUE(core::valid_instance_id(b.InstanceId)) << bad;
    EXPECT_NE(b.InstanceId, bad);
  }
}

// A name the OEM code page cannot hold comes back from the file; an old
// program that renamed the user since wins; a name the page holds leaves
// no UTF-8 key behind.
TEST_P(settings, names_beyond_the_oem_page_survive_a_save_and_a_load) {
  core::global_var g;
  ASSERT_TRUE(load_text(g, "[Main]\nUserName=ann\n"));
  // keep_text fills two fields: the OEM form, which may lose letters, and the UTF-8 form, which is
  // left empty when nothing was lost.
  core::keep_text("Jürgen 王", g.UserName, g.UserNameUtf8);
  core::keep_text("李雷", g.UserName2, g.UserName2Utf8);
  core::keep_text("Всё о 李雷", g.UserInfo, g.UserInfoUtf8);
  // The active name is a separate copy that a load sets equal to UserName, so it is kept in step
  // by hand here.
  g.activeUserName = g.UserName;
  g.activeUserNameUtf8 = g.UserNameUtf8;
  ASSERT_EQ(g.UserNameUtf8, "Jürgen 王") << "no OEM page holds both";
  ASSERT_TRUE(save(g, nullptr));
  core::global_var h;
  ASSERT_TRUE(load(h));
  EXPECT_EQ(h.shown_name(), "Jürgen 王");
  EXPECT_EQ(core::shown_text(h.UserName2, h.UserName2Utf8), "李雷");
  EXPECT_EQ(h.shown_info(), "Всё о 李雷");
  EXPECT_EQ(h.UserName, g.UserName) << "the OEM key as an old program reads it";

  // An old program changed the name and kept the key it does not know.
  std::string text = file_text(path);
  const std::string oem_name = "UserName=" + g.UserName + "\r\n";
  ASSERT_NE(text.find(oem_name), std::string::npos);
  // The UserNameUtf8 line stays in the file and no longer matches the OEM name beside it. That
  // mismatch tells the load to drop the UTF-8 form and show "Hans".
  text.replace(text.find(oem_name), oem_name.size(), "UserName=Hans\r\n");
  write_file(path, text);
  core::global_var o;
  ASSERT_TRUE(load(o));
  EXPECT_EQ(o.shown_name(), "Hans");
  EXPECT_EQ(o.UserNameUtf8, "");
  EXPECT_EQ(core::shown_text(o.UserName2, o.UserName2Utf8), "李雷") << "the others still hold";

  // A name the page holds: its UTF-8 key goes from the file.
  ASSERT_TRUE(save(o, nullptr));
  // The key was still in the file before this save, so it has to be removed and not merely left
  // unwritten. UserName2 still needs its own and keeps it.
  EXPECT_EQ(file_text(path).find("UserNameUtf8"), std::string::npos) << file_text(path);
  EXPECT_NE(file_text(path).find("UserName2Utf8=李雷\r\n"), std::string::npos);
}
