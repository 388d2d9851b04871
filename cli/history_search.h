// mervok-cli --history: the lines of the searchable history that match,
// read from the database beside the settings file; no network.
#pragma once

#include <cstdint>
#include <string>

#include "app/program.h"

namespace cli {

struct history_options {
  std::string text;      // display form; empty: any text
  std::string sender;    // display form; empty: anyone
  std::string from, to;  // YYYY-MM-DD, local days; empty: open
  std::size_t limit = 1000;
};

// The local day DATE (YYYY-MM-DD) as seconds since 1970: its first second,
// or with END its last; false when DATE is no such day.
bool parse_day(const std::string& date, bool end, std::int64_t& seconds);

// The line as the console prints it: local date and time, the mark of a
// sealed line, sender, recipients and text.
std::string history_line(const hist::line& l);

// Prints the lines found, oldest first. 0 when something was found, 1 when
// nothing, 2 on error (after a line saying why).
int history_search(app::program& prog, const history_options& o);

}  // namespace cli
