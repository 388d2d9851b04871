#include "app/program.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/ids.h"
#include "core/texts.h"
#include "core/translate.h"
#include "core/utf8.h"
#include "crypto/key_file.h"
#include "net/datagram.h"
#include "platform/platform.h"

namespace app {

namespace {

long long steady_ms() { return static_cast<long long>(plat::monotonic_ms()); }

// Ids of recent lines kept per sender, and senders kept.
constexpr std::size_t seen_ids_per_sender = 256;
constexpr std::size_t seen_senders = 4096;

// NAMES joined by ", ", as the lines about several peers list them.
std::string joined_names(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

std::uint64_t new_message_id() {
  std::uint64_t id = 0;
  if (plat::random_bytes(&id, sizeof id)) return id;
  // No random source: still distinct from this instance's other lines.
  static std::uint64_t count = 0;
  return plat::monotonic_ms() << 20 ^ ++count;
}

}  // namespace

unsigned discovery_period_ms(int seconds) {
  // What every desktop's timer can count (Windows and Qt: a signed 32-bit
  // number of milliseconds); a longer period is the longest, never a wrap
  // into a short one that floods the network.
  constexpr long long longest = 0x7FFFFFFF;
  if (seconds <= 0) return static_cast<unsigned>(longest);
  return static_cast<unsigned>(std::min(longest, static_cast<long long>(seconds) * 1000));
}

std::string window_title(const core::global_var& g) {
  return core::text(core::TEXT_TITLE, g.clientVersion, g.shown_name(),
                    core::tr(core::status_name(g.Status)));
}

std::string tray_tip(const core::global_var& g) {
  std::string tip = core::text(core::TEXT_TRAY_TIP, g.clientVersion, g.peers.count() - 1);
  // The notification area takes 64 bytes with the terminating NUL; a
  // character is never cut in two.
  if (tip.size() > 63) {
    std::size_t end = 63;
    while (end > 0 && (static_cast<unsigned char>(tip[end]) & 0xC0) == 0x80) --end;
    tip.resize(end);
  }
  return tip;
}

program::program(core::desktop& d, conv::sound_device& sound) : desk_(d), sound_device_(sound) {
  net_.use_keys(&keys_);
}

program::~program() {
  net_.stop_receiver();
  sound_.stop();
}

void program::parse_command_line(int argc, const char* const* argv) {
  file_.parse_command_line(argc, argv);
}

bool program::load(int desktop_bottom) { return file_.load(settings_, desk_, desktop_bottom); }

bool program::save(const config::window_place* place) {
  if (ending_unsaved_) return true;
  return file_.save(settings_, desk_, place);
}

bool program::save_state() {
  desk_.read_back_window_settings(settings_);
  const config::window_place place{desk_.state(), desk_.window_rect(), desk_.desktop_rect()};
  return save(&place);
}

namespace {

// Received datagrams waiting for the window: a flood beyond this is dropped.
constexpr std::size_t max_inbox = 1u << 16;
// One batch: at most this many, and no longer than this.
constexpr int batch_count = 512;
constexpr long long batch_ms = 20;

}  // namespace

bool program::wake_locked() {
  if (wake_posted_) return true;
  wake_posted_ = desk_.post(WM_USERID, 0, 0);
  return wake_posted_;
}

bool program::deliver(net::event e) {
  // Made before the lock: the window's thread takes from the same queue.
  auto queued = std::make_unique<net::event>(std::move(e));
  std::lock_guard<std::mutex> lock(inbox_mu_);
  if (inbox_.size() >= max_inbox) return false;
  inbox_.push_back(std::move(queued));
  if (wake_locked()) return true;
  inbox_.pop_back();
  return false;
}

void program::send_failed() {
  std::lock_guard<std::mutex> lock(inbox_mu_);
  send_failed_ = true;
  wake_locked();
}

void program::take_received() {
  desk_.timer_stop(TIMER_RECEIVED);
  const long long start = steady_ms();
  bool drained = false;
  for (int n = 1;; ++n) {
    std::unique_ptr<net::event> e;  // none when only a failed send waits
    bool failed = false;
    {
      std::lock_guard<std::mutex> lock(inbox_mu_);
      std::swap(failed, send_failed_);
      if (inbox_.empty() && !failed) {
        wake_posted_ = false;
        drained = true;
        break;
      }
      if (!inbox_.empty()) {
        e = std::move(inbox_.front());
        inbox_.pop_front();
      }
    }
    if (failed) core::report_text(desk_, core::TEXT_SENDTO);
    if (e) check_.heard(*e);
    switch (e ? e->kind : net::datagram_kind::none) {
      case net::datagram_kind::identity: {
        const net::peer_address from{e->addr, e->port};
        const std::uint32_t caps = e->id.caps;
        handle_identity(std::move(*e));
        heard_identity(from, caps);
        break;
      }
      case net::datagram_kind::query: handle_query(*e); break;
      case net::datagram_kind::ask_peers: handle_ask_peers(*e); break;
      case net::datagram_kind::peers: handle_peers(*e); break;
      case net::datagram_kind::message:
      case net::datagram_kind::to_message:
        show_received(e->kind == net::datagram_kind::to_message, e->user, e->text, false,
                      std::string(), false);
        break;
      case net::datagram_kind::tracked: handle_tracked(*e); break;
      case net::datagram_kind::ack: handle_ack(*e); break;
      default: break;
    }
    if (n >= batch_count || steady_ms() - start >= batch_ms) break;
  }
  publish_round_peers();
  sync_file_peers();
  // The rest after the window has had its input and paint: timers come last.
  if (!drained) desk_.timer_start(TIMER_RECEIVED, 1);
}

void program::show_title() { desk_.set_title(window_title(settings_)); }

void program::start_discovery_timer() {
  desk_.timer_stop(TIMER_DISCOVERY);
  if (settings_.IntervalBroadcast != 0)
    desk_.timer_start(TIMER_DISCOVERY, discovery_period_ms(settings_.IntervalBroadcast));
}

// Step 12: false when the network could not be opened.
bool program::restart_network() {
  core::global_var& g = settings_;
  net_.stop_receiver();
  net_.close();
  if (!net_.open(g)) {
    net_.close();
    return false;
  }
  g.localAddresses.clear();
  std::vector<plat::interface_address> interfaces;
  net_.read_interfaces(g, &interfaces);
  take_interfaces(interfaces);
  sync_auto_hosts();
  learned_.clear();
  asking_.clear();
  load_remembered();
  full_round_ = true;
  round_peers_changed_ = true;
  // Before the receiver runs: the first round's answers from ignored hosts
  // would slip through otherwise.
  net::resolve_hosts(g.IgnoreHosts);
  net_.publish_view(g);
  net_.start_receiver();
  rebuild_peer_list();
  g.changeFlags |= core::CHANGE_HOSTS;
  return true;
}

void program::setup_keys() {
  core::global_var& g = settings_;
  // The key signs the identity even while lines go in clear, so that peers
  // that know it keep taking what this instance says of itself. It lives
  // beside the settings file the load chose; without one (a tool, a test)
  // there is none.
  if (!keys_.active() && file_.loaded()) {
    const bool tell = g.Encryption != core::ENCRYPTION_OFF;
    const std::string path = crypto::key_file_path(file_.path(g));
    // A first start has not saved yet: the settings' folder may not exist.
    const std::size_t sep = path.find_last_of(plat::path_separator());
    if (sep != std::string::npos && sep > 0) plat::make_dirs(path.substr(0, sep));
    crypto::signing_key key;
    int err = 0;
    const crypto::key_file_status status = crypto::ready() ? crypto::load_key_file(path, key, err)
                                                           : crypto::key_file_status::unreadable;
    switch (status) {
      case crypto::key_file_status::created:
        // A new installation is known by its key.
        if (file_.made_instance_id()) g.InstanceId = crypto::instance_id_of(key.public_key());
        [[fallthrough]];
      case crypto::key_file_status::loaded: keys_.start(std::move(key), steady_ms()); break;
      case crypto::key_file_status::exposed:
        if (tell) core::error_box(desk_, core::text(core::TEXT_KEY_EXPOSED, path));
        break;
      case crypto::key_file_status::damaged:
        if (tell) core::error_box(desk_, core::text(core::TEXT_KEY_DAMAGED, path));
        break;
      case crypto::key_file_status::unreadable:
        if (tell)
          core::error_box(desk_,
                          core::text(core::TEXT_KEY_UNREADABLE, path, plat::error_text(err)));
        break;
      case crypto::key_file_status::unwritable:
        if (tell)
          core::error_box(desk_,
                          core::text(core::TEXT_KEY_UNWRITABLE, path, plat::error_text(err)));
        break;
    }
    if (keys_.active() && known_.entries().empty()) {
      const std::string known_path = crypto::known_peers::path_for(file_.path(g));
      if (!known_.load(known_path, err))
        core::error_box(desk_,
                        core::text(core::TEXT_KNOWN_PEERS_READ, known_path, plat::error_text(err)));
    }
  }
  g.ownKey = keys_.public_key();
}

void program::keys_timer() {
  const long long now = steady_ms();
  const long long period = static_cast<long long>(std::max(settings_.KeyRotation, 10)) * 1000;
  if (keys_.rotation_due(now, period)) {
    keys_.rotate(now);
    // The peers learn the new key now: their next lines are sealed to it.
    net_.publish_view(settings_);
    announce();
  }
  keys_.expire(now);
  if (known_unsaved_) save_known_peers();
}

void program::apply_settings(bool full) {
  core::global_var& g = settings_;
  std::uint32_t bits = full ? 0xFFFFFFFFu : g.changeFlags;
  round_announced_ = false;
  if (bits & core::CHANGE_ENCRYPTION) {
    setup_keys();
    desk_.timer_stop(TIMER_KEYS);
    if (keys_.active()) desk_.timer_start(TIMER_KEYS, keys_check_ms);
  }
  // The tip first: a tray icon put up by the window shows it.
  desk_.set_tray_tip(tray_tip(g));
  desk_.apply_window_settings(g, bits, full);
  show_title();
  if (full)
    view_.add_text_line(g, nullptr, core::text(core::TEXT_BANNER, g.clientVersion), std::string());
  if (bits & core::CHANGE_ENABLELOG) {
    log_.close();
    if (g.EnableLog) log_.open(g, desk_);
  }
  if (bits & core::CHANGE_HISTORY) {
    if (!g.KeepHistory) close_history();
    else if (!history_) open_history();
    age_history(true);
  }
  if (full) sound_.start(g, sound_device_, desk_);
  // Identity fields, the ignore switch and the sound settings may have
  // changed in any edit; the worker threads read copies.
  net_.publish_view(g);
  sound_.publish(g);
  if ((bits & core::CHANGE_ENABLEPROXY) || ((bits & core::CHANGE_PROXY) && g.enableProxy)) {
    if (!restart_network()) {
      // A deaf window over the instance that holds the port helps nobody.
      if (full && net_.bind_failed()) {
        ending_unsaved_ = true;
        desk_.request_close();
      }
      return;
    }
    bits |= core::CHANGE_HOSTS;
    bits &= ~core::CHANGE_IGNOREHOSTS;  // resolved by the restart
  }
  // Before the first round, whose identity says whether offers may come.
  if (bits & (core::CHANGE_ENCRYPTION | core::CHANGE_ENABLEPROXY | core::CHANGE_PROXY))
    start_files(!full);
  if (bits & core::CHANGE_HOSTS) {
    net_.hold_receiver();
    if (!full) sync_auto_hosts();  // the user's edit may have taken some out
    net::resolve_hosts(g.Hosts);
    net_.release_receiver();
    if (full) discovery_round();
    else refresh();
  }
  if (full && !networks_timer_on_) {
    desk_.timer_start(TIMER_NETWORKS, networks_check_ms);
    networks_timer_on_ = true;
  }
  if (bits & core::CHANGE_INTERVAL) start_discovery_timer();
  if (bits & core::CHANGE_IGNOREHOSTS) {
    net::resolve_hosts(g.IgnoreHosts);
    net_.publish_view(g);
  }
  // The others learn of a new instance now rather than at their next round,
  // and of keys turned on or off; a round that went out has said it.
  if ((full || (bits & core::CHANGE_ENCRYPTION)) && !round_announced_) announce();
}

void program::announce() {
  if (!settings_.AnnounceIdentity || net_.udp() == plat::no_socket) return;
  unsigned delay = 0;
  switch (pacer_.change(steady_ms(), delay)) {
    case announce_pacer::action::send: announce_identity(net_, settings_, round_targets()); break;
    case announce_pacer::action::wait: desk_.timer_start(TIMER_ANNOUNCE, delay); break;
    case announce_pacer::action::none: break;
  }
}

void program::announce_timer() {
  // Desktop timers repeat: each wait is set up anew.
  desk_.timer_stop(TIMER_ANNOUNCE);
  unsigned delay = 0;
  switch (pacer_.timer(steady_ms(), delay)) {
    case announce_pacer::action::send: announce_identity(net_, settings_, round_targets()); break;
    case announce_pacer::action::wait: desk_.timer_start(TIMER_ANNOUNCE, delay); break;
    case announce_pacer::action::none: break;
  }
}

std::uint32_t program::accept_preferences() {
  // No page edits the status, which may have changed while the editor was
  // open (the tray menu still works): accepting must not bring the old back.
  working_.Status = settings_.Status;
  settings_.update_from(working_);
  const std::uint32_t changed = settings_.changeFlags;
  apply_settings(false);
  if (changed & core::CHANGE_USERNAMES) announce();
  // At once: a logout, a kill or a crash later must not take them.
  if (file_.loaded()) save_state();
  return changed;
}

bool program::handle_posted(unsigned msg, std::uintptr_t wparam, std::intptr_t) {
  switch (msg) {
    case WM_USERID:
    case WM_USERMSG:
    case WM_USERTOMSG: take_received(); return true;
    case WM_HISTORY: view_.recall_sent_line(settings_, static_cast<int>(wparam)); return true;
    case WM_TRANSFER: take_transfers(); return true;
    default: return false;
  }
}

void program::on_timer(int id) {
  if (id == TIMER_DISCOVERY) {
    discovery_round();
    age_history(false);
  }
  if (id == TIMER_ANNOUNCE) announce_timer();
  if (id == TIMER_RECEIVED) take_received();
  if (id == TIMER_DELIVERY) delivery_timer();
  if (id == TIMER_KEYS) keys_timer();
  if (id == TIMER_NETWORKS) networks_timer();
  if (id == TIMER_NET_CHECK) check_.on_timer();
  if (id == TIMER_TRANSFERS) report_transfers();
}

void program::set_status(short status) {
  settings_.Status = status;
  show_title();
  net_.publish_view(settings_);
  announce();
}

void program::use_user_name(int which) {
  settings_.activeUserName = which == 2 ? settings_.UserName2 : settings_.UserName;
  settings_.activeUserNameUtf8 = which == 2 ? settings_.UserName2Utf8 : settings_.UserNameUtf8;
  show_title();
  net_.publish_view(settings_);
  announce();
}

namespace {

// The longest typed line that is sent: one 1024-byte line buffer and its NUL.
constexpr std::size_t typed_line_limit = 1023;

}  // namespace

bool program::send_copy(const awaited& r, const std::string& bytes, bool report) {
  std::string datagram = bytes;
  if (!r.key.empty()) {
    // Each copy sealed anew: one seen twice is a replay. A peer whose keys
    // are not known (any more) gets nothing in clear; the line is repeated
    // to it and given up on as any other.
    std::string body;
    if (!keys_.seal(r.key, bytes.substr(0, bytes.size() - 1), body)) return true;
    datagram = net::build_box(body);
  }
  std::uint32_t addr = r.addr;
  std::uint16_t port = r.port;
  // Behind the relay the answer can reach this instance only through it: a
  // line that is answered goes through it too (peers that answer nothing
  // get theirs directly, as ever).
  const core::global_var& g = settings_;
  if (g.enableProxy && g.relayPort != 0) {
    datagram = net::wrap_for_relay(datagram, addr, plat::from_net16(port));
    addr = g.relayAddress;
    port = g.relayPort;
  }
  return report ? net_.send(datagram, addr, port) : net_.queue_send(datagram, addr, port);
}

program::send_result program::send(const std::string& typed, const std::vector<int>* selection) {
  core::global_var& g = settings_;
  send_result result;
  std::string text = plat::display_to_oem(typed);
  if (text.size() > typed_line_limit) text.resize(typed_line_limit);
  if (text.empty()) return result;

  std::vector<int> targets;
  if (selection) {
    for (auto it = selection->rbegin(); it != selection->rend(); ++it) {
      core::user_entry* e = g.peers[*it];
      if (e && !e->separator) targets.push_back(*it);
    }
    if (selection->empty()) {
      core::report_text(desk_, core::TEXT_NO_SELECTED_USERS);
      return result;
    }
  } else {
    for (int i = 0; i < g.peers.count(); ++i)
      if (!g.peers[i]->separator) targets.push_back(i);
  }

  // How each goes: sealed to a peer that takes it and whose key is
  // trusted; never in clear to one whose key changed, nor to an old peer
  // while only encrypted lines may go; as before to the rest.
  const bool encrypting = g.Encryption != core::ENCRYPTION_OFF && keys_.active();
  const auto seals = [&](const core::user_entry* e) {
    return encrypting && (e->caps & net::CAP_BOX) && !e->key.empty() &&
           e->keyTrust == core::KEY_TRUSTED;
  };
  std::vector<std::string> skipped_clear, skipped_key;
  {
    std::vector<int> going;
    for (int i : targets) {
      const core::user_entry* e = g.peers[i];
      if (g.Encryption != core::ENCRYPTION_OFF && e->keyTrust == core::KEY_CHANGED)
        skipped_key.push_back(e->shown_name());
      else if (g.Encryption == core::ENCRYPTION_ONLY && !seals(e))
        skipped_clear.push_back(e->shown_name());
      else going.push_back(i);
    }
    targets.swap(going);
  }

  // Peers that acknowledge get the line with its id; its longer head may cut
  // a long line further, and then the others get the same shorter text.
  // Peers that read UTF-8 get the characters typed; so that every recipient
  // and the echo have the same line, the others get those characters in
  // the OEM form. A sealed line has less room.
  bool any_tracked = false, any_utf8 = false, any_sealed = false, all_sealed = !targets.empty();
  for (int i : targets) {
    const std::uint32_t caps = g.peers[i]->caps;
    any_tracked |= (caps & net::CAP_ACK) != 0;
    any_utf8 |= (caps & net::CAP_ACK) && (caps & net::CAP_UTF8);
    any_sealed |= seals(g.peers[i]);
    all_sealed &= seals(g.peers[i]);
  }
  const std::size_t limit = any_sealed ? net::sealed_datagram_limit : net::max_datagram;
  delivery d;
  net::built_message tracked, tracked8;
  if (any_tracked) d.id = new_message_id();
  if (any_utf8) {
    // A terminal in another code page may hand over bytes that are no UTF-8.
    const std::string line8 = core::valid_utf8(typed) ? typed : plat::oem_to_display(text);
    tracked8 = net::build_tracked(d.id, selection != nullptr, g.shown_name(), line8, true, limit);
    text = plat::display_to_oem(tracked8.text);
    if (text.size() > typed_line_limit) text.resize(typed_line_limit);
  }
  if (any_tracked) {
    tracked = net::build_tracked(d.id, selection != nullptr, g.activeUserName, text, false, limit);
    text = tracked.text;
  }
  d.bytes = tracked.bytes;
  d.bytes8 = tracked8.bytes;
  // The builder may cut a long line further to fit the datagram: the echo,
  // the history and the log show what went out, not what was typed.
  const net::built_message m =
      net::build_message(selection ? net::datagram_kind::to_message : net::datagram_kind::message,
                         g.activeUserName, text);
  const core::user_entry* first = nullptr;
  std::vector<std::string> went_to;
  // Never one datagram twice to one address and port.
  std::set<std::pair<std::string, std::uint16_t>> done;
  for (int i : targets) {
    core::user_entry* e = g.peers[i];
    if (!done.insert({e->address, e->port}).second) continue;
    const std::uint32_t addr = plat::parse_dotted(e->address);
    const bool acks = (e->caps & net::CAP_ACK) != 0;
    const bool utf8 = acks && (e->caps & net::CAP_UTF8);
    const awaited r{addr,        e->port, e->shown_name(),
                    e->instance, utf8,    seals(e) ? e->key : std::string()};
    if (acks) {
      if (!send_copy(r, utf8 ? d.bytes8 : d.bytes, true)) continue;
    } else if (!net_.send(m.bytes, addr, e->port)) {
      continue;
    }
    if (result.recipients++ == 0) first = e;
    went_to.push_back(e->shown_name());
    if (acks) d.waiting.push_back(r);
  }
  if (!skipped_key.empty())
    view_.add_text_line(g, nullptr, core::text(core::TEXT_NOT_SENT_KEY, joined_names(skipped_key)),
                        std::string());
  if (!skipped_clear.empty())
    view_.add_text_line(g, nullptr,
                        core::text(core::TEXT_NOT_SENT_CLEAR, joined_names(skipped_clear)),
                        std::string());
  if (result.recipients > 0) {
    echo_being_shown_ = ++echo_count_;
    std::string shown;
    // In UTF-8 whatever went out in it, and wherever the own name or the
    // mark needs it.
    const std::string mark = all_sealed ? core::text_of(core::TEXT_MARK_SEALED) : std::string();
    if (any_utf8 || !g.activeUserNameUtf8.empty() || !mark.empty()) {
      const std::string me = g.shown_name();
      const std::string recipient = !selection               ? std::string()
                                    : result.recipients == 1 ? first->shown_name()
                                                             : "*";
      const std::string went = any_utf8 ? tracked8.text : plat::oem_to_display(m.text);
      // Queued before the view shows it, as a received line is.
      d.history = record_sent(went, selection ? joined_names(went_to) : std::string(),
                              !mark.empty(), !d.waiting.empty());
      shown = view_.add_text_line(g, &me, went, recipient, mark);
      conv::record_sent_line(g, went);
    } else {
      const std::string recipient = !selection               ? std::string()
                                    : result.recipients == 1 ? first->name
                                                             : "*";
      d.history =
          record_sent(plat::oem_to_display(m.text),
                      selection ? joined_names(went_to) : std::string(), false, !d.waiting.empty());
      shown = view_.add_line(g, &g.activeUserName, m.text, recipient);
      conv::record_sent_line(g, plat::oem_to_display(m.text));
    }
    echo_being_shown_ = 0;
    result.clear_input = g.ClearInput != 0;
    if (!d.waiting.empty()) {
      d.echo = echo_count_;
      d.shown = shown;
      d.tracked = d.waiting.size();
      d.sent_ms = steady_ms();
      deliveries_.push_back(std::move(d));
      schedule_delivery_timer();
    }
  }
  result.focus_input = true;
  return result;
}

void program::handle_tracked(const net::event& e) {
  // A repeat whose acknowledgement was lost is acknowledged again (by the
  // receiver) but shown once.
  std::deque<std::uint64_t>& seen = seen_ids_[{e.addr, e.port}];
  if (std::find(seen.begin(), seen.end(), e.msg_id) != seen.end()) return;
  seen.push_back(e.msg_id);
  if (seen.size() > seen_ids_per_sender) seen.pop_front();
  // Senders forging addresses must not grow this without end.
  if (seen_ids_.size() > seen_senders) seen_ids_.erase(seen_ids_.begin());
  if (!e.sealed) {
    show_received(e.to_selected, e.user, e.text, e.utf8, std::string(), false);
    return;
  }
  // The name its signed identity gives, not the one inside: the box proves
  // only the key. Verified only while that key is trusted.
  std::string from = e.utf8 ? e.user : plat::oem_to_display(e.user);
  bool trusted = false;
  for (int i = 0; i < settings_.peers.count(); ++i) {
    const core::user_entry* p = settings_.peers[i];
    if (p->separator || p->key != e.sender_key) continue;
    from = p->shown_name();
    trusted |= p->keyTrust == core::KEY_TRUSTED;
  }
  show_received(e.to_selected, from, e.utf8 ? e.text : plat::oem_to_display(e.text), true,
                core::text_of(trusted ? core::TEXT_MARK_SEALED : core::TEXT_MARK_UNVERIFIED), true);
}

void program::handle_ack(const net::event& e) {
  for (auto it = deliveries_.begin(); it != deliveries_.end(); ++it) {
    if (it->id != e.msg_id) continue;
    // From the address and port it went to; or from another address of the
    // same instance (a second network card answering).
    std::string instance;
    for (int i = 0; i < settings_.peers.count(); ++i) {
      const core::user_entry* p = settings_.peers[i];
      if (!p->separator && p->port == e.port && plat::parse_dotted(p->address) == e.addr)
        instance = p->instance;
    }
    auto& w = it->waiting;
    // A line that went sealed is confirmed only by its recipient's key.
    auto r = std::find_if(w.begin(), w.end(), [&](const awaited& x) {
      if (!x.key.empty()) return e.sealed && e.sender_key == x.key;
      return (x.addr == e.addr && x.port == e.port) ||
             (!instance.empty() && x.instance == instance);
    });
    if (r == w.end()) return;
    w.erase(r);
    if (w.empty()) {
      const delivery done = std::move(*it);
      deliveries_.erase(it);
      finish_delivery(done, {});
      schedule_delivery_timer();
    }
    return;
  }
}

void program::finish_delivery(const delivery& d, const std::vector<std::string>& names) {
  if (history_ && d.history) {
    history_->set_delivery(d.history, names.empty()              ? hist::delivery::delivered
                                      : names.size() < d.tracked ? hist::delivery::partly
                                                                 : hist::delivery::failed);
  }
  if (names.empty()) {
    desk_.echo_delivered(d.echo, d.shown);
    return;
  }
  undelivered_ += static_cast<int>(names.size());
  view_.add_text_line(settings_, nullptr, core::text(core::TEXT_NOT_DELIVERED, joined_names(names)),
                      std::string());
}

namespace {

long long due_ms(long long sent_ms, std::size_t repeats) {
  constexpr std::size_t n = sizeof program::repeat_after_ms / sizeof program::repeat_after_ms[0];
  return sent_ms + (repeats < n ? program::repeat_after_ms[repeats] : program::give_up_after_ms);
}

}  // namespace

void program::schedule_delivery_timer() {
  desk_.timer_stop(TIMER_DELIVERY);
  if (deliveries_.empty()) return;
  long long next = due_ms(deliveries_.front().sent_ms, deliveries_.front().repeats);
  for (const delivery& d : deliveries_) next = std::min(next, due_ms(d.sent_ms, d.repeats));
  desk_.timer_start(TIMER_DELIVERY, static_cast<unsigned>(std::max(1LL, next - steady_ms())));
}

void program::delivery_timer() {
  constexpr std::size_t n = sizeof repeat_after_ms / sizeof repeat_after_ms[0];
  const long long now = steady_ms();
  std::vector<std::pair<delivery, std::vector<std::string>>> given_up;
  for (auto it = deliveries_.begin(); it != deliveries_.end();) {
    delivery& d = *it;
    // A late timer repeats once, not once for each repeat it missed.
    if (d.repeats < n && due_ms(d.sent_ms, d.repeats) <= now) {
      // Silent: the first copy has said whatever there was to say.
      for (const awaited& r : d.waiting) send_copy(r, r.utf8 ? d.bytes8 : d.bytes, false);
      while (d.repeats < n && due_ms(d.sent_ms, d.repeats) <= now) ++d.repeats;
    }
    if (d.repeats >= n && due_ms(d.sent_ms, d.repeats) <= now) {
      std::vector<std::string> names;
      for (const awaited& r : d.waiting) names.push_back(r.name);
      given_up.emplace_back(std::move(d), std::move(names));
      it = deliveries_.erase(it);
      continue;
    }
    ++it;
  }
  for (const auto& g : given_up) finish_delivery(g.first, g.second);
  schedule_delivery_timer();
}

void program::send_input(bool to_selected) {
  const std::string typed = desk_.input_text();
  std::vector<int> selection;
  if (to_selected) selection = desk_.list_selection();
  const send_result r = send(typed, to_selected ? &selection : nullptr);
  if (r.clear_input) desk_.input_set(std::string());
  if (r.focus_input) desk_.input_focus();
}

bool program::command(int id) {
  switch (id) {
    case CMD_SEND_ALL: send_input(false); break;
    case CMD_SEND_SELECTED: send_input(true); break;
    case CMD_REFRESH: refresh(); break;
    case CMD_CLEAR: view_.clear(); break;
    case CMD_PREFERENCES: desk_.open_dialog(core::dialog::preferences); break;
    case CMD_USER_INFO: desk_.open_dialog(core::dialog::user_info); break;
    case CMD_PEER_LISTING: desk_.open_dialog(core::dialog::error_log); break;
    case CMD_ABOUT: desk_.open_dialog(core::dialog::about); break;
    case CMD_NET_CHECK:
      // Started first: the dialog opens on its first report.
      start_net_check();
      desk_.open_dialog(core::dialog::net_check);
      break;
    case CMD_SHOW_WINDOW:
      if (desk_.state() == core::window_state::minimised) desk_.window_restore();
      desk_.window_raise();
      break;
    case CMD_STATUS_ONLINE: set_status(core::STATUS_ONLINE); break;
    case CMD_STATUS_AWAY: set_status(core::STATUS_AWAY); break;
    case CMD_STATUS_DND: set_status(core::STATUS_DND); break;
    case CMD_EXIT: desk_.request_close(); break;
    case CMD_USE_NAME1: use_user_name(1); break;
    case CMD_USE_NAME2: use_user_name(2); break;
    case CMD_ESC:
      if (settings_.EscMinimizeKey) desk_.window_minimise();
      break;
    default: return false;
  }
  return true;
}

bool program::close_requested() {
  const core::global_var& g = settings_;
  if (ending_unsaved_) return true;
  if (g.Everlasting) return false;
  if (g.ConfirmQuit &&
      core::caption_box(desk_, core::text_of(core::TEXT_CONFIRM_QUIT), core::tr("Confirm"),
                        core::box_buttons::yes_no, core::box_icon::question) != core::BOX_YES)
    return false;
  save_state();
  return true;
}

void program::shut_down() {
  if (settings_.IntervalBroadcast != 0) desk_.timer_stop(TIMER_DISCOVERY);
  if (pacer_.waiting()) desk_.timer_stop(TIMER_ANNOUNCE);
  pacer_.reset();
  // Lines still unconfirmed at the end are neither repeated nor reported.
  if (!deliveries_.empty()) desk_.timer_stop(TIMER_DELIVERY);
  deliveries_.clear();
  if (keys_.active()) desk_.timer_stop(TIMER_KEYS);
  check_.cancel();
  // Every connection closes; parts stay for a later run's offer to go on.
  stop_files();
  if (known_unsaved_) save_known_peers();
  if (networks_timer_on_) desk_.timer_stop(TIMER_NETWORKS);
  networks_timer_on_ = false;
  save_remembered();
  if (settings_.EnableLog) log_.close();
  // Every line shown is on the disk before the program ends.
  close_history();
  sound_.stop();
  net_.stop_receiver();
}

void program::close_network() {
  // The last lines (a script's one line) go before the socket does; absent
  // hosts cannot hold the end for longer than this.
  net_.flush_sends(1000);
  net_.close();
}

}  // namespace app
