// The peer list: two separators and one entry per peer heard from, kept index
// for index with the user list of the window.
#pragma once

#include <memory>
#include <string>

#include "core/global_var.h"

namespace core {

// Drops every peer and puts back "--- Online ---" and "--- Offline ---".
void rebuild_peer_list(global_var& g);

// WM_USERID: IDENTITY is the text after "SendUserId" and its line break,
// SOURCE "%s\n%hu" (dotted address, port in network order as a number).
void handle_identity(global_var& g, std::unique_ptr<std::string> identity,
                     std::unique_ptr<std::string> source);

// Removes the peer at POS with a "has disconnected" line.
void remove_aged_peer(global_var& g, int pos);

// Number of peers plus one, as the tray tooltip counts them.
int tray_user_count(const global_var& g);

}  // namespace core
