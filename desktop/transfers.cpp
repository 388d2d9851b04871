/*
 * Turns transfer and file offer records into the strings, widths, percentages and button states a
 * window displays, and passes the user's file actions on to the program unchanged. Apart from
 * those forwarding methods, the functions work only from their arguments and keep no state between
 * calls, so a view can call them again whenever its rows change. Row and offer texts are built
 * from the size, speed and time formatters, which return an empty string for a speed or time that
 * is not worth showing. Selections are row positions while actions take transfer ids, and a lookup
 * by id leads back to the position.
 */
#include "desktop/transfers.h"

#include <cmath>

#include "app/program.h"
#include "core/texts.h"
#include "core/translate.h"

namespace desk {

int program_actions::offer_files(const std::vector<std::string>& paths,
                                 const std::vector<int>& selection) {
  return prog_.offer_files(paths, selection);
}
bool program_actions::accept_offer(std::uint32_t id, const std::string& folder) {
  return prog_.accept_offer(id, folder);
}
void program_actions::decline_offer(std::uint32_t id) { prog_.decline_offer(id); }
void program_actions::cancel_transfer(std::uint32_t id) { prog_.cancel_transfer(id); }
void program_actions::resume_transfer(std::uint32_t id) { prog_.resume_transfer(id); }
void program_actions::clear_finished_transfers() { prog_.clear_finished_transfers(); }

const char* const TRANSFERS_CLOSE_LABEL = core::tr_mark("~Close");
const char* const OFFER_BROWSE_LABEL = core::tr_mark("~Browse...");
const char* const TRANSFER_LIST_NAME = core::tr_mark("Transfers");
const char* const OFFER_FILES_NAME = core::tr_mark("Offered files");

std::string size_text(std::uint64_t bytes) {
  using core::tr;
  // Whole units and tenths; the form is the language's ("1,5 МБ").
  static const char* const units[] = {core::tr_mark("%s.%s KB"), core::tr_mark("%s.%s MB"),
                                      core::tr_mark("%s.%s GB"), core::tr_mark("%s.%s TB"),
                                      core::tr_mark("%s.%s PB"), core::tr_mark("%s.%s EB")};
  if (bytes < 1024) return core::fill_text(tr("%s B"), std::to_string(bytes));
  // Integer steps: a double would lose the low bytes of large sizes, and
  // the rounding must not show "1024.0 KB" where "1.0 MB" is meant.
  std::size_t u = 0;
  // The divisor that belongs to units[u]; the two must advance together. The bound on u stops it
  // at 1024^6, which is 2^60, because one more step would overflow 64 bits.
  std::uint64_t unit = 1024;
  while (u + 1 < sizeof units / sizeof *units && bytes / unit >= 1024) {
    unit *= 1024;
    ++u;
  }
  std::uint64_t whole = bytes / unit;
  // Adding half a unit rounds to the nearest tenth. The remainder is below 2^60, so ten times it
  // still fits in 64 bits.
  std::uint64_t tenths = ((bytes % unit) * 10 + unit / 2) / unit;
  // Rounding can carry: 1048575 bytes give 1023 whole and 10 tenths, which becomes 1024 and 0 here
  // and then 1.0 of the next unit below.
  if (tenths == 10) {
    ++whole;
    tenths = 0;
  }
  if (whole == 1024 && u + 1 < sizeof units / sizeof *units) {
    whole = 1;
    ++u;
  }
  return core::fill_text(tr(units[u]), std::to_string(whole), std::to_string(tenths));
}

std::string speed_text(double bytes_per_second) {
  // The comparison is negated so that NaN fails it too. Below 0.5 the rounded speed would read as
  // 0 B/s.
  if (!(bytes_per_second >= 0.5) || !std::isfinite(bytes_per_second)) return {};
  return core::fill_text(core::tr("%s/s"),
                         size_text(static_cast<std::uint64_t>(bytes_per_second + 0.5)));
}

std::string time_left_text(long long seconds) {
  if (seconds < 0) return {};
  using core::tr;
  if (seconds < 60) return core::fill_text(tr("%s s"), std::to_string(seconds));
  // Minutes rounded up: "1 min" never hides a minute and a half.
  const long long minutes = (seconds + 59) / 60;
  if (minutes < 60) return core::fill_text(tr("%s min"), std::to_string(minutes));
  const long long hours = minutes / 60, rest = minutes % 60;
  // Rest is dropped for full hours and from 100 hours up. For example 3541 s round up to 60
  // minutes and show "1 h", while 3601 s show "1 h 1 min".
  if (rest == 0 || hours >= 100) return core::fill_text(tr("%s h"), std::to_string(hours));
  return core::fill_text(tr("%s h %s min"), std::to_string(hours), std::to_string(rest));
}

std::string column_title(int column) {
  switch (column) {
    case COL_PEER: return core::text_of(core::TEXT_XFER_PEER);
    case COL_NAME: return core::text_of(core::TEXT_XFER_NAME);
    case COL_FILES: return core::text_of(core::TEXT_XFER_FILES);
    case COL_PROGRESS: return core::text_of(core::TEXT_XFER_PROGRESS);
    case COL_SPEED: return core::text_of(core::TEXT_XFER_SPEED);
    case COL_LEFT: return core::text_of(core::TEXT_XFER_LEFT);
    case COL_STATE: return core::text_of(core::TEXT_XFER_STATE);
    default: return {};
  }
}

int column_chars(int column) {
  switch (column) {
    case COL_PEER: return 14;
    case COL_NAME: return 26;
    case COL_FILES: return 11;
    case COL_PROGRESS: return 20;
    case COL_SPEED: return 12;
    case COL_LEFT: return 11;
    case COL_STATE: return 24;
    default: return 0;
  }
}

// The column widths add up to 118, so the result is 126. A new column needs its own case in
// column_chars, or it adds 0 here.
int transfers_columns() {
  int sum = 0;
  for (int c = 0; c < COLUMN_COUNT; ++c) sum += column_chars(c);
  // The list's frame and scroll bar, and the margins.
  return sum + 8;
}

int row_percent(const core::transfer_row& r) {
  // An empty transfer stays at 0 even though done equals total.
  if (r.total == 0 || r.done >= r.total) return r.done >= r.total && r.total > 0 ? 100 : 0;
  // Floating point keeps done * 100 from overflowing for huge sizes. The cast drops the fraction,
  // so 999 of 1000 bytes give 99.
  return static_cast<int>(static_cast<long double>(r.done) * 100 /
                          static_cast<long double>(r.total));
}

std::vector<std::string> row_texts(const core::transfer_row& r) {
  // Every column starts empty, so those skipped below show nothing.
  std::vector<std::string> t(COLUMN_COUNT);
  t[COL_PEER] = core::text(r.outgoing ? core::TEXT_XFER_TO : core::TEXT_XFER_FROM, r.peer.c_str());
  t[COL_NAME] = r.name;
  if (r.files > 0) t[COL_FILES] = std::to_string(r.files_done) + "/" + std::to_string(r.files);
  t[COL_PROGRESS] = size_text(r.done) + " / " + size_text(r.total);
  // Speed and time left only while bytes move.
  if (r.done < r.total && r.bytes_per_second > 0) {
    t[COL_SPEED] = speed_text(r.bytes_per_second);
    t[COL_LEFT] = time_left_text(r.seconds_left);
  }
  t[COL_STATE] = r.state;
  return t;
}

int row_of(const std::vector<core::transfer_row>& rows, std::uint32_t id) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].id == id) return static_cast<int>(i);
  return -1;
}

bool finished(const core::transfer_row& r) { return !r.can_cancel && !r.can_resume; }

transfer_buttons buttons_for(const std::vector<core::transfer_row>& rows, int selected) {
  transfer_buttons b;
  // Looks at all rows before the selection is checked, since clearing does not depend on a
  // selected row.
  for (const core::transfer_row& r : rows)
    if (finished(r)) b.clear = true;
  // Covers -1 as well as a position past the end of a list that has shrunk.
  if (selected < 0 || static_cast<std::size_t>(selected) >= rows.size()) return b;
  const core::transfer_row& r = rows[static_cast<std::size_t>(selected)];
  b.cancel = r.can_cancel;
  b.resume = r.can_resume;
  b.open = !r.outgoing && !r.folder.empty();
  return b;
}

std::string offer_heading(const core::file_offer& o) {
  const std::string what =
      o.files.size() == 1 ? o.files[0].name : core::text(core::TEXT_OFFER_COUNT, o.files.size());
  const std::string size = size_text(o.total);
  return core::text(core::TEXT_OFFER_HEADING, o.sender.c_str(), o.address.c_str(), what.c_str(),
                    size.c_str());
}

std::vector<std::string> offer_lines(const core::file_offer& o) {
  std::vector<std::string> out;
  out.reserve(o.files.size());
  for (const core::file_offer::file& f : o.files)
    out.push_back(f.name + " (" + size_text(f.size) + ")");
  return out;
}

std::string offer_key_line(const core::file_offer& o) { return o.key_state; }

std::string offer_folder(const core::file_offer& o, const std::string& default_folder) {
  return o.folder.empty() ? default_folder : o.folder;
}

std::vector<int> drop_selection(const core::ptr_array<core::user_entry>& peers, int row,
                                const std::vector<int>& selected) {
  // The range check comes before the access, and a row outside the list becomes null.
  const core::user_entry* e = row >= 0 && row < peers.count() ? peers[row] : nullptr;
  // With rows 1 and 4 selected, a drop on user row 2 returns only 2, and a drop on a separator
  // returns 1 and 4.
  if (e && !e->separator) return {row};
  return selected;
}

}  // namespace desk
