/*
 * Pins down the numbered messages of the program, from the lookup to the box that shows them.
 * text_of gives a text with its placeholders, text_with_code fills in one number, and text fills
 * in several values in order. The expected strings are English and no test here chooses a
 * language, so the tests rely on no translation being active. Boxes go to a fake desktop, which
 * records them and returns a preset answer.
 */
#include "core/texts.h"

#include <gtest/gtest.h>

#include "fake_desktop.h"

// Text 72, the banner, is not in this table; the next test checks its form instead of its wording.
TEST(texts, every_text_as_the_program_shows_it) {
  // Written out again on purpose: a changed letter here is a changed message.
  const struct {
    int number;
    const char* text;
  } expected[] = {
      {1, "WinInitialize() failed!"},
      {2, "WinCreateMsgQueue() failed!"},
      {3, "Could not register class"},
      {4, "Could not create main window"},
      {5, "Could not load menu"},
      {6, "Could not load accelerator table"},
      {7, "Could not sets the window-accelerator table"},
      {8, "Could not add an icon to the status area"},
      {9, "Could not create dialog"},
      {10, "Could not create user info dialog"},
      {11, "Could not create error log dialog"},
      {12, "Could not create monitor (frame): rc = 0x%x"},
      {13, "Could not create monitor (shape): rc = 0x%x"},
      {14, "Monitor: could not create bitmaps"},
      {20, "CreateThread() error: rc = %u"},
      {21, "KillThread() error."},
      {22, "Could not create event semaphore"},
      {30, "WSAStartup() error: rc = %d"},
      {31, "socket() error: rc = %d"},
      {32, "bind() error: rc = %d\r\nMervok now running?"},
      {33, "setsockopt(SO_BROADCAST) error: rc = %d"},
      {34, "Error %d when getting local host name."},
      {35, "Can't find SOCKS5 server: rc = %d"},
      {36, "ioctl() error: rc = %d"},
      {37, "sendto() error"},
      {38, "send() error: rc = %d"},
      {40, "Could not connect to proxy server: rc = %d"},
      {41, "select returned with no fds"},
      {42, "socks5 error: no acceptable methods"},
      {43, "socks5 error: authentication failed"},
      {44, "socks5 error: SOCKS request"},
      {45, "General SOCKS server failure"},
      {46, "Connection not allowed by ruleset"},
      {47, "Network unreachable"},
      {48, "Host unreachable"},
      {49, "Connection refused"},
      {50, "TTL expired"},
      {51, "Command not supported"},
      {52, "Address type not supported"},
      {60, "No selected users"},
      {61, "Could not load WPCONFIG"},
      {62, "No MMPM/2 installed, sound device not found"},
      {63, "Unable to find %s procedure in %s.Dll"},
      {64, "MCI error (%d): %s"},
      {65, "Could not open Log file, error %d"},
      {71, "%s. User: %s (%s)"},
      {73, "%s. %d user(s)"},
      {74, "Are you sure you want to exit Mervok?"},
      {75, "\r\nMervok log started %02d/%02d/%d at %02d:%02d:%02d\r\n"},
      {80, "--- Online ---"},
      {81, "--- Offline ---"},
      {82, "has connected (%s)"},
      {83, "has disconnected"},
      {84, "socks5 error: malformed reply from the server"},
      {85, "socks5 error: the relay address is not an IPv4 address"},
      {86, "socks5 error: the relay port is 0"},
      {87, "socks5 error: the server closed the control connection; the UDP relay has ended"},
      {88, "Could not save the settings to %s: %s (error %d)"},
  };
  // EXPECT rather than ASSERT lets the loop go on, so one run names every number whose text
  // differs.
  for (const auto& e : expected) EXPECT_EQ(core::text_of(e.number), e.text) << e.number;
}

TEST(texts, table_entries_and_gaps) {
  EXPECT_EQ(core::text_of(4), "Could not create main window");
  EXPECT_EQ(core::text_of(7), "Could not sets the window-accelerator table");
  EXPECT_EQ(core::text_of(74), "Are you sure you want to exit Mervok?");
  EXPECT_EQ(core::text_of(75), "\r\nMervok log started %02d/%02d/%d at %02d:%02d:%02d\r\n");
  EXPECT_EQ(core::text_of(80), "--- Online ---");
  EXPECT_EQ(core::text_of(83), "has disconnected");
  // A number without a text gives an empty string. The list has holes inside the table, 119 beyond
  // the last text listed above, and -1 below the first, so the lookup has to check both ends
  // before it indexes anything.
  for (int gap : {0, 15, 23, 39, 53, 66, 70, 76, 119, -1}) EXPECT_EQ(core::text_of(gap), "") << gap;
  std::string banner = core::text_of(72);
  // Equal first and last positions mean at most one placeholder. They are also equal when there is
  // none, as both are then npos, so the next check is needed as well.
  EXPECT_EQ(banner.find("%s"), banner.rfind("%s"));
  EXPECT_NE(banner.find("%s"), std::string::npos);
  EXPECT_EQ(banner.find('\n'), std::string::npos) << "one line";
}

TEST(texts, codes_fill_the_placeholder_as_the_text_says) {
  EXPECT_EQ(core::text_with_code(32, 10048), "bind() error: rc = 10048\r\nMervok now running?");
  // The text has %u, so -1 is shown as the unsigned 32-bit value 2^32 - 1 = 4294967295, while %d
  // in text 65 below keeps the sign of -5.
  EXPECT_EQ(core::text_with_code(20, -1), "CreateThread() error: rc = 4294967295");
  // The 0x belongs to the text and %x adds lower case digits without padding: 0x1f gives 1f and
  // 255 gives ff.
  EXPECT_EQ(core::text_with_code(12, 0x1f), "Could not create monitor (frame): rc = 0x1f");
  EXPECT_EQ(core::text_with_code(13, 255), "Could not create monitor (shape): rc = 0xff");
  EXPECT_EQ(core::text_with_code(65, -5), "Could not open Log file, error -5");
  // Text 37 has no placeholder, so the code 3 is dropped and not appended.
  EXPECT_EQ(core::text_with_code(37, 3), "sendto() error");
}

TEST(texts, every_placeholder_is_filled_in_order_without_a_size_limit) {
  // Long enough that formatting through a buffer of fixed size would cut it off; the row that uses
  // it expects all 5000 characters followed by the rest of the text.
  const std::string long_name(5000, 'n');
  // Each row is worked out while the array is built, and the loop at the end only compares. In the
  // log header %02d pads to two digits, so 5, 1 and 9, 7, 3 become 05/01 and 09:07:03, while the
  // year has a plain %d.
  struct row {
    // std::string on both sides, so that a NUL inside a value counts. The address row passes 10
    // bytes with a NUL among them, and its expected text is 15 + 10 + 1 = 26 bytes long; a C
    // string would end at the NUL.
    std::string got, want;
  } rows[] = {
      {core::text(core::TEXT_TITLE, "Mervok v2.3", "anna", "Away"),
       "Mervok v2.3. User: anna (Away)"},
      {core::text(core::TEXT_TRAY_TIP, "Mervok v2.3", -1), "Mervok v2.3. -1 user(s)"},
      {core::text(core::TEXT_LOG_HEADER, 5, 1, 2027, 9, 7, 3),
       "\r\nMervok log started 05/01/2027 at 09:07:03\r\n"},
      {core::text(core::TEXT_MCI_ERROR, 263, "No device"), "MCI error (263): No device"},
      {core::text(core::TEXT_SAVE_FAILED, long_name, "No space left on device", 28),
       "Could not save the settings to " + long_name + ": No space left on device (error 28)"},
      {core::text(core::TEXT_CONNECTED, std::string("10.0.0.1\0x", 10)),
       std::string("has connected (10.0.0.1\0x)", 26)},
      // Missing values read as empty and 0; a text without placeholders stays.
      {core::text(core::TEXT_TITLE, "Mervok v2.3"), "Mervok v2.3. User:  ()"},
      {core::text(core::TEXT_TRAY_TIP), ". 0 user(s)"},
      {core::text(core::TEXT_SENDTO, 5), "sendto() error"},
      // %d takes the low 32 bits, as the 32-bit program printed them.
      {core::text(core::TEXT_BIND, 0x100000005LL), "bind() error: rc = 5\r\nMervok now running?"},
  };
  for (const row& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(texts, boxes_have_their_captions) {
  test::fake_desktop d;
  core::report_text_code(d, 31, 10093);
  core::report_text(d, 60);
  core::error_box(d, "literal");
  // The fake returns this as the user's choice, and caption_box has to hand it back unchanged. A
  // fixed result would make every question count as answered the same way.
  d.answer = core::BOX_YES;
  EXPECT_EQ(core::caption_box(d, core::text_of(74), "Confirm", core::box_buttons::yes_no),
            core::BOX_YES);
  // An empty caption is replaced by Error, as the check of box 4 shows.
  core::caption_box(d, "x", "", core::box_buttons::ok);
  // ASSERT, because the lines below index up to boxes[4].
  ASSERT_EQ(d.boxes.size(), 5u);
  EXPECT_EQ(d.boxes[0].text, "socket() error: rc = 10093");
  EXPECT_EQ(d.boxes[1].text, "No selected users");
  EXPECT_EQ(d.boxes[2].text, "literal");
  // The first three boxes come from three different calls, with a code, by number and with a
  // literal text, yet must look the same to the user.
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
  // Unknown states give an empty string and not a null pointer: EXPECT_STREQ tells the two apart,
  // and window_title puts the result straight between its brackets.
  EXPECT_STREQ(core::status_name(-1), "");
  EXPECT_STREQ(core::status_name(7), "");
}
