/*
 * Runs a connectivity check and turns the outcome into a text report. start() records the
 * interfaces, the port and the host list, sends a query to the resolved targets and a ping or
 * query to the listed peers, and arms a single deadline timer. heard() matches arriving datagrams
 * to those requests and republishes the report when something changed. The check ends when nothing
 * is left to wait for or on_timer() fires. lines() rebuilds the whole report from this state each
 * time, with hints once the check is over.
 */
#include "app/net_check.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "core/ids.h"
#include "core/texts.h"
#include "net/datagram.h"
#include "platform/platform.h"

namespace app {

namespace {

// Sources remembered for "last heard": a flood of forged ones stays bounded.
constexpr std::size_t max_heard = 4096;

long long now_ms() { return static_cast<long long>(plat::monotonic_ms()); }

int prefix_length(std::uint32_t mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

std::uint64_t random_id() {
  std::uint64_t id = 0;
  if (plat::random_bytes(&id, sizeof id)) return id;
  static std::uint64_t count = 0;
  // Without random bytes, the time fills the upper bits and the counter keeps ids made within one
  // millisecond apart.
  return plat::monotonic_ms() << 20 ^ ++count;
}

// Cuts, does not round: 1999 ms are 1 second, and a negative span is 0.
int whole_seconds(long long ms) { return static_cast<int>(std::max(0LL, ms) / 1000); }

}  // namespace

// A new start replaces a check still running: its timer is stopped and its targets and trips are
// cleared. heard_ is kept, since it tells when a source was last heard before this check.
void net_check::start(const core::global_var& g, net::endpoint& ep) {
  const long long now = now_ms();
  desk_.timer_stop(TIMER_NET_CHECK);
  started_ = running_ = true;
  started_ms_ = now;
  interfaces_.clear();
  interfaces_err_ = 0;
  int err = 0;
  if (!plat::list_interfaces(interfaces_, err)) {
    interfaces_.clear();
    // A nonzero value is what marks the failure in the report, so an error without a code becomes
    // -1.
    interfaces_err_ = err != 0 ? err : -1;
  }
  open_ = ep.udp() != plat::no_socket;
  bind_failed_ = !open_ && ep.bind_failed();
  proxy_ = open_ && g.enableProxy != 0;
  // Through the relay the socket's actual local port is reported, otherwise the one from the
  // settings.
  port_ = proxy_ ? plat::local_port(ep.udp()) : g.Port;
  relay_addr_ = g.relayAddress;
  relay_port_ = g.relayPort;
  const bool relay_gone = proxy_ && g.relayPort == 0;

  // Wraps for the relay while it is in use: the peers see only the relay.
  const auto send = [&](const std::string& datagram, std::uint32_t addr, std::uint16_t port) {
    // False means nothing was queued; start() then does not wait for an answer from that peer.
    if (!open_ || relay_gone) return false;
    if (proxy_)
      return ep.queue_send(net::wrap_for_relay(datagram, addr, plat::from_net16(port)),
                           g.relayAddress, g.relayPort);
    return ep.queue_send(datagram, addr, port);
  };

  targets_.clear();
  for (int i = 0; i < g.Hosts.count(); ++i) {
    target t;
    t.name = plat::native_to_display(g.Hosts[i]->name);
    t.addr = g.Hosts[i]->address;
    if (t.addr != core::unresolved_address) {
      for (const plat::interface_address& a : interfaces_) {
        if (a.loopback || (a.address | ~a.netmask) != t.addr || a.netmask == 0xFFFFFFFFu) continue;
        t.broadcast = true;
        t.net = a.address & a.netmask;
        t.mask = a.netmask;
        break;
      }
    }
    targets_.push_back(t);
  }

  // One query to every target: whoever is there answers now, not at the
  // next round.
  const std::string query = net::build_query();
  for (const target& t : targets_)
    if (t.addr != core::unresolved_address) send(query, t.addr, plat::to_net16(g.Port));

  trips_.clear();
  untried_ = 0;
  std::set<std::pair<std::uint32_t, std::uint16_t>> done;
  for (int i = 0; i < g.peers.count(); ++i) {
    const core::user_entry* e = g.peers[i];
    if (e->separator) continue;
    round_trip r;
    r.addr = plat::parse_dotted(e->address);
    r.port = e->port;
    // Entries with the same address and port are tried once, under the name of the first.
    if (!done.insert({r.addr, r.port}).second) continue;
    if (trips_.size() >= max_round_trips) {
      // Beyond the limit peers are only counted, and the report says how many were not tried.
      ++untried_;
      continue;
    }
    r.name = e->shown_name();
    // The pong must bring this id back, so an answer to an earlier check is not taken for one to
    // this.
    r.id = random_id();
    // Old peers answer a query to them with their identity; ours answer a
    // ping, and say where it came from.
    r.ping = (e->caps & net::CAP_PING) != 0;
    r.sent = send(r.ping ? net::build_ping(r.id) : query, r.addr, r.port);
    trips_.push_back(std::move(r));
  }

  bool waits = false;
  for (const round_trip& r : trips_) waits |= r.sent;
  for (const target& t : targets_)
    waits |= open_ && !relay_gone && t.addr != core::unresolved_address;
  // With nothing sent that could be answered, the check is over at once and the report below is
  // already the final one.
  if (waits) desk_.timer_start(TIMER_NET_CHECK, deadline_ms);
  else running_ = false;
  publish();
}

// Takes every datagram's source, also between checks, so that a later report can say when a silent
// host was last heard. Returns true when the datagram changed the report.
bool net_check::heard(const net::event& e) {
  const long long now = now_ms();
  const auto source = std::make_pair(e.addr, e.port);
  if (heard_.size() >= max_heard && !heard_.count(source)) {
    // The older half goes at once, so that a flood of new sources costs
    // one pass per half, not one per datagram.
    std::vector<long long> times;
    times.reserve(heard_.size());
    for (const auto& h : heard_) times.push_back(h.second);
    std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2),
                     times.end());
    // Of the times 10, 20, 30 and 40 the middle is 30, and only 40 stays. The middle itself goes
    // too, so room is made even when all times are equal.
    const long long middle = times[times.size() / 2];
    for (auto it = heard_.begin(); it != heard_.end();)
      it = it->second <= middle ? heard_.erase(it) : std::next(it);
  }
  heard_[source] = now;
  if (!running_) return false;

  bool changed = false;
  for (target& t : targets_) {
    // The port is not compared: any datagram from the host shows that it can be reached. The first
    // answer sets the time.
    if (t.broadcast || t.addr != e.addr || t.answered_ms >= 0) continue;
    t.answered_ms = now - started_ms_;
    changed = true;
  }
  for (round_trip& r : trips_) {
    if (!r.sent || r.answered_ms >= 0 || r.addr != e.addr || r.port != e.port) continue;
    // A pinged peer must answer with a pong carrying its id, a queried one with an identity; other
    // traffic from it does not count as the answer.
    if (r.ping ? e.kind != net::datagram_kind::pong || e.msg_id != r.id
               : e.kind != net::datagram_kind::identity)
      continue;
    r.answered_ms = now - started_ms_;
    if (r.ping) {
      r.seen = true;
      r.seen_addr = e.seen.addr;
      r.seen_port = e.seen.port;
    }
    changed = true;
  }
  // Broadcast targets count whoever answers; the report counts them anew.
  for (const target& t : targets_) changed |= t.broadcast;
  if (!changed) return false;

  // Finished early only when each peer asked and each resolved single host has answered. A
  // resolved broadcast target never counts as complete, since more peers may still answer, so with
  // one the check runs to its deadline.
  bool all = true;
  for (const round_trip& r : trips_) all &= !r.sent || r.answered_ms >= 0;
  for (const target& t : targets_)
    all &= t.addr == core::unresolved_address || (!t.broadcast && t.answered_ms >= 0);
  if (all) finish();
  else publish();
  return true;
}

void net_check::on_timer() {
  desk_.timer_stop(TIMER_NET_CHECK);
  if (running_) finish();
}

// Ends the check without a report, unlike finish().
void net_check::cancel() {
  if (running_) desk_.timer_stop(TIMER_NET_CHECK);
  running_ = false;
}

void net_check::finish() {
  desk_.timer_stop(TIMER_NET_CHECK);
  // Must come before publish(): lines() words the report by this flag and adds the hints only when
  // it is false.
  running_ = false;
  publish();
}

void net_check::publish() { desk_.net_check_report(lines(), done()); }

bool net_check::own_address(std::uint32_t addr) const {
  for (const plat::interface_address& a : interfaces_)
    if (a.address == addr) return true;
  return false;
}

// Counts the sources inside NET heard at SINCE or later and sets LAST to the latest time of any,
// however old, or -1 if there was none. NET must already be masked, or nothing matches.
int net_check::heard_in(std::uint32_t net, std::uint32_t mask, long long since,
                        long long& last) const {
  int n = 0;
  last = -1;
  for (const auto& h : heard_) {
    if ((h.first.first & mask) != net) continue;
    last = std::max(last, h.second);
    n += h.second >= since;
  }
  return n;
}

// Puts the report together in order: state, networks, port, hosts, peers and, after the end,
// hints. It sends nothing and changes nothing, so it can be called at any moment; before the first
// start it is empty.
std::vector<std::string> net_check::lines() const {
  using core::text;
  std::vector<std::string> out;
  if (!started_) return out;
  const long long now = now_ms();
  const int wait_s = static_cast<int>(deadline_ms / 1000);
  const auto addr_text = [](std::uint32_t a) { return plat::dotted(a); };
  const auto port_of = [](std::uint16_t p) { return plat::from_net16(p); };

  int answered = 0, sent = 0;
  for (const round_trip& r : trips_) {
    sent += r.sent;
    answered += r.answered_ms >= 0;
  }
  out.push_back(text(running_ ? core::TEXT_CHECK_RUNNING : core::TEXT_CHECK_DONE, wait_s));
  out.emplace_back();

  out.push_back(text(core::TEXT_CHECK_NETWORKS));
  bool networked = false;
  for (const plat::interface_address& a : interfaces_) {
    const int bits = prefix_length(a.netmask);
    if (a.loopback) {
      out.push_back(text(core::TEXT_CHECK_LOOPBACK, addr_text(a.address), bits));
    } else {
      networked = true;
      out.push_back(text(core::TEXT_CHECK_NETWORK, addr_text(a.address), bits,
                         addr_text(a.address | ~a.netmask)));
    }
  }
  // A failed listing and a machine with nothing but loopback are told apart, as both leave no
  // network to show.
  if (interfaces_err_ != 0)
    out.push_back(text(core::TEXT_CHECK_INTERFACES_FAILED, interfaces_err_));
  else if (!networked) out.push_back(text(core::TEXT_CHECK_NO_NETWORK));
  out.emplace_back();

  if (proxy_)
    out.push_back(
        text(core::TEXT_CHECK_PORT_RELAY, addr_text(relay_addr_), port_of(relay_port_), port_));
  else if (open_) out.push_back(text(core::TEXT_CHECK_PORT_OPEN, port_));
  else if (bind_failed_) out.push_back(text(core::TEXT_CHECK_PORT_TAKEN, port_));
  else out.push_back(text(core::TEXT_CHECK_PORT_CLOSED, port_));
  out.emplace_back();

  out.push_back(text(core::TEXT_CHECK_HOSTS));
  if (targets_.empty()) out.push_back(text(core::TEXT_CHECK_HOSTS_EMPTY));
  // Gathered while the hosts are written out, used for the hints at the end.
  bool heard_now = false, silent_targets = false;
  for (const target& t : targets_) {
    if (!open_) {
      // Nothing was sent, and names are looked up only with a network.
      out.push_back(text(core::TEXT_CHECK_HOST_NOT_TRIED, t.name));
      continue;
    }
    if (t.addr == core::unresolved_address) {
      out.push_back(text(core::TEXT_CHECK_HOST_UNRESOLVED, t.name));
      continue;
    }
    std::string answer;
    if (t.broadcast) {
      long long last = -1;
      const int n = heard_in(t.net, t.mask, started_ms_, last);
      if (n > 0) heard_now = true;
      else silent_targets = true;
      // Three cases: heard since the start, heard only earlier (LAST is set but nothing counts),
      // or not heard at all.
      const std::string what =
          n > 0       ? text(core::TEXT_CHECK_NET_ANSWERED, n)
          : last >= 0 ? text(core::TEXT_CHECK_NET_LAST_HEARD, whole_seconds(now - last))
                      : text(core::TEXT_CHECK_NET_NEVER_HEARD);
      answer = text(core::TEXT_CHECK_BROADCAST, addr_text(t.net), prefix_length(t.mask), what);
    } else if (t.answered_ms >= 0) {
      heard_now = true;
      answer = text(core::TEXT_CHECK_ANSWERED, static_cast<int>(t.answered_ms));
    } else {
      silent_targets = true;
      long long last = -1;
      // One host may have been heard from several ports; the latest time counts.
      for (const auto& h : heard_)
        if (h.first.first == t.addr) last = std::max(last, h.second);
      answer = last >= 0 ? text(core::TEXT_CHECK_LAST_HEARD, whole_seconds(now - last))
                         : text(core::TEXT_CHECK_NEVER_HEARD);
    }
    const std::string shown = addr_text(t.addr);
    // An entry written as an address would otherwise show it twice.
    out.push_back(t.name == shown ? text(core::TEXT_CHECK_HOST, t.name, answer)
                                  : text(core::TEXT_CHECK_HOST_NAMED, t.name, shown, answer));
  }
  out.emplace_back();

  out.push_back(text(core::TEXT_CHECK_PEERS));
  if (trips_.empty()) out.push_back(text(core::TEXT_CHECK_PEERS_NONE));
  std::vector<const round_trip*> seen_elsewhere, silent;
  for (const round_trip& r : trips_) {
    const std::string a = addr_text(r.addr);
    const unsigned p = port_of(r.port);
    if (r.answered_ms >= 0 && r.seen) {
      out.push_back(text(core::TEXT_CHECK_PONG, r.name, a, p, static_cast<int>(r.answered_ms),
                         addr_text(r.seen_addr), port_of(r.seen_port)));
      // Sent directly, a ping should be seen coming from one of this machine's addresses and its
      // own port; anything else means it was translated on the way. Through the relay peers see
      // the relay, so the comparison is skipped.
      if (!proxy_ && (!own_address(r.seen_addr) || port_of(r.seen_port) != port_))
        seen_elsewhere.push_back(&r);
    } else if (r.answered_ms >= 0) {
      out.push_back(text(core::TEXT_CHECK_IDENTITY, r.name, a, p, static_cast<int>(r.answered_ms)));
    } else if (running_ && r.sent) {
      out.push_back(text(core::TEXT_CHECK_WAITING, r.name, a, p));
    } else {
      out.push_back(text(core::TEXT_CHECK_NO_ANSWER, r.name, a, p, wait_s));
      // A peer to which nothing could be sent also reads as unanswered, but its silence says
      // nothing about it, so it gets no hint.
      if (r.sent) silent.push_back(&r);
    }
  }
  if (untried_ > 0) out.push_back(text(core::TEXT_CHECK_UNTRIED, static_cast<int>(untried_)));
  // While answers may still come, hints would be premature.
  if (running_) return out;

  out.emplace_back();
  out.push_back(text(core::TEXT_CHECK_HINTS));
  // Compared at the end to see whether any hint was added.
  const std::size_t before = out.size();
  if (bind_failed_) out.push_back(text(core::TEXT_CHECK_HINT_TAKEN, port_));
  for (const target& t : targets_)
    if (open_ && t.addr == core::unresolved_address)
      out.push_back(text(core::TEXT_CHECK_HINT_UNRESOLVED, t.name));
  const bool any = answered > 0 || heard_now;
  if (open_ && !any && (sent > 0 || !targets_.empty()))
    out.push_back(text(core::TEXT_CHECK_HINT_NOTHING, port_));
  // One hint for each address seen at, naming everyone who sees it.
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::string> seen_at;
  for (const round_trip* r : seen_elsewhere) {
    std::string& names = seen_at[{r->seen_addr, r->seen_port}];
    // Two peers that see the same address and port share one line, their names joined by commas.
    names += (names.empty() ? "" : ", ") + r->name;
  }
  for (const auto& [at, names] : seen_at)
    out.push_back(text(core::TEXT_CHECK_HINT_SEEN, addr_text(at.first), port_of(at.second), names));
  // With nothing answering at all, the firewall hint says it for all of them.
  if (any)
    for (const round_trip* r : silent)
      out.push_back(text(core::TEXT_CHECK_HINT_SILENT, r->name, port_));
  // Some answered and some did not, hosts or peers: a general hint follows the ones naming each
  // silent peer.
  if (any && (silent_targets || !silent.empty())) out.push_back(text(core::TEXT_CHECK_HINT_SOME));
  if (out.size() == before) out.push_back(text(core::TEXT_CHECK_HINT_NONE));
  return out;
}

}  // namespace app
