// The history search window of both desktop programs without a window: its
// labels, the fields turned into a query, the result rows and the lines
// around the chosen result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/history.h"

namespace desk {

// The window's controls in their order. Labels have '~' before the mnemonic.
enum search_field : int { FIND_TEXT, FIND_SENDER, FIND_FROM, FIND_TO, FIND_FIELD_COUNT };
std::string find_title();
std::string find_field_label(int field);
std::string find_button_label();
std::string find_close_label();
// The results list's and the surroundings pane's accessible names.
std::string find_results_name();
std::string find_around_name();
// Shown in place of the results while there is no history to search.
std::string find_off_text();
// "Lines found: N".
std::string find_count_text(std::size_t n);

// The results' columns: local time, sender, recipients, text.
enum search_column : int { COL_TIME, COL_SENDER, COL_TO, COL_TEXT, SEARCH_COLUMN_COUNT };
std::string search_column_title(int column);
// First widths in average characters.
int search_column_chars(int column);
constexpr int search_columns = 100;  // the window's first size
constexpr int search_rows = 30;
// Lines shown before and after the chosen result.
constexpr int around_before = 5;
constexpr int around_after = 5;

// A civil date and time of day.
struct civil_time {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Local time and the stored UTC seconds both ways. The desktops use the
// system's zone; the tests a fixed one.
class time_zone {
 public:
  virtual ~time_zone() = default;
  virtual civil_time local(std::int64_t utc) const = 0;
  // The UTC seconds of local time T (the earlier one where a change of
  // the clock makes it twice).
  virtual std::int64_t utc(const civil_time& t) const = 0;
};
const time_zone& system_zone();
// A zone OFFSET seconds east of UTC, all year.
class fixed_zone : public time_zone {
 public:
  explicit fixed_zone(std::int64_t offset) : offset_(offset) {}
  civil_time local(std::int64_t utc) const override;
  std::int64_t utc(const civil_time& t) const override;

 private:
  std::int64_t offset_;
};

// "YYYY-MM-DD" (blanks around it allowed) into DATE; false for anything
// else, a day the month has not included.
bool parse_date(const std::string& text, civil_time& date);

// The fields as typed (UTF-8).
struct search_fields {
  std::string text, sender, from, to;
};

struct query_result {
  bool ok = false;
  hist::query q;
  std::string error;  // why not, for the window to show
  int field = -1;     // the field at fault, for the focus
};
// From and To are whole local days, To included; either may stay empty.
query_result make_query(const search_fields& f, const time_zone& zone);

// One result as the list shows it.
struct search_row {
  std::int64_t id = 0;
  std::string time, sender, to, text;
};
// "YYYY-MM-DD HH:MM:SS", local.
std::string local_stamp(std::int64_t utc, const time_zone& zone);
// Sender with the sealed mark before it as the view has it; recipients or
// "all"; the text on one line, its controls visible, the delivery mark
// after it.
search_row row_of(const hist::line& l, const time_zone& zone);
std::vector<search_row> rows_of(const std::vector<hist::line>& lines, const time_zone& zone);

// The lines around a result as the view would show them, each with its
// date and time; the result itself is marked.
struct around_line {
  std::string text;
  bool chosen = false;
};
std::vector<around_line> around_lines(const std::vector<hist::line>& lines, std::int64_t chosen,
                                      const time_zone& zone);
// All of them in one text, lines ended by EOL, the chosen one with MARK
// before it and the others with as many blanks as MARK has characters.
std::string around_text(const std::vector<around_line>& lines, const char* eol,
                        const std::string& mark);
// What goes before the chosen line.
constexpr const char* AROUND_MARK = "\xE2\x96\xB6 ";  // "▶ "

}  // namespace desk
