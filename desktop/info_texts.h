// The texts of the user information dialog and of the peer listing, as both
// desktop programs show them.
#pragma once

#include <string>
#include <vector>

#include "core/global_var.h"
#include "crypto/keyring.h"

namespace desk {

// The user information dialog's snapshot: a copy of every peer (not the
// separators) in list order, texts in display form; positions are those of
// the drop-down list.
std::vector<core::user_entry> user_info_snapshot(const core::ptr_array<core::user_entry>& peers);
// The drop-down lines, and the item selected at opening (-1: no peers). An
// entry whose key changed is told from the peer's earlier one by
// "%s (key changed)".
std::vector<std::string> user_info_names(const std::vector<core::user_entry>& snapshot);
int user_info_first(const std::vector<core::user_entry>& snapshot);

struct user_info_field {
  int id;
  std::string label;
  int limit;  // what the field would take from typing; shown texts are not cut
};
// IDC_INFO_NAMES "User name" (the list), then IDC_INFO_STATUS .. IDC_INFO_CLIENT:
// "Status", "IP address", "OS", "Info", "Client".
const std::vector<user_info_field>& user_info_fields();
// The texts of IDC_INFO_STATUS .. IDC_INFO_CLIENT for the snapshot entry
// INDEX; all empty for -1 or a position outside the snapshot. A status
// outside 0..2 shows no name.
std::vector<std::string> user_info_texts(const std::vector<core::user_entry>& snapshot, int index);

// IDC_INFO_KEY "Key" and IDC_INFO_ACCEPT_KEY, below the fields.
extern const char* const USER_INFO_KEY_LABEL;
extern const char* const USER_INFO_ACCEPT_LABEL;  // '~' before the mnemonic
// IDC_INFO_KEY's lines, joined by EOL, at most three: the safety number of
// OWN_KEY (global_var::ownKey) and the entry's key, that "None: lines
// travel in clear" for a peer without a key, that encryption is off on this
// side when OWN_KEY is empty; an entry whose key changed says so first.
// Empty for -1 or a position outside the snapshot.
std::string user_info_key_text(const std::vector<core::user_entry>& snapshot, int index,
                               const std::string& own_key, const char* eol);
// Whether IDC_INFO_ACCEPT_KEY is enabled: the entry's key changed.
bool user_info_can_accept(const std::vector<core::user_entry>& snapshot, int index);
// After program::accept_key took the entry's key: the snapshot shows it
// trusted.
void user_info_key_accepted(std::vector<core::user_entry>& snapshot, int index);

// The peer listing: one line per peer in list order, numbered from 1
// without the separators, "4. alice (192.168.1.7) Away. Windows 9x (lunch)",
// display form, at most 1021 stored bytes (the line buffer less the line end).
std::vector<std::string> peer_listing_lines(const core::ptr_array<core::user_entry>& peers);
// What the keyring refused since the start, as a line for the listing
// ("Sealed datagrams dropped: 2 replayed, 1 altered, 0 for unknown keys"
// and EOL); empty while it has refused nothing.
std::string dropped_text(const crypto::keyring::counters& c, const char* eol = "\r\n");

// The whole text of the listing's edit: every line followed by EOL.
std::string peer_listing_text(const core::ptr_array<core::user_entry>& peers,
                              const char* eol = "\r\n");

}  // namespace desk
