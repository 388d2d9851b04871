/*
 * Turns peer entries into the strings that the user information dialog and the peer listing show.
 * The dialog's functions work on one snapshot: user_info_snapshot copies the peers and converts
 * their texts, and the others take that copy with a position in it, so later changes to the live
 * list cannot shift what a position means. The listing functions read the live list directly and
 * convert as they go. The one state kept between calls is the field table, rebuilt when the
 * language differs.
 */
#include "desktop/info_texts.h"

#include <algorithm>

#include "conversation/safe_text.h"
#include "core/ids.h"
#include "core/texts.h"
#include "core/translate.h"
#include "core/utf8.h"
#include "crypto/fingerprint.h"
#include "platform/platform.h"

namespace desk {

namespace {

// The listing's line buffer: the text, "\r\n" and the closing zero.
constexpr std::size_t LISTING_LINE_BYTES = 1024;
constexpr std::size_t LISTING_LINE_TEXT = LISTING_LINE_BYTES - 3;

}  // namespace

// A position in the result is not one in PEERS: with alice, a separator and bob, bob is at 1 here
// and at 2 there.
std::vector<core::user_entry> user_info_snapshot(const core::ptr_array<core::user_entry>& peers) {
  std::vector<core::user_entry> out;
  for (int i = 0; i < peers.count(); ++i) {
    if (peers[i]->separator) continue;
    // A copy, because the conversion below writes into the fields and the live entry has to keep
    // its OEM bytes.
    core::user_entry e = *peers[i];
    // This runs before the UTF-8 forms are put in: oem_to_display would take their bytes for OEM
    // characters. The result is in display form and must not be converted again.
    for (std::string* t : {&e.name, &e.os, &e.info, &e.client})
      *t = plat::oem_to_display(conv::visible_controls(*t, false));
    // Printable already, as the identity came.
    if (!e.name8.empty()) e.name = e.name8;
    if (!e.info8.empty()) e.info = e.info8;
    out.push_back(std::move(e));
  }
  return out;
}

// One name for each entry, equal names kept, so that a position in the drop-down is also an index
// into the snapshot.
std::vector<std::string> user_info_names(const std::vector<core::user_entry>& snapshot) {
  std::vector<std::string> names;
  for (const core::user_entry& e : snapshot)
    names.push_back(e.keyTrust == core::KEY_CHANGED
                        ? core::text(core::TEXT_LIST_KEY_CHANGED, e.name.c_str())
                        : e.name);
  return names;
}

int user_info_first(const std::vector<core::user_entry>& snapshot) {
  return snapshot.empty() ? -1 : 0;
}

// The reference is to a shared table. The first call after a change of language replaces its
// contents, so pointers into the labels must not be kept across calls.
const std::vector<user_info_field>& user_info_fields() {
  using core::tr;
  // Made again when the language changes (tests choose one, then another).
  static std::vector<user_info_field> fields;
  // If this began as the current language's name, the first call would return the table still
  // empty.
  static std::string made_for = "?";
  if (made_for != core::language()) {
    fields = {
        {IDC_INFO_NAMES, tr("User name"), 0},     {IDC_INFO_STATUS, tr("Status"), 32},
        {IDC_INFO_ADDRESS, tr("IP address"), 32}, {IDC_INFO_OS, tr("OS"), 512},
        {IDC_INFO_INFO, tr("Info"), 80},          {IDC_INFO_CLIENT, tr("Client"), 0},
    };
    made_for = core::language();
  }
  return fields;
}

// Text i belongs to user_info_fields()[i + 1], since the name list has no text here. A bad index
// gives five empty strings, so a caller can fill the fields without checking the size.
std::vector<std::string> user_info_texts(const std::vector<core::user_entry>& snapshot, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= snapshot.size())
    return std::vector<std::string>(5);
  const core::user_entry& e = snapshot[static_cast<std::size_t>(index)];
  return {core::tr(core::status_name(e.status)), e.address, e.os, e.info, e.client};
}

const char* const USER_INFO_KEY_LABEL = core::tr_mark("Key");
const char* const USER_INFO_ACCEPT_LABEL = core::tr_mark("~Accept new key");

// A changed key takes the first of the three lines and what follows must fit in two. With
// encryption off as well, the three are the warning, "Lines travel in clear" and "Encryption is
// off on this side".
std::string user_info_key_text(const std::vector<core::user_entry>& snapshot, int index,
                               const std::string& own_key, const char* eol) {
  if (index < 0 || static_cast<std::size_t>(index) >= snapshot.size()) return std::string();
  const core::user_entry& e = snapshot[static_cast<std::size_t>(index)];
  const bool changed = e.keyTrust == core::KEY_CHANGED;
  using core::tr;
  std::string text = changed ? std::string(tr("The key changed and is not accepted")) + eol : "";
  if (own_key.empty())
    return text +
           (e.key.empty() ? tr("None: lines travel in clear") : tr("Lines travel in clear")) + eol +
           tr("Encryption is off on this side");
  const std::string number = crypto::safety_number(own_key, e.key);
  // The entry's key is not tested itself on this path: an empty safety number is what selects the
  // text for no key.
  if (number.empty()) return text + tr("None: lines travel in clear");
  // Two lines under the warning, so that all of it shows in three.
  return text + crypto::safety_number_lines(number, changed ? 2 : 3, eol);
}

// The order of the tests matters: the sign before the cast, the size before the subscript.
bool user_info_can_accept(const std::vector<core::user_entry>& snapshot, int index) {
  return index >= 0 && static_cast<std::size_t>(index) < snapshot.size() &&
         snapshot[static_cast<std::size_t>(index)].keyTrust == core::KEY_CHANGED;
}

// Changes the snapshot alone. Afterwards the name loses its "(key changed)" and the key text its
// warning, so both have to be read again for display. A second call does nothing.
void user_info_key_accepted(std::vector<core::user_entry>& snapshot, int index) {
  if (user_info_can_accept(snapshot, index))
    snapshot[static_cast<std::size_t>(index)].keyTrust = core::KEY_TRUSTED;
}

std::vector<std::string> peer_listing_lines(const core::ptr_array<core::user_entry>& peers) {
  std::vector<std::string> out;
  int number = 0;
  for (int i = 0; i < peers.count(); ++i) {
    const core::user_entry& e = *peers[i];
    if (e.separator) continue;
    // The number rises only after the separator test, so separators leave no gap.
    const std::string head = std::to_string(++number) + ". ";
    // The status name is in the display form: the line is made in it, each
    // OEM field converted on its own. The text is cut, never its line end:
    // at the buffer's bytes as OEM text, or at as many characters.
    const auto shown = [](const std::string& oem) {
      return plat::oem_to_display(conv::visible_controls(oem, false));
    };
    const std::string status = core::tr(core::status_name(e.status));
    // With no UTF-8 field the line is measured in OEM bytes and kept as OEM until shown() converts
    // it; the translated status, already in display form, stays apart from it.
    if (e.name8.empty() && e.info8.empty()) {
      std::string line = head + e.name + " (" + e.address + ") ";
      const std::string tail = ". " + e.os + " (" + e.info + ")";
      // Measured as OEM because the display form can take more bytes for the same letters.
      const std::size_t status_bytes = plat::display_to_oem(status).size();
      // No room for the status and at least one byte more: the untranslated name is used, so that
      // the line is a single OEM text to cut. A head of 1015 bytes with a status of 6 comes here;
      // with a status of 5 it goes on, leaving one byte for the tail.
      if (line.size() + status_bytes >= LISTING_LINE_TEXT) {
        line += std::string(core::status_name(e.status)) + tail;
        line.resize(std::min(line.size(), LISTING_LINE_TEXT));
        out.push_back(shown(line));
        continue;
      }
      std::string rest = tail;
      // The subtraction cannot wrap, as the test above left head and status below the limit. A
      // head of 1000, a status of 4 and a tail of 30 leave 17 bytes of the tail.
      if (line.size() + status_bytes + rest.size() > LISTING_LINE_TEXT)
        rest.resize(LISTING_LINE_TEXT - line.size() - status_bytes);
      out.push_back(shown(line) + status + shown(rest));
      continue;
    }
    // One UTF-8 field is enough to come here, so INFO may still need converting, and OS is
    // converted in either case.
    const std::string line = head + e.shown_name() + " (" + e.address + ") " + status + ". " +
                             shown(e.os) + " (" + (e.info8.empty() ? shown(e.info) : e.info8) + ")";
    out.push_back(core::utf8_head(line, LISTING_LINE_TEXT));
  }
  return out;
}

// One counter above zero brings out all three, zeros included. EOL is part of the result, so it
// can be joined to the listing without a test for empty.
std::string dropped_text(const crypto::keyring::counters& c, const char* eol) {
  // Malformed bodies and stale identities are noise of the network, not
  // attempts on the lines: the listing tells what would be.
  if (c.replayed == 0 && c.tampered == 0 && c.unknown_key == 0) return std::string();
  return core::fill_text(core::tr("Sealed datagrams dropped: %s replayed, %s altered, %s for "
                                  "unknown keys"),
                         std::to_string(c.replayed), std::to_string(c.tampered),
                         std::to_string(c.unknown_key)) +
         eol;
}

// EOL comes after the cut, so it is not counted in a line's limit. No peers give an empty text.
std::string peer_listing_text(const core::ptr_array<core::user_entry>& peers, const char* eol) {
  std::string text;
  for (const std::string& line : peer_listing_lines(peers)) text += line + eol;
  return text;
}

}  // namespace desk
