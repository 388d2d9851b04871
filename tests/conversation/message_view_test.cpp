#include "conversation/message_view.h"

#include <gtest/gtest.h>

#include <regex>

#include "fake_desktop.h"

namespace {

struct message_view : ::testing::Test {
  test::fake_desktop d;
  core::global_var g;
  const std::string alice = "alice";
  void SetUp() override { g.activeUserName = "bob"; }
};

std::unique_ptr<std::string> text(const std::string& s) { return std::make_unique<std::string>(s); }

}  // namespace

TEST_F(message_view, line_parts) {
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
  EXPECT_EQ(line.substr(0, 36), "(" + std::string(15, 'n') + ")(" + std::string(15, 'n') + "): ");
  EXPECT_EQ(line.size(), 1023u);
}

TEST_F(message_view, lines_go_to_the_bottom_or_the_top) {
  conv::add_message_line(g, &alice, "one", "");
  conv::add_message_line(g, nullptr, "two", "");
  EXPECT_EQ(d.view, "(alice): one\r\ntwo");
  conv::clear_messages();
  conv::add_message_line(g, nullptr, "first after clear", "");
  EXPECT_EQ(d.view, "first after clear");
  conv::clear_messages();
  g.addMsgOnTop = 1;
  conv::add_message_line(g, nullptr, "old", "");
  conv::add_message_line(g, nullptr, "new", "");
  EXPECT_EQ(d.view, "new\r\nold\r\n");
}

TEST_F(message_view, received_messages) {
  conv::handle_user_message(g, false, text("SendUserMsg\nalice\nhello"));
  conv::handle_user_message(g, true, text("SendUserToMsg\nalice\nline1\nline2"));
  conv::handle_user_message(g, false, text("SendUserMsg\nalice"));  // one line break: dropped
  conv::handle_user_message(g, false, nullptr);
  EXPECT_EQ(d.view, "(alice): hello\r\n(alice)(bob): line1\nline2");
  g.Status = 2;
  conv::handle_user_message(g, true, text("SendUserToMsg\nalice\nin dnd"));
  EXPECT_EQ(d.view.find("in dnd"), std::string::npos);
  g.Status = 1;
  conv::handle_user_message(g, true, text("SendUserToMsg\nalice\naway"));
  EXPECT_NE(d.view.find("(alice)(bob): away"), std::string::npos);
}

TEST_F(message_view, history_recall) {
  struct focus_desktop : test::fake_desktop {
    bool focus = true;
    bool input_has_focus() const override { return focus; }
  } fd;
  for (const char* s : {"one", "two", "three"}) conv::record_sent_line(g, s);
  EXPECT_EQ(g.sentLinePos, 3);
  struct step {
    int key;
    const char* input;
  } steps[] = {
      {conv::KEY_UP, "three"},  {conv::KEY_UP, "two"},    {conv::KEY_DOWN, "three"},
      {conv::KEY_DOWN, ""},     {conv::KEY_DOWN, ""},     {conv::KEY_UP, "three"},
      {conv::KEY_UP, "two"},    {conv::KEY_UP, "one"},    {conv::KEY_UP, "one"},
  };
  for (const auto& s : steps) {
    conv::recall_sent_line(g, s.key);
    EXPECT_EQ(fd.input, s.input);
  }
  fd.focus = false;
  conv::recall_sent_line(g, conv::KEY_DOWN);
  EXPECT_EQ(fd.input, "one");
  conv::record_sent_line(g, "four");
  EXPECT_EQ(g.sentLinePos, 4);
}
