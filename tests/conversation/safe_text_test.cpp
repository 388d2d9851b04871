#include "conversation/safe_text.h"

#include <gtest/gtest.h>

TEST(safe_text, controls_become_visible) {
  struct row {
    std::string in;
    bool utf8;
    std::string out;
  } rows[] = {
      {"plain text", true, "plain text"},
      {"\x1b[2J\x1b]0;title\x07", true, "\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("a\0b", 3), false, "a\\x00b"},
      {"\t\r\x1f\x7f", false, "\\x09\\x0D\\x1F\\x7F"},
      // OEM and ANSI bytes from 0x80 up are letters (0x9B is a Cyrillic one in 866).
      {"\x80\x9b\xff", false, "\x80\x9b\xff"},
      // UTF-8: C1 controls go, characters whose bytes lie in 0x80-0x9F stay.
      {"\xc2\x9b"
       "31m\xc2\x85",
       true, "\\x9B31m\\x85"},
      // The first and the last C1 control, U+0080 and U+009F; U+00A0 is a letter.
      {"\xc2\x80"
       "a\xc2\x9f",
       true, "\\x80a\\x9F"},
      {"\xc2\xa0\xd0\x96\xe2\x80\x94\xf0\x9f\x98\x80", true,
       "\xc2\xa0\xd0\x96\xe2\x80\x94\xf0\x9f\x98\x80"},
      // Stray bytes outside a sequence; a cut sequence does not shelter the next byte.
      {"a\x9b"
       "b\xbf",
       true, "a\\x9Bb\xbf"},
      {"\xe2\x80\x1b\x9b", true, "\xe2\x80\\x1B\\x9B"},
      {"\x80\x9f\xa0", true, "\\x80\\x9F\xa0"},
      {"\xc2", true, "\xc2"},
  };
  for (const auto& r : rows) EXPECT_EQ(conv::visible_controls(r.in, r.utf8), r.out) << r.in;
}

TEST(safe_text, continuation_lines_are_marked) {
  struct row {
    std::string in, line_end, out;
  } rows[] = {
      {"(alice): one line", "\n", "(alice): one line"},
      {"(alice): line1\r\n(bob): forged", "\n", "(alice): line1\n  | (bob): forged"},
      {"a\nb\r\nc", "\r\n", "a\r\n  | b\r\n  | c"},
      // A lone CR is no line break: shown, so it cannot return to the line start.
      {"a\r(bob): x", "\n", "a\\x0D(bob): x"},
      {"a\r\r\nb\n", "\n", "a\\x0D\n  | b\n  | "},
      {"", "\n", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(conv::visible_lines(r.in, r.line_end, true), r.out) << r.in;
}

TEST(safe_text, no_listed_name_passes_for_a_heading) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"ann", "ann"},
      {"--- Offline ---", "\"--- Offline ---\""},
      {"  --- Online ---", "\"  --- Online ---\""},
      {"-x", "\"-x\""},
      {"a-b", "a-b"},
      {"bel\x07"
       "esc\x1b",
       "bel\\x07esc\\x1B"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(conv::listed_name(c.name), c.shown) << c.name;
}
