// The peer list and identity handling of the running program.
#include "app/program.h"
#include "conversation/safe_text.h"
#include "core/ids.h"
#include "core/texts.h"
#include "net/event.h"
#include "platform/platform.h"

namespace app {

namespace {

std::unique_ptr<core::user_entry> make_separator(int text_number) {
  auto e = std::make_unique<core::user_entry>();
  // The name fields hold OEM bytes, the shown name UTF-8: the translation
  // goes into the latter only.
  e->name = core::english_text_of(text_number);
  e->name8 = core::text_of(text_number);
  e->status = -1;
  e->separator = true;
  return e;
}

// Peers listed at most; README says so.
constexpr int max_peers = 4096;

// The list's text of a peer, in the display form.
std::string listed(const core::user_entry& e) {
  const std::string name = e.name8.empty() ? plat::oem_to_display(conv::listed_name(e.name))
                                           : conv::listed_name(e.name8, true);
  return e.keyTrust == core::KEY_CHANGED ? core::text(core::TEXT_LIST_KEY_CHANGED, name) : name;
}

bool both_away(short a, short b) {
  return (a == core::STATUS_AWAY || a == core::STATUS_DND) &&
         (b == core::STATUS_AWAY || b == core::STATUS_DND);
}

}  // namespace

// Online peers go directly under "--- Online ---", all others directly
// under "--- Offline ---"; the newest first. False when there was no room.
bool program::insert_peer(std::unique_ptr<core::user_entry> e) {
  core::global_var& g = settings_;
  bool online = e->status == core::STATUS_ONLINE;
  int pos = online ? 1 : g.offlineIndex + 1;
  std::string shown = listed(*e);
  if (g.peers.insert(pos, std::move(e)) == g.peers.failed) return false;
  if (online) ++g.offlineIndex;
  round_peers_changed_ = true;
  desk_.list_insert(pos, shown);
  return true;
}

void program::remove_peer(int pos) {
  core::global_var& g = settings_;
  if (g.peers[pos]->status == core::STATUS_ONLINE) --g.offlineIndex;
  g.peers.remove(pos);
  round_peers_changed_ = true;
  desk_.list_delete(pos);
}

void program::rebuild_peer_list() {
  core::global_var& g = settings_;
  g.peers.clear();
  round_peers_changed_ = true;
  desk_.list_clear();
  for (int n : {core::TEXT_ONLINE_SEPARATOR, core::TEXT_OFFLINE_SEPARATOR}) {
    auto sep = make_separator(n);
    std::string name = sep->shown_name();
    int pos = g.peers.add(std::move(sep));
    desk_.list_insert(pos, name);
  }
  g.offlineIndex = 1;
  sync_file_peers();
  // The tip put up before the list existed counted -1 users.
  if (g.EnableMonitor) desk_.set_tray_tip(tray_tip(g));
}

void program::handle_identity(net::event ev) {
  core::global_var& g = settings_;
  auto e = std::make_unique<core::user_entry>();
  e->name = std::move(ev.id.name);
  e->os = std::move(ev.id.os);
  e->status = ev.id.status;
  e->info = std::move(ev.id.info);
  e->client = std::move(ev.id.client);
  e->address = plat::dotted(ev.addr);
  e->port = ev.port;
  e->lastRound = g.discoveryRound;
  e->instance = std::move(ev.id.instance);
  e->caps = ev.id.caps;
  e->name8 = std::move(ev.id.name8);
  e->info8 = std::move(ev.id.info8);
  if (ev.id.verified) {
    e->key = std::move(ev.id.key);
    e->keySeq = ev.id.seq;
  }

  // An entry with a key is changed only by identities that key signed: one
  // with another key is another entry, and one without a key from its
  // address, port or instance is a forgery.
  const auto same_key = [&e](const core::user_entry* p) {
    return p->key.empty() || p->key == e->key;
  };
  if (e->key.empty())
    for (int k = 0; k < g.peers.count(); ++k) {
      const core::user_entry* p = g.peers[k];
      if (!p->separator && !p->key.empty() &&
          ((p->port == e->port && p->address == e->address) ||
           (!e->instance.empty() && p->instance == e->instance)))
        return;
    }

  // An instance id names one running instance wherever it speaks from: its
  // entry takes the new name, address and port.
  int i = -1;
  if (!e->instance.empty())
    for (int k = 0; k < g.peers.count() && i < 0; ++k) {
      const core::user_entry* p = g.peers[k];
      if (!p->separator && p->instance == e->instance && same_key(p)) i = k;
    }
  // One address and port is one running instance: a new name from it is a
  // rename, never a second entry that every line would go to twice. Else
  // the same name from the same address is that peer at a new port.
  for (int k = 0; k < g.peers.count() && i < 0; ++k) {
    const core::user_entry* p = g.peers[k];
    if (!p->separator && p->port == e->port && p->address == e->address && same_key(p)) i = k;
  }
  for (int k = 0; k < g.peers.count() && i < 0; ++k) {
    const core::user_entry* p = g.peers[k];
    // Two instances that say who they are stay two, whatever their names.
    const bool other_instance =
        !p->instance.empty() && !e->instance.empty() && p->instance != e->instance;
    if (!p->separator && !other_instance && p->name == e->name && p->address == e->address &&
        same_key(p))
      i = k;
  }
  if (i >= 0) {
    core::user_entry* old = g.peers[i];
    // What the user has accepted stays; a key taken for the first time is
    // looked up.
    if (!e->key.empty() && old->key == e->key) e->keyTrust = old->keyTrust;
    else if (!e->key.empty()) e->keyTrust = trust_of(*e);
    // As the user sees them: the same OEM bytes may be two names in UTF-8.
    const std::string old_name = old->shown_name();
    const std::string new_name = e->shown_name();
    // Where it is heard and what it says it does decide whose queries go
    // unanswered.
    round_peers_changed_ |=
        old->caps != e->caps || old->port != e->port || old->address != e->address;
    if (old->status == e->status || both_away(old->status, e->status)) {
      e->lastRound = g.discoveryRound + 1;
      *old = std::move(*e);
      if (old_name != new_name) {
        desk_.list_delete(i);
        desk_.list_insert(i, listed(*old));
      }
    } else {
      remove_peer(i);
      insert_peer(std::move(e));
    }
    if (old_name != new_name)
      view_.add_text_line(g, &old_name, core::text(core::TEXT_RENAMED, new_name), std::string());
    return;
  }

  // A full list makes room: the peer silent for longest goes, so that one
  // host forging names cannot make every line typed a flood.
  if (g.peers.count() - 2 >= max_peers) {
    int oldest = -1;
    for (int k = 0; k < g.peers.count(); ++k) {
      const core::user_entry* p = g.peers[k];
      if (!p->separator && (oldest < 0 || p->lastRound < g.peers[oldest]->lastRound)) oldest = k;
    }
    if (oldest >= 0) remove_aged_peer(oldest);
  }

  if (!e->key.empty()) e->keyTrust = trust_of(*e);
  std::string name = e->shown_name();
  std::string line = core::text(core::TEXT_CONNECTED, e->address);
  const bool changed = e->keyTrust == core::KEY_CHANGED;
  if (!insert_peer(std::move(e))) return;
  view_.add_text_line(g, &name, line, std::string());
  if (changed)
    view_.add_text_line(g, nullptr, core::text(core::TEXT_KEY_CHANGED, name), std::string());
  if (g.EnableMonitor) desk_.set_tray_tip(tray_tip(g));
}

int program::trust_of(const core::user_entry& e) {
  const std::string name = e.shown_name();
  switch (known_.check(e.instance, name, e.address, e.key)) {
    case crypto::known_peers::verdict::changed: return core::KEY_CHANGED;
    case crypto::known_peers::verdict::first_use:
      // Written with the next look at the keys, not once for each of the
      // hundreds a first round may bring.
      known_unsaved_ |= known_.remember(e.instance, name, e.address, e.key);
      first_seen_keys_.insert(e.key);
      return core::KEY_TRUSTED;
    case crypto::known_peers::verdict::same: break;
  }
  return core::KEY_TRUSTED;
}

void program::save_known_peers() {
  known_unsaved_ = false;
  int err = 0;
  if (!known_.save(err))
    core::error_box(desk_, core::text(core::TEXT_KNOWN_PEERS_SAVE,
                                      crypto::known_peers::path_for(file_.path(settings_)),
                                      plat::error_text(err)));
}

bool program::accept_key(const core::user_entry& shown) {
  core::global_var& g = settings_;
  for (int i = 0; i < g.peers.count(); ++i) {
    core::user_entry* p = g.peers[i];
    if (p->separator || p->key.empty() || p->key != shown.key || p->address != shown.address ||
        p->port != shown.port || p->keyTrust != core::KEY_CHANGED)
      continue;
    const std::string name = p->shown_name();
    known_.remember(p->instance, name, p->address, p->key);
    save_known_peers();
    p->keyTrust = core::KEY_TRUSTED;
    desk_.list_delete(i);
    desk_.list_insert(i, listed(*p));
    view_.add_text_line(g, nullptr, core::text(core::TEXT_KEY_ACCEPTED, name), std::string());
    return true;
  }
  return false;
}

void program::remove_aged_peer(int pos) {
  core::global_var& g = settings_;
  core::user_entry* e = g.peers[pos];
  if (!e || e->separator) return;
  std::string name = e->shown_name();
  view_.add_text_line(g, &name, core::text_of(core::TEXT_DISCONNECTED), std::string());
  remove_peer(pos);
  if (g.EnableMonitor) desk_.set_tray_tip(tray_tip(g));
}

int program::discovery_round() {
  core::global_var& g = settings_;
  net_.watch_relay(g);
  for (int i = 0; i < g.peers.count();) {
    core::user_entry* e = g.peers[i];
    if (!e->separator &&
        static_cast<unsigned>(e->lastRound) + 3u <= static_cast<unsigned>(g.discoveryRound)) {
      remove_aged_peer(i);
      continue;
    }
    ++i;
  }
  learned_.age(g.discoveryRound);
  publish_round_peers();
  const net::target_list targets = round_targets();
  round_announced_ = false;
  if (net::own_caps(g, &keys_) & net::CAP_ROUND) {
    // Old peers answer only queries; ours hear the announcement. The query
    // goes first: a peer that does not list this one yet answers it.
    if (old_peers_around() || full_round_) net_.send_round(net::build_query(), g, targets);
    net_.send_round(full_round_ ? net_.hello_identity() : net_.identity(), g, targets);
    // One not heard in the last two rounds (announcements lost, its own
    // rounds slower or off) is asked by a hello before it would age out.
    // After one silent round it is not: timers that fire a little late
    // move announcements between rounds all the time.
    if (!full_round_) {
      net::target_list quiet;
      for (int i = 0; i < g.peers.count(); ++i) {
        const core::user_entry* p = g.peers[i];
        if (!p->separator && (p->caps & net::CAP_ROUND) && p->lastRound < g.discoveryRound)
          quiet.push_back(entry_address(*p));
      }
      net_.send_round(net_.hello_identity(), g, quiet);
    }
    pacer_.sent(static_cast<long long>(plat::monotonic_ms()));
    round_announced_ = true;
  } else {
    unknown_askers_.clear();
    net_.send_round(net::build_query(), g, targets);
  }
  // Those named in the list know who is there beyond the broadcasts; so
  // does every peer there, one asked a round in turn, so that who comes
  // later on its side (an old peer, which never speaks across) is found.
  asking_.clear();
  std::vector<net::peer_address> beyond;
  for (int i = 0; i < g.peers.count() && !g.enableProxy; ++i) {
    const core::user_entry* p = g.peers[i];
    if (p->separator || !(p->caps & net::CAP_PEERS)) continue;
    const net::peer_address a = entry_address(*p);
    if (bridgehead(a)) ask_peers(a, 0, 0);
    else if (!inside(networks_, a.addr) && !loopback(a.addr)) beyond.push_back(a);
  }
  if (!beyond.empty()) ask_peers(beyond[ask_turn_++ % beyond.size()], 0, 0);
  full_round_ = false;
  save_remembered();
  ++g.discoveryRound;
  sync_file_peers();
  return g.Hosts.count();
}

}  // namespace app
