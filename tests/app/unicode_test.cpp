// Names, info and lines beyond the OEM code page: two programs that speak
// UTF-8 to each other through their real receivers on loopback, and a
// probe that stands in for an old peer, which gets the OEM form.
#include <gtest/gtest.h>

#include <string>

#include "app/program.h"
#include "core/ids.h"
#include "core/utf8.h"
#include "net/datagram.h"
#include "platform/platform.h"
#include "two_programs.h"

namespace {

// The OEM code page of a Western European machine: it lacks Chinese,
// Cyrillic, emoji and most of Greek.
class unicode : public ::testing::Test {
 protected:
  void SetUp() override { plat::set_oem_codepage(437); }
  void TearDown() override { plat::set_oem_codepage(0); }
};

// NODE takes DISPLAY as its (first and active) name, as accepting the
// preferences would leave it.
void name_as(node& n, const std::string& display) {
  core::keep_text(display, n.g.UserName, n.g.UserNameUtf8);
  n.g.activeUserName = n.g.UserName;
  n.g.activeUserNameUtf8 = n.g.UserNameUtf8;
  n.p.network().publish_view(n.g);
}

bool has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

const std::string li_lei = "李雷";
const std::string line = "Καλημέρα, 你好, Привет 👋 ß";

}  // namespace

TEST_F(unicode, capable_peers_see_every_character_and_old_peers_the_oem_form) {
  node a("x", id_a), b("bob", id_b);
  name_as(a, li_lei);
  ASSERT_EQ(a.g.UserName, "??") << "the OEM page cannot hold it";
  core::keep_text("Жанна из Киева", a.g.UserInfo, a.g.UserInfoUtf8);
  a.p.network().publish_view(a.g);
  test::probe old;
  test::identify(a.p, "olga\nOS\n0\ni\nOld 1.0", "127.0.0.1", plat::to_net16(old.port));

  a.hears(b);
  b.hears(a);
  ASSERT_EQ(b.g.peers.count(), 3);
  EXPECT_EQ(b.d.list[1], li_lei);
  EXPECT_EQ(b.g.peers[1]->shown_info(), "Жанна из Киева");
  EXPECT_TRUE(has(b.d.view, "(" + li_lei + "): has connected (127.0.0.1)")) << b.d.view;
  EXPECT_TRUE(has(app::window_title(a.g), li_lei)) << app::window_title(a.g);

  a.d.input = line;
  a.p.command(CMD_SEND_ALL);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return !a.d.delivered.empty(); }));
  EXPECT_EQ(count_of(b.d.view, "(" + li_lei + "): " + line), 1u) << b.d.view;
  EXPECT_TRUE(has(a.d.delivered[0].shown, "(" + li_lei + "): " + line)) << "the echo";
  // The old peer: the six fields' code page, nearest forms included.
  EXPECT_EQ(old.receive(), "SendUserMsg\n??\n" + plat::display_to_oem(line) + '\0');
  // Its lines to this name, and lines only to it, show the name whole.
  old.send_to(a.g.Port, "SendUserToMsg\nolga\nhi\0");
  ASSERT_TRUE(run_until({&a}, [&] { return has(a.d.view, "(olga)(" + li_lei + "): hi"); }))
      << a.d.view;
  a.d.input = "only you";
  a.d.selection = {2};
  ASSERT_EQ(a.g.peers[2]->name, "olga");
  a.p.command(CMD_SEND_SELECTED);
  EXPECT_EQ(old.receive(), "SendUserToMsg\n??\nonly you" + std::string(1, '\0'));
  EXPECT_TRUE(has(a.d.view, "(" + li_lei + ")(olga): only you")) << a.d.view;

  // Back to the selected: the recipient is the UTF-8 name too.
  b.d.input = "Ответ";
  b.d.selection = {1};
  b.p.command(CMD_SEND_SELECTED);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return has(a.d.view, "Ответ"); }));
  EXPECT_TRUE(has(a.d.view, "(bob)(" + li_lei + "): Ответ")) << a.d.view;
  EXPECT_TRUE(has(b.d.view, "(bob)(" + li_lei + "): Ответ")) << "the echo names it";

  // The log keeps its code page: the line in the nearest form.
  const std::string log = a.log_text();
  EXPECT_TRUE(has(log, "(" + plat::display_to_oem(li_lei) + "): " + plat::display_to_oem(line)))
      << log;
  EXPECT_FALSE(has(log, li_lei));
  // The input history gives back what was typed.
  a.d.has_focus = true;
  a.p.view().recall_sent_line(a.g, 38);
  EXPECT_EQ(a.d.input, "only you");
  a.p.view().recall_sent_line(a.g, 38);
  EXPECT_EQ(a.d.input, line);
}

// Two names whose OEM forms are the same ("??") are two names: changing one
// for the other is a rename, and each line names the right one.
TEST_F(unicode, a_rename_seen_only_in_utf8_is_a_rename) {
  node a("x", id_a), b("bob", id_b);
  name_as(a, li_lei);
  b.hears(a);
  name_as(a, "王芳");
  b.hears(a);
  EXPECT_EQ(b.g.peers.count(), 3) << "one entry";
  EXPECT_EQ(b.d.list[1], "王芳");
  EXPECT_TRUE(has(b.d.view, "(" + li_lei + "): is now known as 王芳")) << b.d.view;
}

// What an identity may carry in name8 and info8 is checked before use:
// a line that is no UTF-8, carries controls or is too long is ignored, and
// the OEM field is shown.
TEST_F(unicode, a_name_in_utf8_that_is_not_fit_to_show_is_ignored) {
  node a("ann", id_a);
  struct {
    const char* name8;
    const char* shown;
  } cases[] = {
      {"\xe6\x9d", "Z?"},   // cut inside a character
      {"a\x1b[2Jb", "Z?"},  // an escape sequence
      {"\xc2\x9b"
       "31m",
       "Z?"},                                  // a C1 control
      {"0123456789abcdef", "Z?"},              // 16 characters
      {"\xe2\x80\x94\xe2\x80\x94 x", "—— x"},  // taken
  };
  int port = 40000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name8);
    test::identify(a.p,
                   std::string("Z?\nOS\n0\ni\nc\ninstance=") + std::string(31, 'c') +
                       static_cast<char>('0' + port % 10) + "\ncaps=ack,utf8\nname8=" + c.name8,
                   "127.0.0.1", plat::to_net16(static_cast<std::uint16_t>(port)));
    EXPECT_EQ(a.d.list[1], c.shown);
    ++port;
  }
}

// 512 Cyrillic characters are 1,024 bytes in UTF-8: more than a datagram
// holds. Every recipient and the echo get the same characters, cut between
// two of them.
TEST_F(unicode, a_line_too_long_in_utf8_is_cut_alike_for_everyone) {
  node a("ann", id_a), b("bob", id_b);
  test::probe old;
  test::identify(a.p, "olga\nOS\n0\ni\nOld 1.0", "127.0.0.1", plat::to_net16(old.port));
  a.hears(b);
  std::string typed;
  for (int i = 0; i < 512; ++i) typed += "Ж";
  a.d.input = typed;
  a.p.command(CMD_SEND_ALL);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return !a.d.delivered.empty(); }));
  const std::string echo = a.d.delivered[0].shown;
  const std::string sent = echo.substr(echo.find(": ") + 2);
  EXPECT_TRUE(core::valid_utf8(sent));
  EXPECT_LT(sent.size(), typed.size());
  EXPECT_GT(sent.size(), 900u);
  EXPECT_EQ(typed.compare(0, sent.size(), sent), 0) << "a head of what was typed";
  EXPECT_EQ(count_of(b.d.view + "\r\n", "(ann): " + sent + "\r\n"), 1u) << "whole, once";
  EXPECT_EQ(old.receive(), "SendUserMsg\nann\n" + plat::display_to_oem(sent) + '\0');
}
