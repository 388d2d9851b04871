#include "core/texts.h"

#include <gtest/gtest.h>

#include "fake_desktop.h"

TEST(texts, table_entries_and_gaps) {
  EXPECT_EQ(core::text_of(4), "Could not create main window");
  EXPECT_EQ(core::text_of(7), "Could not sets the window-accelerator table");
  EXPECT_EQ(core::text_of(74), "Are you sure you want to exit Mervok?");
  EXPECT_EQ(core::text_of(75), "\r\nMervok log started %02d/%02d/%d at %02d:%02d:%02d\r\n");
  EXPECT_EQ(core::text_of(80), "--- Online ---");
  EXPECT_EQ(core::text_of(83), "has disconnected");
  for (int gap : {0, 15, 23, 39, 53, 66, 70, 76, 84, -1}) EXPECT_EQ(core::text_of(gap), "") << gap;
  std::string banner = core::text_of(72);
  EXPECT_EQ(banner.find("%s"), banner.rfind("%s"));
  EXPECT_NE(banner.find("%s"), std::string::npos);
  EXPECT_EQ(banner.find('\n'), std::string::npos) << "one line";
}

TEST(texts, codes_fill_the_placeholder_as_the_text_says) {
  EXPECT_EQ(core::text_with_code(32, 10048), "bind() error: rc = 10048\r\nMervok now running?");
  EXPECT_EQ(core::text_with_code(20, -1), "CreateThread() error: rc = 4294967295");
  EXPECT_EQ(core::text_with_code(12, 0x1f), "Could not create monitor (frame): rc = 0x1f");
  EXPECT_EQ(core::text_with_code(13, 255), "Could not create monitor (shape): rc = 0xff");
  EXPECT_EQ(core::text_with_code(65, -5), "Could not open Log file, error -5");
  EXPECT_EQ(core::text_with_code(37, 3), "sendto() error");
}

TEST(texts, boxes_have_their_captions) {
  test::fake_desktop d;
  core::report_text_code(31, 10093);
  core::report_text(60);
  core::error_box("literal");
  d.answer = core::BOX_YES;
  EXPECT_EQ(core::caption_box(core::text_of(74), "Confirm", core::box_buttons::yes_no),
            core::BOX_YES);
  core::caption_box("x", "", core::box_buttons::ok);
  ASSERT_EQ(d.boxes.size(), 5u);
  EXPECT_EQ(d.boxes[0].text, "socket() error: rc = 10093");
  EXPECT_EQ(d.boxes[1].text, "No selected users");
  EXPECT_EQ(d.boxes[2].text, "literal");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.boxes[i].caption, "Error");
    EXPECT_EQ(d.boxes[i].icon, core::box_icon::error);
    EXPECT_EQ(d.boxes[i].buttons, core::box_buttons::ok);
  }
  EXPECT_EQ(d.boxes[3].caption, "Confirm");
  EXPECT_EQ(d.boxes[3].buttons, core::box_buttons::yes_no);
  EXPECT_EQ(d.boxes[4].caption, "Error");
}

TEST(texts, status_names_only_for_the_three_states) {
  EXPECT_STREQ(core::status_name(0), "Online");
  EXPECT_STREQ(core::status_name(1), "Away");
  EXPECT_STREQ(core::status_name(2), "DND");
  EXPECT_STREQ(core::status_name(-1), "");
  EXPECT_STREQ(core::status_name(7), "");
}
