/*
 * Drives conversation lines through a real log file in a temporary directory and compares the
 * bytes on disk, with a fake desktop catching message boxes and the window text. Each test sets
 * the log location and EnableLog in the shared globals before open, because open reads them and
 * may switch logging off. Where contents are checked, the log is closed before the file is read
 * back.
 */
#include "conversation/log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "conversation/message_view.h"
#include "fake_desktop.h"
#include "platform/platform.h"
#include "platform/temp_dir.h"

namespace {

// Binary mode keeps each \r\n intact; text mode on Windows would turn it into \n and the
// comparisons would fail.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST(log, header_and_lines_in_arrival_order) {
  temp_dir dir;
  test::fake_desktop d;
  core::global_var g;
  conv::log_file log;
  conv::sound_player sound;
  conv::conversation c(d, log, sound);
  g.programDir = dir.path() + plat::path_separator();
  g.EnableLog = 1;
  const std::string alice = "alice";
  // The second pass reopens the same file, which must append, and sets addMsgOnTop to 1, which
  // must not change the order in the log.
  for (int run = 0; run < 2; ++run) {
    log.open(g, d);
    ASSERT_TRUE(log.is_open());
    g.addMsgOnTop = run;
    c.add_line(g, &alice, "hello", "");
    c.add_line(g, nullptr, "second", "");
    // Clearing the conversation must leave the log alone: "second" is still expected before "after
    // clear".
    c.clear();
    c.add_line(g, nullptr, "after clear", "");
    log.close();
  }
  std::string text = slurp(g.programDir + "mervok.log");
  std::regex run(
      "\r\nMervok log started \\d\\d/\\d\\d/\\d{4} at \\d\\d:\\d\\d:\\d\\d\r\n"
      "\\(alice\\): hello\r\nsecond\r\nafter clear\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, run)) << text;
  // The search above accepts one block anywhere; this full match demands exactly two, with nothing
  // before, between or after.
  EXPECT_TRUE(std::regex_match(
      text, std::regex("(" +
                       std::string(
                           "\r\nMervok log started \\d\\d/\\d\\d/\\d{4} at \\d\\d:\\d\\d:\\d\\d\r\n"
                           "\\(alice\\): hello\r\nsecond\r\nafter clear\r\n") +
                       "){2}")))
      << text;
  EXPECT_TRUE(d.boxes.empty());
}

TEST(log, network_text_is_written_without_controls_or_forged_lines) {
  temp_dir dir;
  test::fake_desktop d;
  core::global_var g;
  conv::log_file log;
  conv::sound_player sound;
  conv::conversation c(d, log, sound);
  g.programDir = dir.path() + plat::path_separator();
  g.EnableLog = 1;
  log.open(g, d);
  const std::string mallory = "mal\x1b]0;x\x07lory";
  c.add_line(g, &mallory, "line1\r\n(bob): forged\x1b[2J\n\x9b\xa0 866", "");
  log.close();
  std::string text = slurp(g.programDir + "mervok.log");
  // Both \r\n and a lone \n become a line break plus "  | ", so a forged speaker never starts a
  // line. ESC turns into the four characters \x1B, while bytes 0x9b and 0xa0 pass unchanged.
  const std::string logged =
      "(mal\\x1B]0;x\\x07lory): line1\r\n  | (bob): forged\\x1B[2J\r\n  | \x9b\xa0 866\r\n";
  // Only the tail is compared, as the header before it holds the current time.
  EXPECT_EQ(text.substr(text.size() - logged.size()), logged);
  // The window shows the same: no forged line, no raw control.
  EXPECT_NE(d.view.find("line1\r\n  | (bob): forged\\x1B[2J\r\n  | "), std::string::npos) << d.view;
  EXPECT_EQ(d.view.find('\x1b'), std::string::npos);
}

TEST(log, an_unwritable_log_reports_once_and_switches_off) {
  temp_dir dir;
  test::fake_desktop d;
  core::global_var g;
  conv::log_file log;
  conv::sound_player sound;
  conv::conversation c(d, log, sound);
  // The "missing" directory is not created, so opening the file fails.
  g.LogFile = dir.path() + plat::path_separator() + "missing" + plat::path_separator() + "x.log";
  g.EnableLog = 1;
  log.open(g, d);
  EXPECT_FALSE(log.is_open());
  EXPECT_EQ(g.EnableLog, 0);
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(d.boxes[0].text, std::regex("Could not open Log file, error -?\\d+")));
  c.add_line(g, nullptr, "not logged", "");
  EXPECT_EQ(d.boxes.size(), 1u);
}
