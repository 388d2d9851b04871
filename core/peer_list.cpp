/*
 * Turns identities heard from the network into entries of g.peers and shows them in the window's
 * user list, where an entry has the same index as in the array. Two separators divide the list,
 * and g.offlineIndex is the position of the second, so it moves with each online peer that comes
 * or goes. rebuild_peer_list must run before the first identity, because the insert positions
 * count on both separators.
 */
#include "core/peer_list.h"

#include <cstdio>
#include <cstdlib>

#include "conversation/message_view.h"
#include "core/desktop.h"
#include "core/ids.h"
#include "core/texts.h"
#include "net/datagram.h"
#include "platform/platform.h"

namespace core {

namespace {

std::unique_ptr<user_entry> make_separator(int text_number) {
  auto e = std::make_unique<user_entry>();
  e->name = text_of(text_number);
  e->status = -1;
  e->separator = true;
  return e;
}

// Online peers go directly under "--- Online ---", all others directly
// under "--- Offline ---"; the newest first. False when there was no room.
bool insert_peer(global_var& g, std::unique_ptr<user_entry> e) {
  bool online = e->status == STATUS_ONLINE;
  // With two online peers offlineIndex is 3: an online newcomer goes in at 1 and pushes the
  // separator to 4, any other goes in at 4.
  int pos = online ? 1 : g.offlineIndex + 1;
  std::string shown = plat::oem_to_display(e->name);
  if (g.peers.insert(pos, std::move(e)) == g.peers.failed) return false;
  if (online) ++g.offlineIndex;
  ui().list_insert(pos, shown);
  return true;
}

void remove_peer(global_var& g, int pos) {
  // The status is read before the removal destroys the entry.
  if (g.peers[pos]->status == STATUS_ONLINE) --g.offlineIndex;
  g.peers.remove(pos);
  ui().list_delete(pos);
}

bool both_away(short a, short b) {
  return (a == STATUS_AWAY || a == STATUS_DND) && (b == STATUS_AWAY || b == STATUS_DND);
}

}  // namespace

void rebuild_peer_list(global_var& g) {
  g.peers.clear();
  ui().list_clear();
  for (int n : {80, 81}) {
    auto sep = make_separator(n);
    std::string name = sep->name;
    int pos = g.peers.add(std::move(sep));
    ui().list_insert(pos, name);
  }
  g.offlineIndex = 1;
}

void handle_identity(global_var& g, std::unique_ptr<std::string> identity,
                     std::unique_ptr<std::string> source) {
  if (!identity || !source) return;
  net::identity id;
  if (!net::split_identity(*identity, id)) return;

  auto e = std::make_unique<user_entry>();
  e->name = std::move(id.name);
  e->os = std::move(id.os);
  e->status = id.status;
  e->info = std::move(id.info);
  e->client = std::move(id.client);
  std::size_t lf = source->find('\n');
  e->address = source->substr(0, lf);
  if (lf != std::string::npos)
    e->port = static_cast<std::uint16_t>(std::strtoul(source->c_str() + lf + 1, nullptr, 10));
  e->lastRound = g.discoveryRound;

  for (int i = 0; i < g.peers.count(); ++i) {
    user_entry* old = g.peers[i];
    if (old->separator || old->name != e->name || old->address != e->address) continue;
    // STATUS_AWAY and STATUS_DND share the offline group, so a change between them is overwritten
    // in place; crossing between the groups needs the move below.
    if (old->status == e->status || both_away(old->status, e->status)) {
      e->lastRound = g.discoveryRound + 1;
      *old = std::move(*e);
      return;
    }
    // Removal comes first because it corrects offlineIndex, from which the insert takes its
    // position.
    remove_peer(g, i);
    insert_peer(g, std::move(e));
    return;
  }

  // Copied because the insert takes the entry away.
  std::string name = e->name;
  std::string joined = text_of(82);
  std::string line(joined.size() + e->address.size() + 1, '\0');
  line.resize(static_cast<std::size_t>(
      std::snprintf(&line[0], line.size(), joined.c_str(), e->address.c_str())));
  if (!insert_peer(g, std::move(e))) return;
  conv::add_message_line(g, &name, line, std::string());
  if (g.EnableMonitor) ui().refresh_tray_tip();
}

void remove_aged_peer(global_var& g, int pos) {
  user_entry* e = g.peers[pos];
  if (!e || e->separator) return;
  std::string name = e->name;
  conv::add_message_line(g, &name, text_of(83), std::string());
  remove_peer(g, pos);
  if (g.EnableMonitor) ui().refresh_tray_tip();
}

// Three peers and two separators make 5, which gives 4.
int tray_user_count(const global_var& g) { return g.peers.count() - 1; }

}  // namespace core
