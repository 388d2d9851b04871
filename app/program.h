// The running program: the settings, the network, the conversation, sound
// and log, and the rules every front end shares (start, apply, commands,
// the quit rules, shutdown, posted messages and timers). A front end makes
// one, forwards its commands, close requests, posted messages and timers to
// it, and maps the window interface onto its toolkit.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/announcement.h"
#include "app/discovery.h"
#include "app/net_check.h"
#include "config/settings.h"
#include "conversation/log.h"
#include "conversation/message_view.h"
#include "conversation/notify.h"
#include "core/desktop.h"
#include "core/global_var.h"
#include "crypto/keyring.h"
#include "crypto/known_peers.h"
#include "history/history.h"
#include "net/event.h"
#include "net/network.h"
#include "transfer/engine.h"

namespace app {

// Text 71 filled: "Mervok v2.3. User: anna (Away)"; display form.
std::string window_title(const core::global_var& g);
// The discovery timer's period for IntervalBroadcast SECONDS (not 0).
unsigned discovery_period_ms(int seconds);
// Text 73 filled, at most 63 characters.
std::string tray_tip(const core::global_var& g);
// "512 bytes", "12.5 MB", "1.0 GB" (1024 to the next unit).
std::string size_text(std::uint64_t bytes);
// A transfer's row as the transfers window and the console show it.
core::transfer_row transfer_row_of(const xfer::transfer_info& t);

class program : private net::receiver_sink {
 public:
  // Everything reports to D, which outlives the program.
  explicit program(core::desktop& d, conv::sound_device& sound = conv::platform_sound());
  ~program() override;
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  core::global_var& settings() { return settings_; }
  const core::global_var& settings() const { return settings_; }
  // What the preferences edit until they are accepted.
  core::global_var& working_copy() { return working_; }
  net::endpoint& network() { return net_; }
  conv::sound_player& sound() { return sound_; }
  conv::log_file& log() { return log_; }
  conv::conversation& view() { return view_; }
  // The settings file of this run: what the load found in it.
  const config::settings_file& file() const { return file_; }

  // Takes "-f PATH" / "/F PATH" from the arguments.
  void parse_command_line(int argc, const char* const* argv);
  // Reads the settings; false after the loader's box. DESKTOP_BOTTOM: the
  // bottom edge of the primary desktop.
  bool load(int desktop_bottom);
  // Writes the settings; PLACE null: no window. False after one box.
  // Nothing is written once a start found the port taken.
  bool save(const config::window_place* place);
  // Writes the settings with what the window shows now (colours and font
  // read back, its place and state): at a granted close, after accepted
  // preferences, at a signal or the end of the desktop session.
  bool save_state();

  // Configures the running program from the settings: FULL once at
  // start-up, then partially with the steps named by changeFlags.
  void apply_settings(bool full);
  // The preferences were accepted: changeFlags from the working copy (in
  // its stored form by now), the copy made live, the changed groups
  // applied. Returns the bits the comparison set.
  std::uint32_t accept_preferences();

  // A command by number; false for a number that is not one.
  bool command(int id);
  // The quit rules for a close request: true when it is granted, and then
  // the settings have been saved and the front end destroys its window.
  bool close_requested();
  // The destruction of the main window after a granted close, in order:
  // timers, log, sound, receiver. The sockets close with close_network.
  void shut_down();
  void close_network();

  // The handlers of WM_USERID (received datagrams wait), WM_USERMSG,
  // WM_USERTOMSG and WM_HISTORY. True when MSG was one of them.
  bool handle_posted(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);
  // A posted message that will never be handled owns nothing.
  static void discard_posted(unsigned, std::uintptr_t, std::intptr_t) {}
  // Timer 1000 runs a discovery round; timer 1002 sends an announcement
  // that had to wait; timer 1004 takes the next batch of received datagrams;
  // timer 1006 repeats lines not yet acknowledged, or gives up on them.
  void on_timer(int id);
  // Handles what the receiver has queued, a batch at a time.
  void take_received();

  // What a send leaves to the front end.
  struct send_result {
    // How many addresses and ports it was sent to.
    int recipients = 0;
    // The line went out and ClearInput is on.
    bool clear_input = false;
    // A send was tried: the input line takes the focus back.
    bool focus_input = false;
  };
  // Sends TEXT (display form) to every peer, or with SELECTION to those
  // selected (rows of the user list). Echoes, records and logs what went
  // out; an empty selection gets the "No selected users" box.
  send_result send(const std::string& text, const std::vector<int>* selection);

  // The commands, by what they do.
  void set_status(short status);
  void use_user_name(int which);  // 1 or 2
  // Ages out silent peers, queries every resolved host, advances the round.
  // Returns the number of Hosts entries. While every listed peer announces
  // itself each round, a round is this instance's announcement alone.
  int discovery_round();
  // The user's refresh (and a start or a new network): a round that every
  // peer answers.
  void refresh();
  // Where a round goes: the Hosts entries in use (an automatic one while
  // its network is there) at Port, and the learned peers.
  net::target_list round_targets() const;
  const learned_peers& learned() const { return learned_; }
  // The machine's networks as last read (loopback left out).
  const network_list& networks() const { return networks_; }
  // How often TIMER_NETWORKS reads the interfaces again.
  static constexpr unsigned networks_check_ms = 5000;

  // The peer list: two separators and one entry per peer heard from, kept
  // index for index with the user list of the window.
  void rebuild_peer_list();
  // A peer's identity as the receiver parsed it: listed, moved, renamed or
  // refreshed.
  void handle_identity(net::event e);
  // Removes the peer at POS with a "has disconnected" line.
  void remove_aged_peer(int pos);
  // The user accepts the key of SHOWN (a copy of a peer entry, as the user
  // info dialog holds it): found again by its key, address and port, the
  // key is remembered for that peer and its entry trusted. False when no
  // such entry is listed or its key was trusted already.
  bool accept_key(const core::user_entry& shown);
  // Number of peers plus one, as the tray tooltip counts them.
  int tray_user_count() const { return settings_.peers.count() - 1; }

  // Lines sent to peers that acknowledge them, still waiting for some.
  int deliveries_pending() const { return static_cast<int>(deliveries_.size()); }
  // Recipients given up on since the start: each had a "Not delivered to" line.
  int undelivered() const { return undelivered_; }
  // While the echo of a sent line goes into the view: its echo number (as
  // core::desktop::echo_delivered gives it later), else 0. A front end keys
  // the view's line by it.
  std::uint32_t echo_being_shown() const { return echo_being_shown_; }
  // A line is repeated to a recipient that has not acknowledged it this long
  // after it first went out; at the last, it is given up on. Ten copies in
  // eight seconds: at 30% loss each way one line in about 170,000 never
  // arrives, where five copies would lose one in 400.
  static constexpr long long repeat_after_ms[] = {500,  1000, 1500, 2000, 3000,
                                                  4000, 5000, 6000, 7000};
  static constexpr long long give_up_after_ms = 8000;

  // The keys of this run (inactive while Encryption is 0 or the key file
  // cannot be used) and the peers' keys first seen.
  crypto::keyring& keys() { return keys_; }
  crypto::known_peers& known_peers() { return known_; }
  // How often TIMER_KEYS looks at the ephemeral keys.
  static constexpr unsigned keys_check_ms = 5000;

  // Files (file_offers.cpp). PATHS (display form; files or folders) offered
  // to the users at SELECTION (rows of the user list); lines in the view
  // say who gets them and who was left out (a program that takes no files).
  // An empty selection gets the "No selected users" box. Returns how many
  // peers it went to.
  int offer_files(const std::vector<std::string>& paths, const std::vector<int>& selection);
  // The user's answer to an offer (core::desktop::offer_files). FOLDER:
  // display form. False after a box that says why (the folder is gone).
  bool accept_offer(std::uint32_t id, const std::string& folder);
  void decline_offer(std::uint32_t id);
  // The transfers window's buttons, by transfer id.
  void cancel_transfer(std::uint32_t id);
  void resume_transfer(std::uint32_t id);
  void clear_finished_transfers();
  // Where accepted files go unless the user chooses: the Files folder
  // setting, else the system's download folder (display form).
  std::string download_folder() const;
  // The file engine as the settings want it: listening on TCP Port while
  // the keys are in use (Encryption not 0) and the proxy is off, else
  // stopped; the identity says "files" while it listens. Called after the
  // network opens and when those settings change; a port that cannot be
  // opened is one line in the view. True when it listens. TELL: a change
  // is announced at once (else the next round says it).
  bool start_files(bool tell = true);
  xfer::engine& files() { return files_; }
  const xfer::engine& files() const { return files_; }
  // The transfers as rows, for the windows and the console.
  std::vector<core::transfer_row> transfer_rows() const;
  // How often the transfers window follows the progress.
  static constexpr unsigned transfers_ms = 500;

  // The searchable history (history_lines.cpp): the store while [History]
  // Keep is on and its database could be opened, else null. Owned by the
  // program; valid until the next apply of CHANGE_HISTORY or shut_down.
  hist::store* history() { return history_.get(); }
  // The history's database for the settings file SETTINGS_PATH: beside it.
  static std::string history_path(const std::string& settings_path);
  // How often old lines go at most, once HistoryDays limits their age.
  static constexpr std::int64_t history_age_every_s = 86400;

  // The network check (CMD_NET_CHECK, "Check again"): a new one each call.
  void start_net_check() { check_.start(settings_, net_); }
  const net_check& network_check() const { return check_; }

 private:
  bool deliver(net::event e) override;
  void send_failed() override;
  // Under the inbox lock: the window learns that something waits.
  bool wake_locked();
  bool restart_network();
  // The identity to the host list now, or when the second since the last
  // announcement is over; nothing while AnnounceIdentity is 0 or the
  // network is down.
  void announce();
  void announce_timer();
  void start_discovery_timer();
  void show_title();
  // CMD_SEND_ALL and CMD_SEND_SELECTED: the window's input line and
  // selection, sent.
  void send_input(bool to_selected);
  bool insert_peer(std::unique_ptr<core::user_entry> e);
  void remove_peer(int pos);
  // A MervokMsg: shown unless this sender's id was shown already.
  void handle_tracked(const net::event& e);
  void handle_ack(const net::event& e);
  void delivery_timer();
  void schedule_delivery_timer();
  // Encryption as the settings say: the key file read (or made) and the
  // keyring started, or everything stopped; problems in one box.
  void setup_keys();
  // What the known peers say of E's key (first seen: remembered, trusted).
  int trust_of(const core::user_entry& e);
  void save_known_peers();
  bool known_unsaved_ = false;
  // Keys first seen in this run: an offer from one says so.
  std::set<std::string> first_seen_keys_;
  void keys_timer();

  // History (history_lines.cpp).
  void open_history();
  void close_history();
  // Lines older than HistoryDays go: at once with FORCE, else when a day
  // has passed since the last time.
  void age_history(bool force);
  // A received line through the view, and into the history when shown.
  // Sender and text as show_received takes them.
  void show_received(bool to_me, const std::string& sender, const std::string& text, bool utf8,
                     const std::string& mark, bool sealed);
  // The echo of a sent line, in the display form; the key for set_delivery
  // (0 while no history is kept).
  std::uint64_t record_sent(const std::string& text, const std::string& recipients, bool sealed,
                            bool tracked);
  std::unique_ptr<hist::store> history_;
  std::int64_t history_aged_ = 0;

  // Files (file_offers.cpp).
  void wake_transfers();
  // The listed peers that announced "files" and have a key, to the engine.
  void sync_file_peers();
  void take_transfers();
  void report_transfers();
  void show_offer(std::uint32_t id);
  void stop_files();
  std::vector<xfer::peer> file_peers_;
  std::atomic<bool> transfer_wake_{false};
  bool transfers_timer_on_ = false;
  // The port the engine listens on, and the last one it could not open
  // (said once, not at every change of the settings).
  std::uint16_t files_port_ = 0;
  std::uint16_t files_failed_port_ = 0;

  // Targets, networks and what peers tell each other (peer_exchange.cpp).
  static net::peer_address entry_address(const core::user_entry& e);
  const core::user_entry* listed_at(const net::peer_address& a) const;
  void sync_auto_hosts();
  void take_interfaces(const std::vector<plat::interface_address>& list);
  void networks_timer();
  // A Hosts entry's address that is no broadcast address: asked for peers.
  bool bridgehead(const net::peer_address& a) const;
  void ask_peers(const net::peer_address& a, std::uint16_t start, int pages);
  // After an identity from A: a peer beyond the machine's networks becomes
  // a target, and a named one is asked whom it knows.
  void heard_identity(const net::peer_address& a, std::uint32_t caps);
  void handle_query(const net::event& e);
  // Whether a round must still ask: an old peer listed, or one that asked
  // since the last round and is not listed as announcing itself.
  bool old_peers_around();
  std::set<net::peer_address> unknown_askers_;
  void handle_ask_peers(const net::event& e);
  void handle_peers(const net::event& e);
  void publish_round_peers();
  void load_remembered();
  void save_remembered();
  bool full_round_ = true;
  bool networks_timer_on_ = false;
  bool round_announced_ = false;
  bool round_peers_changed_ = false;
  learned_peers learned_;
  network_list networks_;
  network_list interfaces_;  // every address and netmask, loopback too
  net::target_list remembered_;
  // Which peer beyond the networks a round asks besides the named hosts.
  std::size_t ask_turn_ = 0;
  std::string remembered_text_;
  bool remembered_failed_ = false;
  struct asked {
    std::uint16_t start = 0;
    long long sent_ms = 0;
    int pages = 0;
    bool again = false;
  };
  std::map<net::peer_address, asked> asking_;
  std::map<net::peer_address, std::pair<int, int>> answered_;

  // The copy of a line for R, sealed or as it is; false when it cannot go.
  struct awaited;
  bool send_copy(const awaited& r, const std::string& bytes, bool report);

  // One line sent to peers that acknowledge: who still owes an answer.
  struct awaited {
    std::uint32_t addr;  // network order
    std::uint16_t port;  // network order
    std::string name;    // as shown, for the failure line
    std::string instance;
    bool utf8;  // it gets bytes8
    // Sealed for the peer with this long-term key; each copy anew.
    std::string key;
  };
  struct delivery {
    std::uint64_t id = 0;
    std::uint32_t echo = 0;
    std::string shown;          // the echo line as the view has it
    std::string bytes, bytes8;  // MervokMsg in the OEM code page and in UTF-8
    long long sent_ms = 0;
    std::size_t repeats = 0;
    std::vector<awaited> waiting;
    std::size_t tracked = 0;    // how many were waited for at first
    std::uint64_t history = 0;  // the line's key in the history; 0: none
  };
  std::vector<delivery> deliveries_;
  // Finished: marked delivered, or the failure line with NAMES.
  void finish_delivery(const delivery& d, const std::vector<std::string>& names);
  int undelivered_ = 0;
  std::uint32_t echo_count_ = 0;
  std::uint32_t echo_being_shown_ = 0;
  // The last message ids shown per sender (address and port), so that a
  // repeat whose acknowledgement was lost is not shown twice.
  std::map<std::pair<std::uint32_t, std::uint16_t>, std::deque<std::uint64_t>> seen_ids_;

  core::desktop& desk_;
  conv::sound_device& sound_device_;
  // The port was taken at start (a second instance): the program ends
  // without writing the file the first one owns.
  bool ending_unsaved_ = false;
  config::settings_file file_;
  core::global_var settings_;
  core::global_var working_;
  conv::log_file log_;
  conv::sound_player sound_;
  conv::conversation view_{desk_, log_, sound_};
  announce_pacer pacer_;
  // What the receiver and the sender threads hand over; one wake-up posted
  // at a time, so that a flood never fills the window's queue ahead of the
  // user's input. Each event on its own heap block, so that moving one in
  // or out under the lock is a pointer and the receiver seldom waits.
  std::mutex inbox_mu_;
  std::deque<std::unique_ptr<net::event>> inbox_;
  bool wake_posted_ = false;
  bool send_failed_ = false;
  crypto::keyring keys_;
  crypto::known_peers known_;
  // After the keys it proves itself with; its threads end before they go.
  xfer::engine files_{[this] { wake_transfers(); }};
  net_check check_{desk_};
  // Last: its receiver thread stops before anything it hands to goes.
  net::endpoint net_{desk_, *this};
};

}  // namespace app
