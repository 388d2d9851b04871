// The network check dialog as both desktop programs show it: the report in
// a read-only text that grows with the dialog, "Check again" and "Close".
#pragma once

#include <string>
#include <vector>

namespace desk {

// '~' before the mnemonic.
extern const char* const NET_CHECK_AGAIN_LABEL;
extern const char* const NET_CHECK_CLOSE_LABEL;
// The report's accessible name.
extern const char* const NET_CHECK_REPORT_NAME;

// The dialog's caption.
std::string net_check_title();
// The report's LINES, each followed by EOL.
std::string net_check_text(const std::vector<std::string>& lines, const char* eol);

// The dialog's first size in average characters and lines: wide enough
// for a round trip's line.
constexpr int net_check_columns = 90;
constexpr int net_check_rows = 24;

}  // namespace desk
