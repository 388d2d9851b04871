// Files between peers: the engine as the settings want it, the peers it
// may deal with, offers and answers, and what the view, the offer prompt
// and the transfers window show of it.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "conversation/notify.h"
#include "core/ids.h"
#include "core/texts.h"
#include "core/translate.h"
#include "net/datagram.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace app {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

// "big.iso (1.0 GB)" says one file; several say how many.
std::string what_of(std::size_t files, std::uint64_t total) {
  // One file is described by its size alone; its name comes from the title the caller puts beside
  // it.
  if (files == 1) return size_text(total);
  return core::text(core::TEXT_FILE_COUNT, static_cast<unsigned>(files), size_text(total));
}

// The states in which a transfer may change by itself and is worth redrawing on a timer. An offer
// waiting for the user's answer is not among them, nor is any ended state.
bool moving(xfer::state s) {
  switch (s) {
    case xfer::state::preparing:
    case xfer::state::offering:
    case xfer::state::connecting:
    case xfer::state::checking:
    case xfer::state::running:
    case xfer::state::interrupted: return true;
    default: return false;
  }
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return core::fill_text(core::tr("%s bytes"), std::to_string(bytes));
  // Whole units and tenths, in the language's form ("1,5 МБ").
  static const char* const units[] = {core::tr_mark("%s.%s KB"), core::tr_mark("%s.%s MB"),
                                      core::tr_mark("%s.%s GB"), core::tr_mark("%s.%s TB"),
                                      core::tr_mark("%s.%s PB"), core::tr_mark("%s.%s EB")};
  // The first unit is KB, so one division is done before the loop; 1536 bytes give 1.5 and stay at
  // index 0.
  double v = static_cast<double>(bytes) / 1024.0;
  std::size_t u = 0;
  // 1023.96 MB reads "1024.0 MB" otherwise.
  while (v >= 1023.95 && u + 1 < sizeof units / sizeof units[0]) {
    // 1048575 bytes are 1023.999 KB, which would be printed as 1024.0; one more division makes it
    // 1.0 MB. The bound on u keeps the largest unit as the last one.
    v /= 1024.0;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  const std::string number = buf;
  const std::size_t dot = number.find('.');
  // The digits before and after the point go in as separate arguments, so that the translated form
  // supplies the separator: "1.5" is passed as "1" and "5".
  return core::fill_text(core::tr(units[u]), number.substr(0, dot),
                         dot == std::string::npos ? std::string("0") : number.substr(dot + 1));
}

// Flattens one engine snapshot into what the transfers window shows. It reads nothing but its
// argument, so report_transfers() and transfer_rows() give the same row for the same snapshot.
core::transfer_row transfer_row_of(const xfer::transfer_info& t) {
  core::transfer_row r;
  r.id = t.id;
  r.outgoing = t.outgoing;
  r.peer = t.who.name;
  // While data flows the row names the file being moved; before and after that, and when no
  // current file is known, the title of the whole transfer.
  r.name = t.st == xfer::state::running && !t.current.empty() ? t.current : t.title;
  r.total = t.total;
  r.done = t.done;
  r.bytes_per_second = t.bytes_per_second;
  // A rate below one byte a second gives no useful estimate and could divide by zero, and the
  // sizes are unsigned, so DONE above TOTAL would wrap to a huge remainder. With 1000 bytes left
  // at 300 a second, 3.33 plus 0.5 is cut to 3 seconds.
  if (t.st == xfer::state::running && t.bytes_per_second >= 1 && t.total >= t.done)
    r.seconds_left =
        static_cast<long long>(static_cast<double>(t.total - t.done) / t.bytes_per_second + 0.5);
  r.files = static_cast<int>(t.files);
  r.files_done = static_cast<int>(t.files_done);
  r.can_cancel = !xfer::is_finished(t.st);
  // An interrupted transfer can be resumed as it is; a failed one needs the engine's word that it
  // is resumable.
  r.can_resume = t.st == xfer::state::interrupted || (t.st == xfer::state::failed && t.resumable);
  r.folder = t.folder;
  switch (t.st) {
    case xfer::state::preparing: r.state = core::text_of(core::TEXT_FILE_ST_PREPARING); break;
    case xfer::state::offering: r.state = core::text_of(core::TEXT_FILE_ST_OFFERING); break;
    case xfer::state::waiting: r.state = core::text_of(core::TEXT_FILE_ST_WAITING); break;
    case xfer::state::connecting: r.state = core::text_of(core::TEXT_FILE_ST_CONNECTING); break;
    case xfer::state::checking: r.state = core::text_of(core::TEXT_FILE_ST_CHECKING); break;
    case xfer::state::running:
      r.state = size_text(static_cast<std::uint64_t>(t.bytes_per_second)) + "/s";
      break;
    case xfer::state::interrupted: r.state = core::text_of(core::TEXT_FILE_ST_INTERRUPTED); break;
    case xfer::state::done: r.state = core::text_of(core::TEXT_FILE_ST_DONE); break;
    case xfer::state::failed: r.state = core::text(core::TEXT_FILE_ST_FAILED, t.error); break;
    case xfer::state::cancelled: r.state = core::text_of(core::TEXT_FILE_ST_CANCELLED); break;
    case xfer::state::declined: r.state = core::text_of(core::TEXT_FILE_ST_DECLINED); break;
    case xfer::state::expired: r.state = core::text_of(core::TEXT_FILE_ST_EXPIRED); break;
  }
  return r;
}

std::string program::download_folder() const {
  // An empty setting stands for the platform's own download folder, looked up on each call.
  return settings_.FilesFolder.empty() ? plat::download_folder() : settings_.FilesFolder;
}

void program::wake_transfers() {
  // One message at a time, as the inbox does: progress from a fast
  // transfer must not fill the window's queue.
  if (transfer_wake_.exchange(true)) return;
  // The flag stays set until take_transfers() clears it. If the message could not be posted nobody
  // would clear it, and every later wake would return early, so it is taken back here.
  if (!desk_.post(WM_TRANSFER, 0, 0)) transfer_wake_ = false;
}

// Brings the engine in line with the settings and the socket, and may be called again at any time:
// it stops, starts or restarts as needed and otherwise leaves a running engine alone. Returns
// whether the engine runs afterwards.
bool program::start_files(bool tell) {
  const core::global_var& g = settings_;
  // Four conditions must hold together: active keys, encryption not switched off, no proxy, and an
  // open UDP socket.
  const bool wanted = keys_.active() && g.Encryption != core::ENCRYPTION_OFF && !g.enableProxy &&
                      net_.udp() != plat::no_socket;
  const bool was = files_.running();
  // A changed port also stops the engine here; the next block then starts it again on the new port
  // within the same call.
  if (was && (!wanted || files_port_ != g.Port)) stop_files();
  if (wanted && !files_.running()) {
    int err = 0;
    if (files_.start(g.Port, keys_, err)) {
      files_port_ = g.Port;
      files_failed_port_ = 0;
      // The engine has not heard of any peer yet.
      file_peers_.clear();
    } else if (files_failed_port_ != g.Port) {
      // Remembers the port already complained about, so that repeated calls with the same failing
      // port add one line to the view, not one each time. A successful start clears it.
      files_failed_port_ = g.Port;
      view_.add_text_line(
          settings_, nullptr,
          core::text(core::TEXT_FILE_LISTEN, static_cast<unsigned>(g.Port), plat::error_text(err)),
          std::string());
    }
  }
  const bool now = files_.running();
  net_.use_files(now);
  if (now != was) {
    net_.publish_view(settings_);
    // The others learn at once whether offers may come.
    if (tell) announce();
  }
  // Done even when the engine's state did not change, since the peers may have; without a running
  // engine it does nothing.
  sync_file_peers();
  return now;
}

void program::stop_files() {
  files_.stop();
  files_port_ = 0;
  // Without the engine no report would come to switch the timer off, so the timer and its flag are
  // dealt with together here.
  if (transfers_timer_on_) desk_.timer_stop(TIMER_TRANSFERS);
  transfers_timer_on_ = false;
}

// Hands the engine the peers it may deal with, built from the peer list in list order. file_peers_
// holds what the engine was last given, and start_files() empties it for a fresh engine.
void program::sync_file_peers() {
  if (!files_.running()) return;
  std::vector<xfer::peer> peers;
  const core::global_var& g = settings_;
  for (int i = 0; i < g.peers.count(); ++i) {
    const core::user_entry* e = g.peers[i];
    // Separators are rows without a peer behind them. A peer without a key is left out even if it
    // says it can take files.
    if (e->separator || !(e->caps & net::CAP_FILES) || e->key.empty()) continue;
    xfer::peer p;
    p.addr = plat::parse_dotted(e->address);
    p.port = e->port;
    p.key = e->key;
    p.name = e->shown_name();
    peers.push_back(std::move(p));
  }
  const auto same = [](const xfer::peer& a, const xfer::peer& b) {
    return a.addr == b.addr && a.port == b.port && a.key == b.key && a.name == b.name;
  };
  // The sizes are compared first because std::equal takes the second list's length for granted.
  // Order counts: the same peers in another order are handed over again.
  if (peers.size() == file_peers_.size() &&
      std::equal(peers.begin(), peers.end(), file_peers_.begin(), same))
    return;
  file_peers_ = peers;
  files_.set_peers(peers);
}

// Offers PATHS to the peers at the rows in SELECTION and returns how many the offer went to; 0
// also covers an empty selection, no paths and an engine that is off. Peers left out are named in
// the view, grouped by reason, so one unsuitable peer does not hold up the rest.
int program::offer_files(const std::vector<std::string>& paths, const std::vector<int>& selection) {
  core::global_var& g = settings_;
  if (selection.empty()) {
    core::report_text(desk_, core::TEXT_NO_SELECTED_USERS);
    return 0;
  }
  if (paths.empty()) return 0;
  if (!files_.running()) {
    // Nobody could fetch them from here: say so rather than blame the peers.
    std::string title = paths[0];
    const std::size_t sep = title.find_last_of("/\\");
    // "docs/big.iso" becomes "big.iso"; a path that ends in a separator stays whole, as nothing
    // would be left of it.
    if (sep != std::string::npos && sep + 1 < title.size()) title.erase(0, sep + 1);
    std::vector<std::string> names;
    for (int row : selection)
      if (const core::user_entry* e = g.peers[row]; e && !e->separator)
        names.push_back(e->shown_name());
    view_.add_text_line(
        g, nullptr,
        core::text(core::TEXT_FILE_FAILED, core::text(core::TEXT_FILE_TO, title, joined(names)),
                   core::text_of(core::TEXT_FILES_OFF)),
        std::string());
    return 0;
  }
  std::vector<xfer::peer> to;
  std::vector<std::string> left_out, key_changed;
  std::set<std::pair<std::uint32_t, std::uint16_t>> seen;
  for (int row : selection) {
    const core::user_entry* e = g.peers[row];
    if (!e || e->separator) continue;
    const std::uint32_t addr = plat::parse_dotted(e->address);
    // Two rows with the same address and port are one peer. The first row selected counts, and
    // later ones are neither offered to nor reported.
    if (!seen.insert({addr, e->port}).second) continue;
    // Never a connection to a program that did not ask for one.
    if (!(e->caps & net::CAP_FILES) || e->key.empty()) {
      left_out.push_back(e->shown_name());
      continue;
    }
    // Whoever holds a key not accepted yet may be someone else.
    if (e->keyTrust == core::KEY_CHANGED) {
      key_changed.push_back(e->shown_name());
      continue;
    }
    xfer::peer p;
    p.addr = addr;
    p.port = e->port;
    p.key = e->key;
    p.name = e->shown_name();
    to.push_back(std::move(p));
  }
  if (!left_out.empty())
    view_.add_text_line(g, nullptr, core::text(core::TEXT_FILE_NOT_OFFERED, joined(left_out)),
                        std::string());
  if (!key_changed.empty())
    view_.add_text_line(g, nullptr, core::text(core::TEXT_NOT_SENT_KEY, joined(key_changed)),
                        std::string());
  if (to.empty()) return 0;
  files_.offer(paths, to);
  report_transfers();
  // Counts the peers handed to the engine, not those who will accept; the outcome arrives later as
  // events in take_transfers().
  return static_cast<int>(to.size());
}

// Answers an offer with yes, an empty FOLDER meaning the default one. When the engine refuses, its
// error is shown and the prompt is not told to close.
bool program::accept_offer(std::uint32_t id, const std::string& folder) {
  std::string error;
  if (!files_.accept(id, folder.empty() ? download_folder() : folder, error)) {
    desk_.message_box(error, core::tr("Error"), core::box_buttons::ok, core::box_icon::error);
    return false;
  }
  // Any other view of the prompt goes.
  desk_.offer_closed(id);
  report_transfers();
  return true;
}

void program::decline_offer(std::uint32_t id) {
  files_.decline(id);
  desk_.offer_closed(id);
  report_transfers();
}

void program::cancel_transfer(std::uint32_t id) {
  xfer::transfer_info t;
  // Must be read before the cancel, which may change the state. Only an incoming transfer still
  // waiting for an answer has a prompt to close.
  const bool waiting = files_.info(id, t) && !t.outgoing && t.st == xfer::state::waiting;
  files_.cancel(id);
  if (waiting) desk_.offer_closed(id);
  report_transfers();
}

void program::resume_transfer(std::uint32_t id) {
  files_.resume(id);
  report_transfers();
}

void program::clear_finished_transfers() {
  files_.forget_finished();
  report_transfers();
}

std::vector<core::transfer_row> program::transfer_rows() const {
  std::vector<core::transfer_row> rows;
  for (const xfer::transfer_info& t : files_.snapshot()) rows.push_back(transfer_row_of(t));
  return rows;
}

// Gives the window a fresh list and keeps the refresh timer in step with it. Call it after
// anything that changes a transfer, as the actions above do; otherwise the timer could stay off
// while something moves.
void program::report_transfers() {
  const std::vector<xfer::transfer_info> all = files_.snapshot();
  std::vector<core::transfer_row> rows;
  bool any_moving = false;
  for (const xfer::transfer_info& t : all) {
    rows.push_back(transfer_row_of(t));
    any_moving |= moving(t.st);
  }
  desk_.transfers_report(rows);
  // Started and stopped only when movement begins or ends, so that frequent reports do not keep
  // restarting the timer and putting off its tick.
  if (any_moving && !transfers_timer_on_) desk_.timer_start(TIMER_TRANSFERS, transfers_ms);
  if (!any_moving && transfers_timer_on_) desk_.timer_stop(TIMER_TRANSFERS);
  transfers_timer_on_ = any_moving;
}

// Gathers what the prompt needs for an incoming offer: the sender as the peer list knows him, the
// standing of his key, the files and the time left. Writes the line in the view as well.
void program::show_offer(std::uint32_t id) {
  xfer::manifest m;
  xfer::peer from;
  xfer::transfer_info t;
  // Each lookup fails once the engine no longer knows the offer; then there is nothing to ask.
  if (!files_.offer_details(id, m, from) || !files_.info(id, t)) return;
  core::file_offer o;
  o.id = id;
  o.sender = from.name;
  o.address = plat::dotted(from.addr);
  // What the list says of the key the connection proved.
  int trust = core::KEY_NONE;
  const core::global_var& g = settings_;
  for (int i = 0; i < g.peers.count(); ++i) {
    const core::user_entry* e = g.peers[i];
    // Peers are matched by key, not by address. Several entries may hold the same key: the last
    // one found decides, except that a changed key ends the search, so a trusted entry cannot
    // cover it.
    if (e->separator || e->key != from.key) continue;
    o.sender = e->shown_name();
    trust = e->keyTrust;
    if (trust == core::KEY_CHANGED) break;
  }
  // Starts from the trusted wording and takes it back: a changed key comes first, then a key that
  // is unlisted, not trusted, or still among those first seen. The last kind reads as a first
  // meeting although key_trusted below is true.
  int text = core::TEXT_FILE_KEY_TRUSTED;
  if (trust == core::KEY_CHANGED) text = core::TEXT_FILE_KEY_CHANGED;
  else if (trust != core::KEY_TRUSTED || first_seen_keys_.count(from.key))
    text = core::TEXT_FILE_KEY_FIRST;
  o.key_state = core::text_of(text);
  o.key_trusted = trust == core::KEY_TRUSTED;
  // Folders are not listed by themselves; the paths of the files show them.
  for (const xfer::entry& e : m.entries)
    if (!e.folder) o.files.push_back({e.path, e.size});
  o.total = m.total_bytes();
  o.folder = download_folder();
  // The deadline and this reading must come from the same monotonic clock. One already past gives
  // 0, not a negative time.
  const long long left = t.expires_ms - static_cast<long long>(plat::monotonic_ms());
  o.expires_in_ms = left > 0 ? left : 0;
  view_.add_text_line(
      settings_, nullptr,
      core::text(core::TEXT_FILE_OFFERED_IN, o.sender, t.title, what_of(m.file_count(), o.total)),
      std::string());
  desk_.offer_files(o);
}

void program::take_transfers() {
  // Cleared before the events are taken: one that arrives during the loop can then post a new
  // message. Cleared afterwards, its wake would be swallowed and the event left lying.
  transfer_wake_ = false;
  core::global_var& g = settings_;
  for (const xfer::event& ev : files_.take_events()) {
    xfer::transfer_info t;
    // The transfer may have been forgotten since the event was queued; without its details there
    // is nothing to say.
    if (!files_.info(ev.id, t)) continue;
    const std::string& who = t.who.name;
    const std::string subject =
        core::text(t.outgoing ? core::TEXT_FILE_TO : core::TEXT_FILE_FROM, t.title, who);
    std::string line;
    bool ended = false;
    switch (ev.kind) {
      // Writes its own line, so LINE stays empty and none is added below.
      case xfer::event_kind::incoming: show_offer(ev.id); break;
      case xfer::event_kind::offered:
        line = core::text(core::TEXT_FILE_OFFERED_OUT, t.title, what_of(t.files, t.total), who);
        break;
      // Not counted as an end: the line appears, but without the notification.
      case xfer::event_kind::offer_failed:
        line = core::text(core::TEXT_FILE_FAILED, subject, t.error);
        break;
      case xfer::event_kind::resumed: line = core::text(core::TEXT_FILE_RESUMED, subject); break;
      case xfer::event_kind::refused:
        line = core::text(core::TEXT_FILE_REFUSED, who, t.error);
        break;
      case xfer::event_kind::accepted:
        line = core::text(core::TEXT_FILE_ACCEPTED, who, t.title);
        break;
      case xfer::event_kind::declined:
        line = core::text(core::TEXT_FILE_DECLINED, who, t.title);
        ended = true;
        break;
      case xfer::event_kind::finished:
        // A received transfer also tells the files, their size and the folder they went to; a sent
        // one needs just title and peer.
        line = t.outgoing ? core::text(core::TEXT_FILE_SENT, t.title, who)
                          : core::text(core::TEXT_FILE_RECEIVED, t.title, what_of(t.files, t.total),
                                       who, t.folder);
        ended = true;
        break;
      case xfer::event_kind::failed:
        line = core::text(core::TEXT_FILE_FAILED, subject, t.error);
        ended = true;
        break;
      case xfer::event_kind::cancelled:
        line = t.cancelled_by_peer ? core::text(core::TEXT_FILE_CANCELLED_BY_PEER, subject, who)
                                   : core::text(core::TEXT_FILE_CANCELLED, subject);
        ended = true;
        break;
      case xfer::event_kind::expired:
        line = core::text(core::TEXT_FILE_EXPIRED, subject);
        ended = true;
        break;
    }
    if (!line.empty()) view_.add_text_line(g, nullptr, line, std::string());
    // A prompt still open for it goes: withdrawn, expired, cancelled.
    if (ended && !t.outgoing) desk_.offer_closed(ev.id);
    // The end draws attention as an arrived message does; one the user
    // ended here needs none.
    if (ended && !(ev.kind == xfer::event_kind::cancelled && !t.cancelled_by_peer))
      conv::notify_message(g, desk_, sound_, true);
  }
  // One report after the loop covers all events taken.
  report_transfers();
}

}  // namespace app
