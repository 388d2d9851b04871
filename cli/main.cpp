// mervok-cli: a console peer on the same core as the desktop programs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "cli/commands.h"
#include "cli/console_desktop.h"
#include "cli/history_search.h"
#include "cli/peer_keys.h"
#include "conversation/message_view.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "core/texts.h"
#include "core/translate.h"
#include "core/utf8.h"
#include "mervok_version.h"
#include "net/datagram.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

using core::tr;

std::string fill(const char* format, const std::string& a) { return core::fill_text(format, a); }
std::string fill(const char* format, const std::string& a, const std::string& b) {
  return core::fill_text(format, a, b);
}

using namespace std::chrono_literals;

// A typed line, posted by the reader thread; NULL wparam: end of input.
constexpr unsigned CLI_LINE = WM_USER_BASE + 200;
// SIGTERM, SIGHUP or SIGINT: save and end.
constexpr unsigned CLI_END = WM_USER_BASE + 201;

// Translated where shown (tr).
const char* const usage = core::tr_mark(
    "usage: TEXT | /to NAME[,NAME...] TEXT | /refresh | /status online|away|dnd | /name 1|2 |"
    " /users | /info NAME | /trust NAME | /clear | /netcheck | /file PATH [NAME,...] |"
    " /accept N [FOLDER] | /decline N | /cancel N | /resume N | /transfers | /quit  (a name"
    " with blanks or commas, a path with blanks, in double quotes)");

// As many characters as the input line of the windows takes.
constexpr std::size_t line_chars = 512;

void out(const std::string& text) { plat::console_write(plat::console_stream::out, text); }
void err(const std::string& text) { plat::console_write(plat::console_stream::err, text); }

// Characters of display TEXT: code points in UTF-8, else bytes.
std::size_t char_count(const std::string& text) {
  return cli::display_is_utf8() ? core::utf8_chars(text) : text.size();
}

// The first N characters of display TEXT.
std::string first_chars(const std::string& text, std::size_t n) {
  return cli::display_is_utf8() ? core::utf8_head(text, n) : text.substr(0, n);
}

// True when TEXT (display form) goes out whole: neither a datagram nor the
// echo's line (with a recipient of the longest kind) would cut it.
bool carried_whole(const core::global_var& g, const std::string& text, bool to_selected) {
  const std::string oem = plat::display_to_oem(text);
  const std::string& me = g.activeUserName;
  net::datagram_kind kind =
      to_selected ? net::datagram_kind::to_message : net::datagram_kind::message;
  if (net::build_message(kind, me, oem).bytes.size() !=
      net::build_message(kind, me, "").bytes.size() + oem.size())
    return false;
  // Peers that acknowledge get the longer head of a tracked line; with none
  // listed, the old datagram alone decides, as it always did.
  bool tracked = false, utf8 = false;
  for (int i = 0; i < g.peers.count(); ++i) {
    const core::user_entry* e = g.peers[i];
    tracked |= !e->separator && (e->caps & net::CAP_ACK) != 0;
    utf8 |= !e->separator && (e->caps & net::CAP_ACK) && (e->caps & net::CAP_UTF8);
  }
  if (tracked && net::build_tracked(0, to_selected, me, oem).bytes.size() !=
                     net::build_tracked(0, to_selected, me, "").bytes.size() + oem.size())
    return false;
  // Peers that read UTF-8 get the longer form of the same characters.
  if (utf8) {
    const std::string me8 = g.shown_name();
    return net::build_tracked(0, to_selected, me8, text, true).bytes.size() ==
           net::build_tracked(0, to_selected, me8, "", true).bytes.size() + text.size();
  }
  std::string recipient = to_selected ? std::string(15, '*') : std::string();
  return conv::compose_line(g, &me, oem, recipient).size() ==
         conv::compose_line(g, &me, "", recipient).size() + oem.size();
}

// Listed, announced "files" and has a key: offers may go to it.
bool takes_files(const core::user_entry& e) {
  return !e.separator && (e.caps & net::CAP_FILES) && !e.key.empty();
}

class peer {
 public:
  explicit peer(app::program& p) : prog_(p) {}

  // Where every offer goes with --accept-files; empty: each waits for /accept.
  std::string accept_into;

  // Offers PATH (display form) to the users NAMES, else to every user that
  // takes files. The number of peers it went to.
  int offer(const std::string& path, const std::vector<std::string>& names) {
    const core::global_var& g = prog_.settings();
    std::vector<int> rows;
    if (names.empty()) {
      for (int i = 0; i < g.peers.count(); ++i)
        if (takes_files(*g.peers[i])) rows.push_back(i);
      if (rows.empty()) {
        err(tr("Error: no listed user takes files") + std::string("\n"));
        return 0;
      }
    } else {
      rows = rows_of(names);
      for (const std::string& n : names)
        if (rows_of({n}).empty()) err(fill(tr("Error: no user %s"), cli::terminal_text(n)) + "\n");
      if (rows.empty()) return 0;
    }
    return prog_.offer_files({path}, rows);
  }

  // The offers the console has printed, taken at once with --accept-files.
  void take_offers(cli::console_desktop& desk) {
    std::uint32_t id = 0;
    while (desk.take_offer(id))
      if (!accept_into.empty()) prog_.accept_offer(id, accept_into);
  }

  // The rows of the peers named NAMES (as shown), ascending.
  std::vector<int> rows_of(const std::vector<std::string>& names) const {
    const core::global_var& g = prog_.settings();
    std::vector<int> rows;
    for (int i = 0; i < g.peers.count(); ++i)
      for (const auto& n : names)
        if (!g.peers[i]->separator && g.peers[i]->shown_name() == n) {
          rows.push_back(i);
          break;
        }
    return rows;
  }

  // TEXT (display form) goes out cut to what the echo and the log can show
  // whole, so that they show exactly what the datagrams carry. False when
  // nothing could be sent.
  bool send(const std::string& typed, const std::vector<std::string>* to) {
    core::global_var& g = prog_.settings();
    std::size_t n = std::min(char_count(typed), line_chars);
    std::string text = first_chars(typed, n);
    while (n > 0 && !carried_whole(g, text, to != nullptr)) text = first_chars(typed, --n);
    if (text.size() < typed.size())
      err(fill(tr("Note: the line was cut to %s characters"), std::to_string(n)) + "\n");
    std::vector<int> rows;
    if (to) rows = rows_of(*to);
    return prog_.send(text, to ? &rows : nullptr).recipients > 0;
  }

  // False on /quit.
  bool command(const std::string& line) {
    core::global_var& g = prog_.settings();
    cli::command c = cli::parse_command(line);
    switch (c.kind) {
      case cli::command_kind::none: break;
      case cli::command_kind::quit: return false;
      case cli::command_kind::message: send(c.text, nullptr); break;
      case cli::command_kind::to: {
        send(c.text, &c.names);
        break;
      }
      case cli::command_kind::refresh: prog_.command(CMD_REFRESH); break;
      case cli::command_kind::status: prog_.command(CMD_STATUS_ONLINE + c.number); break;
      case cli::command_kind::name:
        // The desktop programs grey out a second name that is not set.
        if ((c.number == 2 ? g.UserName2 : g.UserName).empty())
          err(fill(tr("Error: no second user name is set (UserName2); the name stays %s"),
                   cli::terminal_text(g.shown_name())) +
              "\n");
        else prog_.command(c.number == 2 ? CMD_USE_NAME2 : CMD_USE_NAME1);
        break;
      case cli::command_kind::users: users(); break;
      case cli::command_kind::info: info(c.names[0]); break;
      case cli::command_kind::trust: trust(c.names[0]); break;
      case cli::command_kind::clear: prog_.command(CMD_CLEAR); break;
      case cli::command_kind::netcheck: prog_.command(CMD_NET_CHECK); break;
      case cli::command_kind::file: offer(c.text, c.names); break;
      case cli::command_kind::accept:
        if (!known_transfer(c.number)) break;
        prog_.accept_offer(static_cast<std::uint32_t>(c.number), c.text);
        break;
      case cli::command_kind::decline:
        if (known_transfer(c.number)) prog_.decline_offer(static_cast<std::uint32_t>(c.number));
        break;
      case cli::command_kind::cancel:
        if (known_transfer(c.number)) prog_.cancel_transfer(static_cast<std::uint32_t>(c.number));
        break;
      case cli::command_kind::resume:
        if (known_transfer(c.number)) prog_.resume_transfer(static_cast<std::uint32_t>(c.number));
        break;
      case cli::command_kind::transfers: transfers(); break;
      case cli::command_kind::bad:
        err(fill(tr("Error: %s"), cli::terminal_text(c.error)) + "\n" + tr(usage) + "\n");
        break;
    }
    return true;
  }

 private:
  bool known_transfer(int n) {
    xfer::transfer_info t;
    if (prog_.files().info(static_cast<std::uint32_t>(n), t)) return true;
    err(fill(tr("Error: no transfer %s (see /transfers)"), std::to_string(n)) + "\n");
    return false;
  }

  void transfers() {
    std::string text;
    for (const core::transfer_row& r : prog_.transfer_rows()) text += cli::transfer_line(r) + "\n";
    out(text.empty() ? tr("No transfers") + std::string("\n") : text);
  }

  static std::string port_text(std::uint16_t port_net) {
    return std::to_string(plat::from_net16(port_net));
  }

  static std::string status_text(short s) {
    const char* name = core::status_name(s);
    return *name ? std::string(core::tr(name)) : std::to_string(s);
  }

  // A field from the network, for the terminal.
  static std::string shown(const std::string& oem) {
    return cli::terminal_text(plat::oem_to_display(oem));
  }

  void users() {
    const core::global_var& g = prog_.settings();
    std::string listing;
    for (int i = 0; i < g.peers.count(); ++i) {
      const core::user_entry* e = g.peers[i];
      listing += e->separator ? cli::terminal_text(e->shown_name())
                              : cli::terminal_text(cli::listed_name(*e));
      if (!e->separator)
        listing +=
            "\t" + shown(e->address) + "\t" + port_text(e->port) + "\t" + status_text(e->status);
      listing += "\n";
    }
    out(listing);
  }

  // NAME as shown.
  void info(const std::string& name) {
    const core::global_var& g = prog_.settings();
    bool found = false;
    for (int i = 0; i < g.peers.count(); ++i) {
      const core::user_entry* e = g.peers[i];
      if (e->separator || !cli::named(*e, name)) continue;
      found = true;
      out("name\t" + cli::terminal_text(e->shown_name()) + "\naddress\t" + shown(e->address) +
          "\nport\t" + port_text(e->port) + "\nos\t" + shown(e->os) + "\nstatus\t" +
          status_text(e->status) + "\ninfo\t" + cli::terminal_text(e->shown_info()) + "\nclient\t" +
          shown(e->client) + "\n" + cli::key_lines(g, *e));
    }
    if (!found) err(fill(tr("Error: no user %s"), cli::terminal_text(name)) + "\n");
  }

  // Accepts the changed key of the user NAME (as shown).
  void trust(const std::string& name) {
    bool found = false;
    // Copies: accepting one may rebuild the list.
    const std::vector<core::user_entry> changed =
        cli::changed_keys_named(prog_.settings().peers, name, found);
    const std::string shown_name = cli::terminal_text(name);
    if (!found) return err(fill(tr("Error: no user %s"), shown_name) + "\n");
    if (changed.empty())
      return err(fill(tr("Error: the key of %s did not change"), shown_name) + "\n");
    for (const core::user_entry& e : changed)
      if (!prog_.accept_key(e))
        err(fill(tr("Error: the key of %s could not be accepted"), shown_name) + "\n");
  }

  app::program& prog_;
};

// The one way the helper threads reach the loop. Typed lines wait here, in
// order; the loop is posted one CLI_LINE wake-up for each. Once closed it
// takes and posts nothing, so that no thread posts to a desktop that main is
// taking down; the threads share it, so a thread that could not be woken and
// joined still finds it after main is gone.
class gate {
 public:
  explicit gate(cli::console_desktop& d) : desk_(&d) {}

  // Waits while the queue is full: a typed line is never dropped. LINE
  // empty: the input has ended. False once closed.
  bool post_line(std::optional<std::string> line) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!desk_) return false;
        // Under the lock: the loop takes the line only after it is queued.
        if (desk_->post(CLI_LINE, 0, 0)) {
          lines_.push_back(std::move(line));
          return true;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  bool post(unsigned msg) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!desk_) return false;
        if (desk_->post(msg, 0, 0)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  // The line a CLI_LINE stands for; empty at the end of input.
  std::optional<std::string> take_line() {
    std::lock_guard<std::mutex> lock(mu_);
    if (lines_.empty()) return std::nullopt;
    std::optional<std::string> line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  void close() {
    std::lock_guard<std::mutex> lock(mu_);
    desk_ = nullptr;
  }

 private:
  std::mutex mu_;
  cli::console_desktop* desk_;
  std::deque<std::optional<std::string>> lines_;
};

enum class ended { waited, quit, end_request, given_up };

// Runs the event loop for WAIT or until a /quit line, the end of input or an
// end request; with DONE, also once it holds.
ended pump(cli::console_desktop& desk, app::program& prog, peer& p, gate& lines,
           std::chrono::milliseconds wait, bool (*done)(const app::program&) = nullptr) {
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (desk.close_requested()) return ended::given_up;
    if (done && done(prog)) return ended::waited;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ended::waited;
    cli::message m{};
    int timer = -1;
    if (!desk.next(left, m, timer)) return ended::waited;
    if (timer >= 0) {
      if (timer == TIMER_TRAY_BLINK) desk.timer_stop(timer);  // no tray here
      prog.on_timer(timer);
      continue;
    }
    if (m.msg == CLI_END) return ended::end_request;
    if (m.msg == CLI_LINE) {
      std::optional<std::string> line = lines.take_line();
      if (!line || !p.command(*line)) return ended::quit;
      continue;
    }
    prog.handle_posted(m.msg, m.wparam, m.lparam);
    p.take_offers(desk);
  }
}

void read_input(std::shared_ptr<gate> to) {
  std::string line;
  while (plat::console_read_line(line)) {
    bool quit = line == "/quit";
    if (!to->post_line(std::move(line))) return;
    if (quit) return;
  }
  to->post_line(std::nullopt);
}

void watch_end_requests(int fd, std::shared_ptr<gate> to) {
  while (plat::wait_end_request(fd))
    if (!to->post(CLI_END)) return;
}

const char* const usage_lines = core::tr_mark(
    "usage: mervok-cli [-f PATH]\n"
    "       mervok-cli [-f PATH] --send TEXT [--to NAME[,NAME...]] [--wait SECONDS]\n"
    "       mervok-cli [-f PATH] --send-file PATH [--to NAME[,NAME...]] [--wait SECONDS]\n"
    "       mervok-cli [-f PATH] --netcheck [--wait SECONDS]\n"
    "       mervok-cli [-f PATH] --history TEXT [--sender NAME] [--from YYYY-MM-DD]\n"
    "                  [--to YYYY-MM-DD] [--limit N]\n"
    "       mervok-cli --help | --version\n");

const char* const help_details = core::tr_mark(
    "Without --send: a peer in the terminal; typed lines go to all users (/quit ends).\n"
    "  Commands: /to, /refresh, /status, /name, /users, /info (with the key and its\n"
    "  safety number), /trust (accepts a changed key), /clear, /netcheck (the network\n"
    "  check), /file PATH [NAMES] (offers a file or folder to those users, else to every\n"
    "  user that takes files), /accept N [FOLDER], /decline N, /cancel N, /resume N,\n"
    "  /transfers, /quit; a wrong one shows their usage.\n"
    "  -f PATH          the settings file (default: mervok.ini beside the program, else\n"
    "                   ~/.config/mervok/mervok.ini)\n"
    "  --send TEXT      find the peers, send TEXT once and end; exit 1 when nothing was sent,\n"
    "                   3 when a user that confirms lines did not confirm it\n"
    "  --to NAMES       send only to these users (a name with blanks or commas in double quotes)\n"
    "  --wait SECONDS   how long to look for peers before sending, and then for their\n"
    "                   confirmations (default 2)\n"
    "  --send-file PATH offer the file or folder PATH (to --to, else to every user that\n"
    "                   takes files, looked for --wait seconds, default 10), print the\n"
    "                   progress and end; exit 0 when every transfer ended done, else 1\n"
    "  --accept-files FOLDER\n"
    "                   take every offer from a listed user into FOLDER at once, without\n"
    "                   /accept (for scripts; anyone listed may then fill FOLDER)\n"
    "  --netcheck       look for peers (--wait), then print the network check (networks,\n"
    "                   port, host list, round trips to the peers found, hints) and end;\n"
    "                   it runs even when another program holds the port\n"
    "  --history TEXT   print the lines of the history (the database beside the settings\n"
    "                   file) that hold every word of TEXT in any case, oldest first, with\n"
    "                   their date and time; no network. TEXT \"\" finds every line.\n"
    "                   Exit 0 when some were found, 1 when none, 2 on an error\n"
    "  --sender NAME    only the lines from NAME (any case)\n"
    "  --from DAY, --to DAY\n"
    "                   only the lines of these days and those between (YYYY-MM-DD)\n"
    "  --limit N        at most the newest N lines (default 1000)\n"
    "  --help, --version\n"
    "Exit status: 0 done; 1 nothing sent, the port taken or the settings file failed;\n"
    "2 wrong usage. SIGTERM, SIGHUP and SIGINT save the settings and end as /quit does.\n");

// Anything wrong on the command line: nothing has started, nothing is sent.
int usage_error(const std::string& why) {
  err(fill(tr("Error: %s"), why) + "\n" + tr(usage_lines));
  return 2;
}

struct options {
  std::vector<const char*> settings_args;
  const char* send_text = nullptr;
  const char* to = nullptr;
  double wait_s = 2;
  bool wait_given = false;
  bool netcheck = false;
  const char* send_file = nullptr;
  const char* accept_files = nullptr;
  const char* history = nullptr;
  const char* sender = nullptr;
  const char* from = nullptr;
  const char* limit = nullptr;
};

// A longer wait is a script's mistake, not a wait.
constexpr double max_wait_s = 24 * 3600;

bool parse_seconds(const char* text, double& s) {
  char* end = nullptr;
  s = std::strtod(text, &end);
  return *text && end && *end == '\0' && std::isfinite(s) && s >= 0 && s <= max_wait_s;
}

// -1 when the program is to run with O, else the exit status.
int parse_options(int argc, char** argv, options& o) {
  o.settings_args.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      out(std::string(tr(usage_lines)) + tr(help_details));
      return 0;
    }
    if (a == "--netcheck") {
      o.netcheck = true;
      continue;
    }
    if (a == "--version") {
      out("mervok-cli (" MERVOK_CLIENT ")\n");
      return 0;
    }
    // The desktop programs' forms of the settings option.
    if (a == "-f" || a == "-F" || a == "/f" || a == "/F") {
      if (!has_value || !*argv[i + 1])
        return usage_error(fill(tr("%s needs the path of a settings file"), a));
      o.settings_args.push_back(argv[i]);
      o.settings_args.push_back(argv[++i]);
    } else if (a == "--send" || a == "--to" || a == "--wait" || a == "--send-file" ||
               a == "--accept-files" || a == "--history" || a == "--sender" || a == "--from" ||
               a == "--limit") {
      if (!has_value) return usage_error(fill(tr("%s needs a value"), a));
      const char* v = argv[++i];
      if (a == "--send") o.send_text = v;
      else if (a == "--history") o.history = v;
      else if (a == "--sender") o.sender = v;
      else if (a == "--from") o.from = v;
      else if (a == "--limit") o.limit = v;
      else if (a == "--send-file") o.send_file = v;
      else if (a == "--accept-files") o.accept_files = v;
      else if (a == "--to") o.to = v;
      else if (!parse_seconds(v, o.wait_s))
        return usage_error(fill(tr("--wait takes seconds from 0 to 86400, not \"%s\""),
                                cli::terminal_text(plat::native_to_display(v))));
      else o.wait_given = true;
    } else {
      return usage_error(fill(
          a.size() > 1 && a[0] == '-' ? tr("unknown option \"%s\"") : tr("unexpected word \"%s\""),
          cli::terminal_text(plat::native_to_display(a))));
    }
  }
  if (o.history) {
    if (o.send_text || o.send_file || o.netcheck || o.wait_given || o.accept_files)
      return usage_error(tr("--history goes alone, with --sender, --from, --to and --limit"));
    if (o.limit) {
      char* end = nullptr;
      const long n = std::strtol(o.limit, &end, 10);
      if (!*o.limit || *end || n < 1 || n > 1000000)
        return usage_error(tr("--limit takes a number from 1 to 1000000"));
    }
    return -1;
  }
  if (o.sender || o.from || o.limit)
    return usage_error(tr("--sender, --from and --limit go with --history"));
  if (o.send_text && !*o.send_text) return usage_error(tr("--send needs a text that is not empty"));
  if (o.send_file && !*o.send_file) return usage_error(tr("--send-file needs a path"));
  if (o.accept_files && !*o.accept_files) return usage_error(tr("--accept-files needs a folder"));
  if (o.send_text && o.send_file) return usage_error(tr("--send and --send-file go one at a time"));
  if (o.to && !o.send_text && !o.send_file)
    return usage_error(tr("--to goes with --send or --send-file"));
  if (o.wait_given && !o.send_text && !o.send_file && !o.netcheck)
    return usage_error(tr("--wait goes with --send, --send-file or --netcheck"));
  if (o.netcheck && (o.send_text || o.send_file))
    return usage_error(tr("--netcheck goes without --send"));
  if (o.send_file && !o.wait_given) o.wait_s = 10;
  return -1;
}

// Peers listed under NAME (as shown), separators left out.
bool listed(const core::global_var& g, const std::string& name) {
  for (int i = 0; i < g.peers.count(); ++i)
    if (!g.peers[i]->separator && g.peers[i]->shown_name() == name) return true;
  return false;
}

int listed_count(const core::global_var& g) {
  int n = 0;
  for (int i = 0; i < g.peers.count(); ++i) n += !g.peers[i]->separator;
  return n;
}

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", s);
  return buf;
}

// Sends once; 0 when it went out, else 1 after a line saying why not.
int send_once(app::program& prog, peer& p, const options& o,
              const std::vector<std::string>& to_names) {
  const core::global_var& g = prog.settings();
  const std::vector<std::string>& names = to_names;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!listed(g, names[i])) missing.push_back(to_names[i]);
  const std::string waited = seconds_text(o.wait_s);
  if (o.to && missing.size() == names.size()) {
    std::string list;
    for (const std::string& n : missing) list += (list.empty() ? "" : ", ") + cli::terminal_text(n);
    err(fill(tr("Error: nothing was sent: no user named %s answered within %s s"), list, waited) +
        "\n");
    return 1;
  }
  if (!o.to && listed_count(g) == 0) {
    err(fill(tr("Error: nothing was sent: no user answered within %s s"), waited) + "\n");
    return 1;
  }
  for (const std::string& n : missing)
    err(fill(tr("Note: no user named %s answered; not sent to it"), cli::terminal_text(n)) + "\n");
  if (p.send(o.send_text, o.to ? &names : nullptr)) return 0;
  err(tr("Error: nothing was sent: the datagrams could not be sent") + std::string("\n"));
  return 1;
}

// After a send: 0 once every peer that acknowledges lines has, else 3
// after a line saying so (the program has printed whom it gave up on).
int wait_for_acknowledgements(cli::console_desktop& desk, app::program& prog, peer& p, gate& lines,
                              const options& o) {
  if (prog.deliveries_pending() > 0) {
    const ended e =
        pump(desk, prog, p, lines, std::chrono::milliseconds(std::llround(o.wait_s * 1000)),
             [](const app::program& q) { return q.deliveries_pending() == 0; });
    if (e == ended::end_request || e == ended::given_up) return 3;
  }
  if (prog.deliveries_pending() > 0) {
    err(fill(tr("Error: not every user confirmed the line within %s s"), seconds_text(o.wait_s)) +
        "\n");
    return 3;
  }
  return prog.undelivered() > 0 ? 3 : 0;
}

// --send-file: waits for the users, offers, follows the transfers to
// their end. 0 when every one ended done.
int send_file(cli::console_desktop& desk, app::program& prog, peer& p, gate& lines,
              const options& o, const std::vector<std::string>& to_names) {
  if (!prog.files().running()) {
    err(tr("Error: nothing was sent: files go only with Encryption on, the keys in use and the "
           "proxy off") +
        std::string("\n"));
    return 1;
  }
  static const std::vector<std::string>* wanted = nullptr;
  wanted = &to_names;
  const auto ready = [](const app::program& q) {
    const core::global_var& g = q.settings();
    std::size_t found = 0;
    bool any = false;
    for (const std::string& n : *wanted)
      for (int i = 0; i < g.peers.count(); ++i)
        if (takes_files(*g.peers[i]) && g.peers[i]->shown_name() == n) {
          ++found;
          break;
        }
    for (int i = 0; i < g.peers.count(); ++i) any |= takes_files(*g.peers[i]);
    return wanted->empty() ? any : found == wanted->size();
  };
  const auto wait = std::chrono::milliseconds(std::llround(o.wait_s * 1000));
  ended e = pump(desk, prog, p, lines, wait, ready);
  // The others that answer the same round.
  if (e == ended::waited && to_names.empty() && ready(prog)) e = pump(desk, prog, p, lines, 500ms);
  if (e != ended::waited) {
    if (e == ended::end_request)
      err(tr("Error: nothing was sent: ended by a signal") + std::string("\n"));
    return 1;
  }
  std::set<std::uint32_t> before;
  for (const xfer::transfer_info& t : prog.files().snapshot()) before.insert(t.id);
  const std::string path = plat::native_to_display(o.send_file);
  if (p.offer(path, to_names) == 0) {
    err(fill(tr("Error: nothing was sent: no user to take it answered within %s s"),
             seconds_text(o.wait_s)) +
        "\n");
    return 1;
  }
  static std::set<std::uint32_t> mine;
  mine.clear();
  for (const xfer::transfer_info& t : prog.files().snapshot())
    if (t.outgoing && !before.count(t.id)) mine.insert(t.id);
  const auto all_ended = [](const app::program& q) {
    for (std::uint32_t id : mine) {
      xfer::transfer_info t;
      if (q.files().info(id, t) && !xfer::is_finished(t.st)) return false;
    }
    return true;
  };
  // An offer waits at most its expiry; a cut transfer is given up on later.
  e = pump(desk, prog, p, lines,
           std::chrono::milliseconds(xfer::engine::offer_expiry_ms + xfer::engine::give_up_ms),
           all_ended);
  int status = e == ended::waited && all_ended(prog) ? 0 : 1;
  for (std::uint32_t id : mine) {
    xfer::transfer_info t;
    if (!prog.files().info(id, t) || t.st != xfer::state::done) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the first text: the user's language.
  core::set_language(plat::user_language());
  options o;
  if (int status = parse_options(argc, argv, o); status >= 0) return status;
  if (o.history) {
    cli::console_desktop desk;
    app::program prog(desk);
    prog.parse_command_line(static_cast<int>(o.settings_args.size()), o.settings_args.data());
    if (!prog.load(0)) return 2;
    cli::history_options h;
    h.text = plat::native_to_display(o.history);
    if (o.sender) h.sender = plat::native_to_display(o.sender);
    if (o.from) h.from = o.from;
    if (o.to) h.to = o.to;
    if (o.limit) h.limit = static_cast<std::size_t>(std::strtol(o.limit, nullptr, 10));
    return cli::history_search(prog, h);
  }

  // The words of the command line are in the system's code page.
  std::string send_text, to_text;
  if (o.send_text) o.send_text = (send_text = plat::native_to_display(o.send_text)).c_str();
  if (o.to) o.to = (to_text = plat::native_to_display(o.to)).c_str();
  std::vector<std::string> to_names;
  std::string why;
  if (o.to && !cli::parse_name_list(o.to, to_names, why))
    return usage_error(cli::terminal_text(why));

  // From here a logout, kill or Ctrl+C asks to end: saved like a /quit.
  const int end_fd = plat::catch_end_requests();

  cli::console_desktop desk;
  app::program prog(desk);
  prog.parse_command_line(static_cast<int>(o.settings_args.size()), o.settings_args.data());
  // Unlike the desktop programs, a script must see that nothing ran.
  if (!prog.load(0)) return 1;

  auto to_loop = std::make_shared<gate>(desk);
  std::thread watcher;
  if (end_fd >= 0) watcher = std::thread(watch_end_requests, end_fd, to_loop);
  std::thread reader;

  prog.apply_settings(true);
  peer p(prog);
  int status = 0;
  if (o.netcheck) {
    // With the port taken the program has no network and has asked to
    // end: the report says so at once.
    // First the peers are looked for, as --send does: the check tries them.
    ended e = ended::waited;
    if (!desk.close_requested())
      e = pump(desk, prog, p, *to_loop, std::chrono::milliseconds(std::llround(o.wait_s * 1000)));
    if (e == ended::waited) prog.command(CMD_NET_CHECK);
    if (e == ended::waited && !desk.close_requested())
      pump(desk, prog, p, *to_loop, std::chrono::milliseconds(app::net_check::deadline_ms + 1000),
           [](const app::program& q) { return q.network_check().done(); });
  } else if (o.send_file) {
    p.accept_into = o.accept_files ? plat::native_to_display(o.accept_files) : std::string();
    status = desk.close_requested() ? 1 : send_file(desk, prog, p, *to_loop, o, to_names);
  } else if (o.send_text) {
    ended e =
        pump(desk, prog, p, *to_loop, std::chrono::milliseconds(std::llround(o.wait_s * 1000)));
    if (e == ended::end_request) {
      err(tr("Error: nothing was sent: ended by a signal while looking for peers") +
          std::string("\n"));
      status = 1;
    } else if (e == ended::given_up) {
      status = 1;  // the error has said why
    } else {
      status = send_once(prog, p, o, to_names);
      if (status == 0) status = wait_for_acknowledgements(desk, prog, p, *to_loop, o);
    }
  } else {
    if (o.accept_files) p.accept_into = plat::native_to_display(o.accept_files);
    reader = std::thread(read_input, to_loop);
    ended e;
    while ((e = pump(desk, prog, p, *to_loop, std::chrono::hours(24))) == ended::waited) {
    }
    if (e == ended::given_up) status = 1;
  }

  // Nothing posts from here on. A reader that cannot be woken (a Windows
  // console) is left to the end of the process; it finds the gate closed.
  to_loop->close();
  plat::stop_end_wait();
  if (watcher.joinable()) watcher.join();
  if (reader.joinable()) {
    if (plat::console_stop_reading()) reader.join();
    else reader.detach();
  }

  // No window: the geometry stays as it was read. A save that failed has
  // said so; a script must see it too.
  if (!prog.save(nullptr)) status = 1;
  prog.shut_down();
  prog.close_network();
  return status;
}
