/*
 * Composes chat lines, puts them in the message view and recalls sent ones, reading the results
 * back from a fake desktop. The settings in g go into each call, so a test can change them between
 * two calls and see the next line treated differently. The view text builds up within a test,
 * which is why later checks search it instead of comparing it whole.
 */
#include "conversation/message_view.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/ids.h"
#include "fake_desktop.h"

namespace {

// d, log and sound must stay declared above c: members are built in declaration order, and c is
// constructed from them.
struct message_view : ::testing::Test {
  test::fake_desktop d;
  core::global_var g;
  conv::log_file log;
  conv::sound_player sound;
  conv::conversation c{d, log, sound};
  const std::string alice = "alice";
  void SetUp() override { g.activeUserName = "bob"; }
};

}  // namespace

TEST_F(message_view, line_parts) {
  // InsertTime 0 gives no time, 1 hours and minutes, 2 seconds as well. Without a sender the text
  // stands alone, even with a time setting and a recipient.
  struct row {
    short insert_time;
    bool sender;
    const char* recipient;
    const char* pattern;
  } rows[] = {
      {0, true, "", R"(\(alice\): hi)"},
      {0, true, "bob", R"(\(alice\)\(bob\): hi)"},
      {1, true, "", R"(\d\d:\d\d \(alice\): hi)"},
      {2, true, "*", R"(\d\d:\d\d:\d\d \(alice\)\(\*\): hi)"},
      {2, false, "bob", R"(hi)"},
  };
  for (const auto& r : rows) {
    g.InsertTime = r.insert_time;
    std::string line = conv::compose_line(g, r.sender ? &alice : nullptr, "hi", r.recipient);
    EXPECT_TRUE(std::regex_match(line, std::regex(r.pattern))) << line;
  }
  g.InsertTime = 0;
  std::string long_name(40, 'n');
  std::string line = conv::compose_line(g, &long_name, std::string(2000, 'x'), long_name);
  // Names are cut to 15 characters, so the prefix takes 1 + 15 + 2 + 15 + 3 = 36. The cap of 1023
  // then leaves 987 of the 2000 x's.
  EXPECT_EQ(line.substr(0, 36), "(" + std::string(15, 'n') + ")(" + std::string(15, 'n') + "): ");
  EXPECT_EQ(line.size(), 1023u);
}

TEST_F(message_view, lines_go_to_the_bottom_or_the_top) {
  c.add_line(g, &alice, "one", "");
  c.add_line(g, nullptr, "two", "");
  // At the bottom the line break goes before a new line, and an empty view gets none; with
  // addMsgOnTop it follows each line.
  EXPECT_EQ(d.view, "(alice): one\r\ntwo");
  c.clear();
  c.add_line(g, nullptr, "first after clear", "");
  EXPECT_EQ(d.view, "first after clear");
  c.clear();
  g.addMsgOnTop = 1;
  c.add_line(g, nullptr, "old", "");
  c.add_line(g, nullptr, "new", "");
  EXPECT_EQ(d.view, "new\r\nold\r\n");
}

TEST_F(message_view, received_messages) {
  c.show_received(g, false, alice, "hello");
  c.show_received(g, true, alice, "line1\nline2");
  EXPECT_EQ(d.view, "(alice): hello\r\n(alice)(bob): line1\r\n  | line2")
      << "a continuation line is marked";
  g.Status = 2;
  c.show_received(g, true, alice, "in dnd");
  EXPECT_EQ(d.view.find("in dnd"), std::string::npos);
  g.Status = 1;
  c.show_received(g, true, alice, "away");
  EXPECT_NE(d.view.find("(alice)(bob): away"), std::string::npos);
}

TEST_F(message_view, history_recall) {
  test::fake_desktop fd;
  fd.has_focus = true;
  conv::conversation fc(fd, log, sound);
  for (const char* s : {"one", "two", "three"}) conv::record_sent_line(g, s);
  // The position rests one past the newest line, so the first Up gives "three".
  EXPECT_EQ(g.sentLinePos, 3);
  struct step {
    int key;
    const char* input;
  } steps[] = {
      {conv::KEY_UP, "three"}, {conv::KEY_UP, "two"}, {conv::KEY_DOWN, "three"},
      {conv::KEY_DOWN, ""},    {conv::KEY_DOWN, ""},  {conv::KEY_UP, "three"},
      {conv::KEY_UP, "two"},   {conv::KEY_UP, "one"}, {conv::KEY_UP, "one"},
  };
  for (const auto& s : steps) {
    fc.recall_sent_line(g, s.key);
    EXPECT_EQ(fd.input, s.input);
  }
  fd.has_focus = false;
  fc.recall_sent_line(g, conv::KEY_DOWN);
  // With the focus, Down would have moved on to "two".
  EXPECT_EQ(fd.input, "one");
  conv::record_sent_line(g, "four");
  EXPECT_EQ(g.sentLinePos, 4);
}

// A received line reaches the notice as the view shows it: display form,
// controls visible, further lines marked; dropped in DND with the line.
TEST_F(message_view, received_line_notice) {
  g.Notifications = 1;
  g.Status = core::STATUS_AWAY;
  c.show_received(g, false,
                  "al\x1b"
                  "ice",
                  "one\ntwo\x07", false);
  ASSERT_EQ(d.notices.size(), 1u);
  EXPECT_EQ(d.notices[0].first, "al\\x1Bice");
  // The notice separates lines with a bare \n, where the view has \r\n.
  EXPECT_EQ(d.notices[0].second, "one\n  | two\\x07");
  c.show_received(g, true, "vera", "\xd0\x9f\xd1\x80\xd0\xb8", true);
  ASSERT_EQ(d.notices.size(), 2u);
  EXPECT_EQ(d.notices[1].second, "\xd0\x9f\xd1\x80\xd0\xb8");
  g.Status = core::STATUS_DND;
  c.show_received(g, false, "vera", "later", true);
  EXPECT_EQ(d.notices.size(), 2u);
}
