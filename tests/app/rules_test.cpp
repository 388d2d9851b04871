// The rules every front end shares: start from the settings file, the quit
// rules, commands by number, timers and shutdown.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/program.h"
#include "app_fixture.h"
#include "core/ids.h"
#include "core/texts.h"
#include "ini_sections.h"
#include "platform/platform.h"

namespace {

// Never an empty host list: the program would broadcast.
const char* const loopback_hosts = "[Network]\nHosts=1\nHost0=127.0.0.1\n";

using test::ini_map;

// Two kinds of program share the one fake desktop d here: the fixture's own p, and those that
// started() makes. Both are pointed at the same ini path, and boxes from either land in d.boxes.
struct rules : test::program_fixture<> {
  std::string ini;
  void SetUp() override {
    program_fixture::SetUp();
    ini = dir.path() + plat::path_separator() + "mervok.ini";
    const char* args[] = {"mervok", "-f", ini.c_str()};
    p.parse_command_line(3, args);
    // A window of the default size on the bottom of a 1024x768 desktop.
    d.screen = {0, 0, 1024, 768};
    // Left, top, right, bottom: 500 wide, 300 high, and the lower edge at 768 leaves a distance of
    // 0 from the desktop bottom.
    d.window = {0, 468, 500, 768};
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // load follows. Each call replaces the whole file, and binary mode keeps the line breaks as
  // written.
  void write_ini(const std::string& text) { std::ofstream(ini, std::ios::binary) << text; }
  // Raw bytes, so that two snapshots can be compared exactly. A file that cannot be opened reads
  // as an empty string.
  std::string file_bytes() const {
    std::ifstream in(ini, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ini_map read_ini() const { return test::parse_ini(file_bytes()); }
  // A fresh program for each load: the record holds what one run read.
  std::unique_ptr<app::program> started(const std::string& text) {
    write_ini(text);
    auto run = std::make_unique<app::program>(d);
    const char* args[] = {"mervok", "-f", ini.c_str()};
    run->parse_command_line(3, args);
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. The 768 must match
    // the height of d.screen, since places are converted against it.
    EXPECT_TRUE(run->load(768));
    return run;
  }
};

// The sections a saved file must hold, whether or not the text it started from had them.
const char* const all_sections[] = {"Main",  "Network", "Proxy", "Settings",
                                    "Sound", "Colours", "Fonts", "Security"};

}  // namespace

TEST_F(rules, a_first_start_and_its_close_fill_the_file) {
  // Only the host list is given, so the other values checked below are defaults the load filled
  // in.
  auto run = started(loopback_hosts);
  const core::global_var& s = run->settings();
  EXPECT_EQ(s.clientVersion, "Mervok v2.3");
  EXPECT_EQ(s.activeUserName, s.UserName);
  EXPECT_EQ(s.x, 0);
  // The Windows form holds y from the desktop top, the file's from its bottom.
  EXPECT_EQ(s.y, plat::is_windows_build() ? 768 - 300 : 0);
  EXPECT_EQ(s.cx, 500);
  EXPECT_EQ(s.cy, 300);
  // Closing takes the place from d.window, not from the settings: its bottom edge is the
  // desktop's, so y is saved as 0 on both platforms.
  EXPECT_TRUE(run->close_requested());
  EXPECT_TRUE(d.boxes.empty());
  ini_map file = read_ini();
  for (const char* sec : all_sections) EXPECT_EQ(file.count(sec), 1u) << sec;
  EXPECT_EQ(file["Main"]["runApp"], "0");
  EXPECT_EQ(file["Main"]["x"], "0");
  EXPECT_EQ(file["Main"]["y"], "0");
  EXPECT_EQ(file["Main"]["cx"], "500");
  EXPECT_EQ(file["Main"]["cy"], "300");
  EXPECT_EQ(file["Network"]["Host0"], "127.0.0.1");
}

TEST_F(rules, the_place_is_saved_from_the_desktop_bottom) {
  auto run = started(std::string("[Main]\nx=40\ny=50\ncx=520\ncy=340\n") + loopback_hosts);
  // On Windows 768 - 340 - 50 = 378 is the window's top; elsewhere the file's 50 is kept as it is.
  EXPECT_EQ(run->settings().y, plat::is_windows_build() ? 768 - 340 - 50 : 50);
  // Moved and resized while running: the bottom edge at 520 saves y as 768 - 520 = 248, and the
  // size becomes 700 - 100 = 600 by 520 - 120 = 400.
  d.window = {100, 120, 700, 520};
  EXPECT_TRUE(run->close_requested());
  ini_map file = read_ini();
  EXPECT_EQ(file["Main"]["x"], "100");
  EXPECT_EQ(file["Main"]["y"], "248");
  EXPECT_EQ(file["Main"]["cx"], "600");
  EXPECT_EQ(file["Main"]["cy"], "400");
}

TEST_F(rules, the_state_it_ends_in_is_saved_and_the_place_only_from_a_normal_window) {
  struct state_case {
    const char* runApp;
    core::window_state state;
  };
  for (const state_case& c : {state_case{"1", core::window_state::minimised},
                              state_case{"2", core::window_state::maximised}}) {
    SCOPED_TRACE(c.runApp);
    // The file is rewritten for each case, so the second does not start from what the first one
    // saved.
    auto run = started(std::string("[Main]\nrunApp=") + c.runApp + "\nx=40\n" + loopback_hosts);
    EXPECT_EQ(run->settings().runApp, c.state == core::window_state::minimised
                                          ? core::SHOW_MINIMIZED
                                          : core::SHOW_MAXIMIZED);
    d.st = c.state;
    // The left edge is 300 while the file says 40. Finding 40 again after the close shows that a
    // minimised or maximised window's rectangle is not taken as its place.
    d.window = {300, 0, 1024, 768};
    EXPECT_TRUE(run->close_requested());
    ini_map file = read_ini();
    EXPECT_EQ(file["Main"]["runApp"], c.runApp);
    EXPECT_EQ(file["Main"]["x"], "40");
  }
}

TEST_F(rules, confirm_quit_asks_and_only_yes_saves) {
  auto run = started(std::string("[Settings]\nConfirmQuit=1\n") + loopback_hosts);
  // Taken after the load, so the comparison covers only what the refused close does.
  const std::string before = file_bytes();
  d.answer = core::BOX_NO;
  EXPECT_FALSE(run->close_requested());
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0].caption, "Confirm");
  EXPECT_EQ(d.boxes[0].text, "Are you sure you want to exit Mervok?");
  EXPECT_EQ(d.boxes[0].buttons, core::box_buttons::yes_no);
  EXPECT_EQ(d.boxes[0].icon, core::box_icon::question);
  EXPECT_EQ(file_bytes(), before);
  d.answer = core::BOX_YES;
  EXPECT_TRUE(run->close_requested());
  // The starting text has no Fonts section, so one can be there only because the program wrote the
  // file.
  EXPECT_EQ(read_ini().count("Fonts"), 1u);
}

TEST_F(rules, everlasting_ignores_close_without_asking) {
  // Both rules are on, to show that Everlasting is decided before ConfirmQuit gets to ask.
  auto run = started(std::string("[Settings]\nEverlasting=1\nConfirmQuit=1\n") + loopback_hosts);
  const std::string before = file_bytes();
  d.answer = core::BOX_YES;  // would let a wrong question through
  EXPECT_FALSE(run->close_requested());
  EXPECT_TRUE(d.boxes.empty()) << "no question while everlasting";
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(rules, a_failed_load_shows_the_error_box) {
  // A directory under the ini file's own name makes the open fail. The test loads with p, because
  // started() expects its load to succeed.
  ASSERT_TRUE(plat::make_dirs(ini));  // cannot be a file
  EXPECT_FALSE(p.load(768));
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0].caption, "Error");
  EXPECT_EQ(d.boxes[0].text, "Could not open ini file " + ini + ": it is a directory");
}

TEST_F(rules, commands_by_number) {
  g.UserName2 = "robert";
  p.apply_settings(true);
  // The rows run in order on one program and build on each other: the status set by one row is
  // still in the title when a later row changes the name, as in robert (DND).
  struct row {
    int id;
    const char* title;  // "" when unchanged
  } rows[] = {
      {CMD_STATUS_AWAY, "Mervok v2.3. User: bob (Away)"},
      {CMD_STATUS_DND, "Mervok v2.3. User: bob (DND)"},
      {CMD_USE_NAME2, "Mervok v2.3. User: robert (DND)"},
      {CMD_STATUS_ONLINE, "Mervok v2.3. User: robert (Online)"},
      {CMD_USE_NAME1, "Mervok v2.3. User: bob (Online)"},
  };
  for (const auto& r : rows) {
    // Emptied first, so a title left by the row before cannot pass for a new one.
    d.title.clear();
    EXPECT_TRUE(p.command(r.id));
    EXPECT_EQ(d.title, r.title) << r.id;
  }
  int round = g.discoveryRound;
  // The round runs inside the command itself, so the counter has moved by the time it returns.
  EXPECT_TRUE(p.command(CMD_REFRESH));
  EXPECT_EQ(g.discoveryRound, round + 1);
  EXPECT_TRUE(p.command(CMD_CLEAR));
  EXPECT_EQ(d.view, "");
  for (int id : {CMD_PREFERENCES, CMD_USER_INFO, CMD_PEER_LISTING, CMD_ABOUT})
    EXPECT_TRUE(p.command(id));
  // The dialogs must open in the order of the ids above; CMD_PEER_LISTING is the one that opens
  // error_log.
  EXPECT_EQ(d.dialogs,
            (std::vector<core::dialog>{core::dialog::preferences, core::dialog::user_info,
                                       core::dialog::error_log, core::dialog::about}));
  // True means the number is known, even when the command then does nothing.
  EXPECT_TRUE(p.command(CMD_ESC));
  EXPECT_TRUE(d.calls.empty()) << "Esc minimises only with EscMinimizeKey";
  g.EscMinimizeKey = 1;
  p.command(CMD_ESC);
  p.command(CMD_SHOW_WINDOW);
  // The fake only records a minimise and keeps its state, so the state is set by hand. Only a
  // minimised window is restored before it is raised.
  d.st = core::window_state::minimised;
  p.command(CMD_SHOW_WINDOW);
  p.command(CMD_EXIT);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"minimise", "raise", "restore", "raise", "close"}));
  // Numbers that are no command return false, 0 included.
  EXPECT_FALSE(p.command(1000));
  EXPECT_FALSE(p.command(0));
}

TEST_F(rules, timers_and_the_shutdown_order) {
  p.apply_settings(true);
  int round = g.discoveryRound;
  p.on_timer(TIMER_DISCOVERY);
  EXPECT_EQ(g.discoveryRound, round + 1);
  p.on_timer(TIMER_TRAY_BLINK);
  EXPECT_EQ(g.discoveryRound, round + 1) << "the blink belongs to the window";
  g.EnableLog = 1;
  // A partial apply acts on the flags, so setting EnableLog alone would not open the log.
  g.changeFlags = core::CHANGE_ENABLELOG;
  p.apply_settings(false);
  ASSERT_TRUE(p.log().is_open());
  // Cleared so that only the timers stopped by shut_down() are compared.
  d.stopped_timers.clear();
  p.shut_down();
  EXPECT_EQ(d.stopped_timers, (std::vector<int>{TIMER_DISCOVERY, TIMER_NETWORKS}));
  EXPECT_FALSE(p.log().is_open());
  EXPECT_FALSE(p.sound().running());
  EXPECT_FALSE(p.network().receiver_running());
  EXPECT_NE(p.network().udp(), plat::no_socket) << "the sockets close after the event loop";
  p.close_network();
  EXPECT_EQ(p.network().udp(), plat::no_socket);
}

// Accepted preferences reach the file at once, an emptied value as empty:
// a kill after the accept loses nothing, and nothing comes back.
TEST_F(rules, accepted_preferences_are_written_at_once) {
  auto run = started(std::string(loopback_hosts) +
                     "[Main]\nUserName=ann\nUserName2=second\nUserInfo=old info\n");
  // The working copy has to be filled from the live settings before it is edited, as accepting
  // takes over the copy.
  run->working_copy().assign(run->settings());
  run->working_copy().UserName = "zed";
  run->working_copy().UserName2.clear();
  run->working_copy().UserInfo.clear();
  run->accept_preferences();
  // The map is const and read with at(), so a missing key throws and fails the test instead of
  // passing as an empty value.
  const ini_map file = read_ini();
  EXPECT_EQ(file.at("Main").at("UserName"), "zed");
  EXPECT_EQ(file.at("Main").at("UserName2"), "");
  EXPECT_EQ(file.at("Main").at("UserInfo"), "");
  // The bytes are read in full before started() truncates the file. A second program then loads
  // them, which shows that an emptied value is not replaced by a default.
  auto again = started(file_bytes());
  EXPECT_EQ(again->settings().UserName2, "");
  EXPECT_EQ(again->settings().UserInfo, "");
}
