/*
 * Turns the fields of a search into a history query, and the lines found into text for a result
 * list and for the view around one line. Stored times are UTC seconds; a time_zone converts them
 * to civil time for display and converts typed days back to bounds. The calendar arithmetic is
 * done here on whole days since 1970, so it does not depend on the system's range of dates.
 * make_query checks the dates before it sets a bound, and reports the first field that fails.
 */
#include "desktop/history_search.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "conversation/safe_text.h"
#include "core/texts.h"

namespace desk {

namespace {

// Days from 1970-01-01 to the given date. Years are counted from March, which puts the leap day
// last, and grouped into eras of 400 years, each 146097 days long. For 1970-01-01 the year becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // The day is simply added, so one past the end of a month carries over: December 32 gives 306,
  // the same as January 1. make_query relies on this.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

civil_time civil_from_seconds(std::int64_t s) {
  std::int64_t days = s / 86400, rest = s % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -1 gives day 0 and rest
  // -1, which becomes day -1 and 86399, that is 23:59:59 on 1969-12-31.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999 gives year 399, where a plain division would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  civil_time t;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Month 0 is March, so 10 and 11 are January and February, which belong to the next calendar
  // year; the line below adds it.
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

// M must be 1 to 12, as it indexes the table; parse_date tests the month before it calls this.
// 1900 has a February of 28 days, 2000 one of 29.
int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// The computer's own time zone. The lock covers the calls made through one object, which is why
// system_zone hands the same one to every caller.
class system_time_zone : public time_zone {
 public:
  civil_time local(std::int64_t utc) const override {
    const std::time_t t = static_cast<std::time_t>(utc);
    // localtime's result is shared by every caller.
    const std::lock_guard<std::mutex> hold(lock_);
    const std::tm* tm = std::localtime(&t);
    // A time localtime cannot convert is shown in UTC rather than not at all.
    if (!tm) return civil_from_seconds(utc);
    civil_time c;
    c.year = tm->tm_year + 1900;
    c.month = tm->tm_mon + 1;
    c.day = tm->tm_mday;
    c.hour = tm->tm_hour;
    c.minute = tm->tm_min;
    c.second = tm->tm_sec;
    return c;
  }
  std::int64_t utc(const civil_time& c) const override {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // A negative value lets mktime find out whether daylight saving time held on that date; 0
    // would claim that it did not.
    tm.tm_isdst = -1;
    const std::lock_guard<std::mutex> hold(lock_);
    const std::time_t t = std::mktime(&tm);
    // mktime reports failure as -1; the fields are then read as UTC, matching what local does when
    // localtime fails.
    if (t == static_cast<std::time_t>(-1)) return fixed_zone(0).utc(c);
    return static_cast<std::int64_t>(t);
  }

 private:
  mutable std::mutex lock_;
};

std::string one_line(const std::string& text) { return conv::visible_lines(text, " ", true); }

// Only what went out has a fate to show.
std::string delivery_mark(const hist::line& l) {
  if (l.dir != hist::direction::sent) return std::string();
  switch (l.state) {
    case hist::delivery::delivered: return " \xE2\x9C\x93";  // the view's " ✓"
    case hist::delivery::partly:
      return " \xE2\x9C\x93 (" + core::text_of(core::TEXT_FIND_PARTLY) + ")";
    case hist::delivery::failed:
      return " \xE2\x9C\x97 (" + core::text_of(core::TEXT_FIND_FAILED) + ")";
    default: return std::string();
  }
}

std::string sealed_mark(const hist::line& l) {
  return l.sealed ? core::text_of(core::TEXT_MARK_SEALED) : std::string();
}

}  // namespace

std::string find_title() { return core::text_of(core::TEXT_FIND_TITLE); }

std::string find_field_label(int field) {
  switch (field) {
    case FIND_TEXT: return core::text_of(core::TEXT_FIND_TEXT);
    case FIND_SENDER: return core::text_of(core::TEXT_FIND_SENDER);
    case FIND_FROM: return core::text_of(core::TEXT_FIND_FROM);
    case FIND_TO: return core::text_of(core::TEXT_FIND_TO);
    default: return std::string();
  }
}

std::string find_button_label() { return core::text_of(core::TEXT_FIND_FIND); }
std::string find_close_label() { return core::text_of(core::TEXT_FIND_CLOSE); }
std::string find_results_name() { return core::text_of(core::TEXT_FIND_RESULTS); }
std::string find_around_name() { return core::text_of(core::TEXT_FIND_AROUND); }
std::string find_off_text() { return core::text_of(core::TEXT_FIND_OFF); }
std::string find_count_text(std::size_t n) { return core::text(core::TEXT_FIND_COUNT, n); }

std::string search_column_title(int column) {
  switch (column) {
    case COL_TIME: return core::text_of(core::TEXT_FIND_COL_TIME);
    case COL_SENDER: return core::text_of(core::TEXT_FIND_COL_SENDER);
    case COL_TO: return core::text_of(core::TEXT_FIND_COL_TO);
    case COL_TEXT: return core::text_of(core::TEXT_FIND_COL_TEXT);
    default: return std::string();
  }
}

// Widths in characters. The time column leaves two more than the 19 of a local_stamp, and an
// unknown column gets the width of the text column.
int search_column_chars(int column) {
  switch (column) {
    case COL_TIME: return 21;
    case COL_SENDER: return 17;
    case COL_TO: return 17;
    default: return 45;
  }
}

const time_zone& system_zone() {
  static const system_time_zone zone;
  return zone;
}

civil_time fixed_zone::local(std::int64_t utc) const { return civil_from_seconds(utc + offset_); }

// The inverse of local, with the offset in seconds, positive to the east: at 10800, 1970-01-01
// 03:00:00 gives 10800 - 10800 = 0.
std::int64_t fixed_zone::utc(const civil_time& t) const {
  return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
         t.second - offset_;
}

bool parse_date(const std::string& text, civil_time& date) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  const std::string t = text.substr(b, e - b);
  // Takes exactly YYYY-MM-DD: "2024-2-9" is refused for its length. With the digits checked as
  // well, stoi below cannot throw or meet a sign.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  const int y = std::stoi(t.substr(0, 4)), m = std::stoi(t.substr(5, 2)),
            d = std::stoi(t.substr(8, 2));
  // Before 1970 nothing was kept; the stored times are seconds since then.
  if (y < 1970 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return false;
  date = civil_time{y, m, d, 0, 0, 0};
  return true;
}

query_result make_query(const search_fields& f, const time_zone& zone) {
  query_result r;
  r.q.text = f.text;
  r.q.sender = f.sender;
  // A field of blanks and tabs counts as not filled in. These are the characters parse_date trims,
  // so such a field leaves its bound open instead of being a bad date.
  const auto blank = [](const std::string& s) {
    return s.find_first_not_of(" \t") == std::string::npos;
  };
  civil_time from{}, to{};
  const bool has_from = !blank(f.from), has_to = !blank(f.to);
  if (has_from && !parse_date(f.from, from)) {
    r.error = core::text(core::TEXT_FIND_BAD_DATE, one_line(f.from));
    r.field = FIND_FROM;
    return r;
  }
  if (has_to && !parse_date(f.to, to)) {
    r.error = core::text(core::TEXT_FIND_BAD_DATE, one_line(f.to));
    r.field = FIND_TO;
    return r;
  }
  // Compares whole days, so the same day in both fields is allowed and searches that one day.
  if (has_from && has_to &&
      days_from_civil(to.year, to.month, to.day) <
          days_from_civil(from.year, from.month, from.day)) {
    r.error = core::text_of(core::TEXT_FIND_BAD_RANGE);
    r.field = FIND_TO;
    return r;
  }
  // 0 leaves a bound open: a day starting at the epoch in a zone east of it
  // still begins after 0.
  if (has_from) {
    // For 1970-01-01 three hours east of UTC this is -10800; the bound becomes 1, because 0 would
    // mean no bound.
    const std::int64_t s = zone.utc(from);
    r.q.from = s > 0 ? s : 1;
  }
  if (has_to) {
    // The whole day: up to the last second before the next one begins.
    const civil_time next =
        civil_from_seconds(days_from_civil(to.year, to.month, to.day + 1) * 86400);
    // The next midnight is converted by the zone, not found by adding 86400 seconds, so a day of
    // 23 or 25 hours at a clock change is covered exactly. In UTC, 2024-02-29 ends one second
    // before 2024-03-01 00:00:00.
    r.q.to = zone.utc(next) - 1;
    if (r.q.to <= 0) r.q.to = 1;
  }
  r.ok = true;
  return r;
}

// The first ten characters have the form parse_date takes, so a date read from a result can be
// typed into a date field.
std::string local_stamp(std::int64_t utc, const time_zone& zone) {
  const civil_time t = zone.local(utc);
  char s[40];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return s;
}

search_row row_of(const hist::line& l, const time_zone& zone) {
  search_row r;
  r.id = l.id;
  r.time = local_stamp(l.time, zone);
  // A system line leaves sender and recipients empty. For other lines, no recipients means the
  // line went to all, and the column says so.
  if (l.dir != hist::direction::system) {
    r.sender = sealed_mark(l) + one_line(l.sender);
    r.to = l.recipients.empty() ? core::text_of(core::TEXT_FIND_TO_ALL) : one_line(l.recipients);
  }
  r.text = one_line(l.text) + delivery_mark(l);
  return r;
}

std::vector<search_row> rows_of(const std::vector<hist::line>& lines, const time_zone& zone) {
  std::vector<search_row> rows;
  rows.reserve(lines.size());
  for (const hist::line& l : lines) rows.push_back(row_of(l, zone));
  return rows;
}

// Builds lines such as "2024-05-01 09:30:00 (A)(B): text". A line to all has no second pair of
// brackets, where row_of writes a word for it. When no line has the id CHOSEN, none is marked.
std::vector<around_line> around_lines(const std::vector<hist::line>& lines, std::int64_t chosen,
                                      const time_zone& zone) {
  std::vector<around_line> out;
  out.reserve(lines.size());
  for (const hist::line& l : lines) {
    around_line a;
    a.chosen = l.id == chosen;
    a.text = local_stamp(l.time, zone) + " ";
    if (l.dir != hist::direction::system) {
      a.text += sealed_mark(l) + "(" + one_line(l.sender) + ")";
      if (!l.recipients.empty()) a.text += "(" + one_line(l.recipients) + ")";
      a.text += ": ";
    }
    a.text += one_line(l.text) + delivery_mark(l);
    out.push_back(std::move(a));
  }
  return out;
}

std::string around_text(const std::vector<around_line>& lines, const char* eol,
                        const std::string& mark) {
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes (binary 10xxxxxx). An arrow
  // of three bytes and a blank make 2, so the other lines get two blanks and stay aligned in a
  // fixed-width font.
  std::size_t chars = 0;
  for (char c : mark)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  const std::string pad(chars, ' ');
  std::string all;
  // The last line gets its EOL too; an empty list gives an empty text.
  for (const around_line& l : lines) all += (l.chosen ? mark : pad) + l.text + eol;
  return all;
}

}  // namespace desk
