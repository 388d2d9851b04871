#include "desktop/info_texts.h"

#include "conversation/safe_text.h"
#include "core/ids.h"
#include "core/texts.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace desk {

namespace {

// The listing's line buffer: the text, "\r\n" and the closing zero.
constexpr std::size_t LISTING_LINE_BYTES = 1024;
constexpr std::size_t LISTING_LINE_TEXT = LISTING_LINE_BYTES - 3;

}  // namespace

std::vector<core::user_entry> user_info_snapshot(const core::ptr_array<core::user_entry>& peers) {
  std::vector<core::user_entry> out;
  for (int i = 0; i < peers.count(); ++i) {
    if (peers[i]->separator) continue;
    core::user_entry e = *peers[i];
    for (std::string* t : {&e.name, &e.os, &e.info, &e.client})
      *t = plat::oem_to_display(conv::visible_controls(*t, false));
    // Printable already, as the identity came.
    if (!e.name8.empty()) e.name = e.name8;
    if (!e.info8.empty()) e.info = e.info8;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> user_info_names(const std::vector<core::user_entry>& snapshot) {
  std::vector<std::string> names;
  for (const core::user_entry& e : snapshot) names.push_back(e.name);
  return names;
}

int user_info_first(const std::vector<core::user_entry>& snapshot) {
  return snapshot.empty() ? -1 : 0;
}

const std::vector<user_info_field>& user_info_fields() {
  static const std::vector<user_info_field> fields = {
      {IDC_INFO_NAMES, "User name", 0},     {IDC_INFO_STATUS, "Status", 32},
      {IDC_INFO_ADDRESS, "IP address", 32}, {IDC_INFO_OS, "OS", 512},
      {IDC_INFO_INFO, "Info", 80},          {IDC_INFO_CLIENT, "Client", 0},
  };
  return fields;
}

std::vector<std::string> user_info_texts(const std::vector<core::user_entry>& snapshot, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= snapshot.size())
    return std::vector<std::string>(5);
  const core::user_entry& e = snapshot[static_cast<std::size_t>(index)];
  return {core::status_name(e.status), e.address, e.os, e.info, e.client};
}

std::vector<std::string> peer_listing_lines(const core::ptr_array<core::user_entry>& peers) {
  std::vector<std::string> out;
  int number = 0;
  for (int i = 0; i < peers.count(); ++i) {
    const core::user_entry& e = *peers[i];
    if (e.separator) continue;
    const std::string head = std::to_string(++number) + ". ";
    std::string line = head + e.name + " (" + e.address + ") " + core::status_name(e.status) +
                       ". " + e.os + " (" + e.info + ")";
    // The text is cut, never its line end.
    if (line.size() > LISTING_LINE_TEXT) line.resize(LISTING_LINE_TEXT);
    if (e.name8.empty() && e.info8.empty()) {
      out.push_back(plat::oem_to_display(conv::visible_controls(line, false)));
      continue;
    }
    const auto shown = [](const std::string& oem) {
      return plat::oem_to_display(conv::visible_controls(oem, false));
    };
    line = head + e.shown_name() + " (" + e.address + ") " + core::status_name(e.status) + ". " +
           shown(e.os) + " (" + (e.info8.empty() ? shown(e.info) : e.info8) + ")";
    out.push_back(core::utf8_head(line, LISTING_LINE_TEXT));
  }
  return out;
}

std::string peer_listing_text(const core::ptr_array<core::user_entry>& peers, const char* eol) {
  std::string text;
  for (const std::string& line : peer_listing_lines(peers)) text += line + eol;
  return text;
}

}  // namespace desk
