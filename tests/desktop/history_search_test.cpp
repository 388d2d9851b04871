// The history search without a window: fields into a query, the rows and
// the lines around a result.
#include <gtest/gtest.h>

#include "desktop/history_search.h"

namespace {

// Moscow: three hours east of UTC all year.
const desk::fixed_zone msk(3 * 3600);

// 2026-12-26 00:00:00 UTC.
constexpr std::int64_t dec26 = 1798243200;

hist::line line(std::int64_t id, std::int64_t time, hist::direction dir, const char* sender,
                const char* to, const char* text, hist::delivery state = hist::delivery::none,
                bool sealed = false) {
  hist::line l;
  l.id = id;
  l.time = time;
  l.dir = dir;
  l.sender = sender;
  l.recipients = to;
  l.text = text;
  l.state = state;
  l.sealed = sealed;
  return l;
}

}  // namespace

TEST(history_search, dates_are_read_only_as_whole_days_that_exist) {
  const struct {
    const char* text;
    bool ok;
    int y, m, d;
  } cases[] = {
      {"2026-12-26", true, 2026, 12, 26},
      {"  2024-02-29\t", true, 2024, 2, 29},
      {"2023-02-29", false, 0, 0, 0},  // not a leap year
      {"2100-02-29", false, 0, 0, 0},
      {"2000-02-29", true, 2000, 2, 29},
      {"2026-13-01", false, 0, 0, 0},
      {"2026-04-31", false, 0, 0, 0},
      {"2026-00-10", false, 0, 0, 0},
      {"1969-12-31", false, 0, 0, 0},  // before anything was kept
      {"2026-1-5", false, 0, 0, 0},
      {"26.12.2026", false, 0, 0, 0},
      {"2026-12-26 10:00", false, 0, 0, 0},
      {"２０２６-12-26", false, 0, 0, 0},  // full-width digits
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    desk::civil_time t;
    EXPECT_EQ(desk::parse_date(c.text, t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t.year, c.y) << c.text;
      EXPECT_EQ(t.month, c.m) << c.text;
      EXPECT_EQ(t.day, c.d) << c.text;
    }
  }
}

TEST(history_search, fields_become_a_query_of_whole_local_days) {
  const struct {
    const char* from;
    const char* to;
    std::int64_t q_from, q_to;
  } cases[] = {
      {"", "", 0, 0},
      // Local midnight in Moscow is 21:00 UTC the day before.
      {"2026-12-26", "", dec26 - 3 * 3600, 0},
      {"", "2026-12-26", 0, dec26 + 21 * 3600 - 1},
      {"2026-12-26", "2026-12-26", dec26 - 3 * 3600, dec26 + 21 * 3600 - 1},
      // Across the end of a month and a year.
      {"2026-12-31", "2027-01-01", dec26 + 5 * 86400 - 3 * 3600, dec26 + 7 * 86400 - 3 * 3600 - 1},
      // The first day there is, in a zone east of UTC: still a bound.
      {"1970-01-01", "", 1, 0},
  };
  for (const auto& c : cases) {
    const desk::query_result r = desk::make_query({"hello", "Ann", c.from, c.to}, msk);
    ASSERT_TRUE(r.ok) << c.from << " " << c.to << ": " << r.error;
    EXPECT_EQ(r.q.text, "hello");
    EXPECT_EQ(r.q.sender, "Ann");
    EXPECT_EQ(r.q.from, c.q_from) << c.from;
    EXPECT_EQ(r.q.to, c.q_to) << c.to;
  }
}

TEST(history_search, a_bad_date_or_a_backward_range_names_its_field) {
  const struct {
    const char* from;
    const char* to;
    int field;
    const char* error;
  } cases[] = {
      {"yesterday", "", desk::FIND_FROM, "yesterday is not a date; write it as YYYY-MM-DD"},
      {"2026-12-26", "2026-02-30", desk::FIND_TO,
       "2026-02-30 is not a date; write it as YYYY-MM-DD"},
      {"2026-12-26", "2026-12-25", desk::FIND_TO, "The range ends before it starts"},
      // What was typed is shown, its controls made visible.
      {"\x1b[2J", "", desk::FIND_FROM, "\\x1B[2J is not a date; write it as YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    const desk::query_result r = desk::make_query({"", "", c.from, c.to}, msk);
    EXPECT_FALSE(r.ok) << c.from << " " << c.to;
    EXPECT_EQ(r.field, c.field) << c.from << " " << c.to;
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(history_search, rows_show_local_time_marks_and_one_line_of_text) {
  using hist::delivery;
  using hist::direction;
  const struct {
    hist::line l;
    const char* time;
    const char* sender;
    const char* to;
    const char* text;
  } cases[] = {
      {line(1, dec26 + 59, direction::received, "Ann", "", "hello"), "2026-12-26 03:00:59", "Ann",
       "all", "hello"},
      {line(2, dec26 + 21 * 3600, direction::received, "Ann", "Bob", "to you"),
       "2026-12-27 00:00:00", "Ann", "Bob", "to you"},
      {line(3, dec26, direction::sent, "Bob", "Ann, Cy", "sent", delivery::delivered, true),
       "2026-12-26 03:00:00",
       "\xE2\x96\xA3"
       "Bob",
       "Ann, Cy", "sent \xE2\x9C\x93"},
      {line(4, dec26, direction::sent, "Bob", "", "some", delivery::partly), "2026-12-26 03:00:00",
       "Bob", "all", "some \xE2\x9C\x93 (not to all)"},
      {line(5, dec26, direction::sent, "Bob", "", "none", delivery::failed), "2026-12-26 03:00:00",
       "Bob", "all", "none \xE2\x9C\x97 (not delivered)"},
      {line(6, dec26, direction::sent, "Bob", "", "waiting", delivery::pending),
       "2026-12-26 03:00:00", "Bob", "all", "waiting"},
      // A received line has no delivery of its own to show.
      {line(9, dec26, direction::received, "Ann", "", "got it", delivery::delivered),
       "2026-12-26 03:00:00", "Ann", "all", "got it"},
      // A system line has no sender and no recipients.
      {line(7, dec26, direction::system, "", "", "Ann has connected"), "2026-12-26 03:00:00", "",
       "", "Ann has connected"},
      // Line breaks and controls never make a row of their own.
      {line(8, dec26, direction::received, "Ann\n", "", "one\r\ntwo\x07"), "2026-12-26 03:00:00",
       "Ann   | ", "all", "one   | two\\x07"},
  };
  for (const auto& c : cases) {
    const desk::search_row r = desk::row_of(c.l, msk);
    EXPECT_EQ(r.id, c.l.id);
    EXPECT_EQ(r.time, c.time) << c.l.id;
    EXPECT_EQ(r.sender, c.sender) << c.l.id;
    EXPECT_EQ(r.to, c.to) << c.l.id;
    EXPECT_EQ(r.text, c.text) << c.l.id;
  }
}

TEST(history_search, the_surroundings_mark_the_chosen_line_among_its_neighbours) {
  const std::vector<hist::line> lines = {
      line(10, dec26, hist::direction::system, "", "", "Ann has connected"),
      line(11, dec26 + 1, hist::direction::received, "Ann", "", "hello"),
      line(12, dec26 + 2, hist::direction::sent, "Bob", "Ann", "hi there",
           hist::delivery::delivered),
  };
  const std::vector<desk::around_line> a = desk::around_lines(lines, 11, msk);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_FALSE(a[0].chosen);
  EXPECT_TRUE(a[1].chosen);
  EXPECT_FALSE(a[2].chosen);
  EXPECT_EQ(desk::around_text(a, "\n", desk::AROUND_MARK),
            "  2026-12-26 03:00:00 Ann has connected\n"
            "\xE2\x96\xB6 2026-12-26 03:00:01 (Ann): hello\n"
            "  2026-12-26 03:00:02 (Bob)(Ann): hi there \xE2\x9C\x93\n");
  // A result gone from the store (forgotten meanwhile) marks nothing.
  for (const desk::around_line& l : desk::around_lines(lines, 99, msk)) EXPECT_FALSE(l.chosen);
}

TEST(history_search, the_system_zone_gives_back_the_local_day_it_was_given) {
  // Whatever zone the machine is in: a local midnight read back is that
  // midnight, and the day's query holds it.
  const desk::time_zone& z = desk::system_zone();
  const desk::civil_time day{2026, 7, 15, 0, 0, 0};
  const std::int64_t t = z.utc(day);
  EXPECT_EQ(desk::local_stamp(t, z), "2026-07-15 00:00:00");
  const desk::query_result r = desk::make_query({"", "", "2026-07-15", "2026-07-15"}, z);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.q.from, t);
  EXPECT_EQ(desk::local_stamp(r.q.to, z), "2026-07-15 23:59:59");
}
