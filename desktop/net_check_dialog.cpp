/*
 * Supplies the wording of the network check dialog: fixed labels, a caption fetched at each call,
 * and the report joined into one string.
 */
#include "desktop/net_check_dialog.h"

#include "core/texts.h"
#include "core/translate.h"

namespace desk {

const char* const NET_CHECK_AGAIN_LABEL = core::tr_mark("Check ~again");
const char* const NET_CHECK_CLOSE_LABEL = core::tr_mark("~Close");
const char* const NET_CHECK_REPORT_NAME = core::tr_mark("Report");

std::string net_check_title() { return core::text_of(core::TEXT_CHECK_TITLE); }

// An empty report gives an empty text; EOL must not be null.
std::string net_check_text(const std::vector<std::string>& lines, const char* eol) {
  std::string all;
  for (const std::string& l : lines) all += l + eol;
  return all;
}

}  // namespace desk
