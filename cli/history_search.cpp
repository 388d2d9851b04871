/*
 * Turns the options into a query, runs it on the history database and prints the matches in a
 * single write. The settings must be loaded before history_search is called, because the database
 * path is worked out from them. Dates are checked first, then that the file exists, and only then
 * is it opened. Reasons for failure go to standard error, so standard output carries nothing but
 * found lines.
 */
#include "cli/history_search.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "cli/console_desktop.h"
#include "core/texts.h"
#include "core/translate.h"
#include "history/history.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace cli {

namespace {

void out(const std::string& text) { plat::console_write(plat::console_stream::out, text); }
void err(const std::string& text) { plat::console_write(plat::console_stream::err, text); }

bool exists(const std::string& path) {
  // The error code is not looked at: whatever is not a plain file, a folder too, counts as absent.
  int e = 0;
  return plat::path_kind(path, nullptr, e) == plat::entry_kind::file;
}

}  // namespace

bool parse_day(const std::string& date, bool end, std::int64_t& seconds) {
  int y = 0, m = 0, d = 0;
  char tail = 0;
  // The %c must find nothing: "2026-03-5x" has the right length and dashes but yields four fields,
  // not three.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-' ||
      std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3)
    return false;
  if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = end ? 23 : 0;
  t.tm_min = end ? 59 : 0;
  t.tm_sec = end ? 59 : 0;
  // Lets mktime decide whether daylight saving holds on that day; a fixed 0 would put summer times
  // an hour off.
  t.tm_isdst = -1;
  // mktime normalises t in place: 2026-02-31 leaves tm_mon 2 and tm_mday 3, which the next test
  // catches.
  std::time_t s = std::mktime(&t);
  // 31 February comes back as a day of March.
  if (s == static_cast<std::time_t>(-1) || t.tm_mday != d || t.tm_mon != m - 1) return false;
  seconds = static_cast<std::int64_t>(s);
  return true;
}

std::string history_line(const hist::line& l) {
  // These zeros stay when localtime cannot convert the time.
  char stamp[32] = "0000-00-00 00:00:00";
  std::time_t t = static_cast<std::time_t>(l.time);
  if (const std::tm* lt = std::localtime(&t))
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", lt);
  std::string line = stamp;
  line += ' ';
  if (l.sealed) line += core::text_of(core::TEXT_MARK_SEALED);
  line += "(" + l.sender + ")";
  if (!l.recipients.empty()) line += "(" + l.recipients + ")";
  line += ": " + l.text;
  return terminal_text(line) + "\n";
}

int history_search(app::program& prog, const history_options& o) {
  hist::query q;
  q.text = o.text;
  q.sender = o.sender;
  q.limit = o.limit;
  // An empty date leaves the query's own bound alone. The same day given for both covers 00:00:00
  // to 23:59:59.
  if ((!o.from.empty() && !parse_day(o.from, false, q.from)) ||
      (!o.to.empty() && !parse_day(o.to, true, q.to))) {
    err(std::string(core::tr("Error: a date is written YYYY-MM-DD, as 2026-03-05")) + "\n");
    return 2;
  }
  const std::string path = app::program::history_path(prog.file().path(prog.settings()));
  // Looking makes nothing: no database is made where there is none.
  if (!exists(path)) {
    err(terminal_text(core::text(core::TEXT_HISTORY_OPEN, path,
                                 core::tr("there is none ([History] Keep makes one)"))) +
        "\n");
    return 2;
  }
  // Only read: a damaged file is left for the program to keep aside, and
  // the whole file is not checked first (a second and more for a million
  // lines).
  hist::opened db = hist::open_store(path, false);
  if (!db.db) {
    err(terminal_text(core::text(core::TEXT_HISTORY_OPEN, path, db.error)) + "\n");
    return 2;
  }
  std::vector<hist::line> found = db.db->search(q);
  if (found.empty()) {
    err(core::text_of(core::TEXT_HISTORY_NONE) + "\n");
    return 1;
  }
  std::string text;
  // The result comes newest first, so it is walked from its end.
  for (auto it = found.rbegin(); it != found.rend(); ++it) text += history_line(*it);
  out(text);
  return 0;
}

}  // namespace cli
