// mervok-cli: a console peer on the same core as the desktop programs.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "cli/commands.h"
#include "cli/console_desktop.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "core/texts.h"
#include "conversation/message_view.h"
#include "net/datagram.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace {

using namespace std::chrono_literals;

// A typed line, posted by the reader thread; NULL wparam: end of input.
constexpr unsigned CLI_LINE = WM_USER_BASE + 200;

const char usage[] =
    "usage: TEXT | /to NAME[,NAME...] TEXT | /refresh | /status online|away|dnd | /name 1|2 |"
    " /users | /info NAME | /clear | /quit  (a name with blanks or commas in double quotes)";

// As many characters as the input line of the windows takes.
constexpr std::size_t line_chars = 512;

void out(const std::string& text) { plat::console_write(plat::console_stream::out, text); }
void err(const std::string& text) { plat::console_write(plat::console_stream::err, text); }

std::vector<std::string> to_oem(const std::vector<std::string>& names) {
  std::vector<std::string> oem;
  for (const std::string& n : names) oem.push_back(plat::display_to_oem(n));
  return oem;
}

// Characters of display TEXT: code points in UTF-8, else bytes.
std::size_t char_count(const std::string& text) {
  if (!cli::display_is_utf8()) return text.size();
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The first N characters of display TEXT.
std::string first_chars(const std::string& text, std::size_t n) {
  if (!cli::display_is_utf8()) return text.substr(0, n);
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) break;
  return text.substr(0, i);
}

// True when OEM goes out whole: neither the datagram nor the echo's line
// (with a recipient of the longest kind) would cut it.
bool carried_whole(const core::global_var& g, const std::string& oem, bool to_selected) {
  const std::string& me = g.activeUserName;
  net::datagram_kind kind = to_selected ? net::datagram_kind::to_message : net::datagram_kind::message;
  if (net::build_message(kind, me, oem).size() != net::build_message(kind, me, "").size() + oem.size())
    return false;
  std::string recipient = to_selected ? std::string(15, '*') : std::string();
  return conv::compose_line(g, &me, oem, recipient).size() ==
         conv::compose_line(g, &me, "", recipient).size() + oem.size();
}

class peer {
 public:
  peer(cli::console_desktop& d, app::program& p) : desk_(d), prog_(p) {}

  void select(const std::vector<std::string>& names) {
    desk_.clear_selection();
    core::global_var& g = prog_.settings();
    for (int i = 0; i < g.peers.count(); ++i)
      for (const auto& n : names)
        if (!g.peers[i]->separator && g.peers[i]->name == n) desk_.list_select(i, true);
  }

  // TEXT (display form) goes out cut to what the echo and the log can show
  // whole, so that they show exactly what the datagrams carry. Returns how
  // many lines went out: 0 when nothing could be sent.
  int send(const std::string& typed, const std::vector<std::string>* to) {
    core::global_var& g = prog_.settings();
    std::size_t n = std::min(char_count(typed), line_chars);
    std::string text = first_chars(typed, n);
    while (n > 0 && !carried_whole(g, plat::display_to_oem(text), to != nullptr))
      text = first_chars(typed, --n);
    if (text.size() < typed.size())
      err("Note: the line was cut to " + std::to_string(n) + " characters\n");
    desk_.input_set(text);
    if (to) select(*to);
    int before = g.sentLines.count();
    prog_.command(to ? CMD_SEND_SELECTED : CMD_SEND_ALL);
    return g.sentLines.count() - before;
  }

  // False on /quit.
  bool command(const std::string& line) {
    core::global_var& g = prog_.settings();
    cli::command c = cli::parse_command(line);
    switch (c.kind) {
      case cli::command_kind::none:
        break;
      case cli::command_kind::quit:
        return false;
      case cli::command_kind::message:
        send(c.text, nullptr);
        break;
      case cli::command_kind::to: {
        std::vector<std::string> names = to_oem(c.names);
        send(c.text, &names);
        break;
      }
      case cli::command_kind::refresh:
        prog_.command(CMD_REFRESH);
        break;
      case cli::command_kind::status:
        prog_.command(CMD_STATUS_ONLINE + c.number);
        break;
      case cli::command_kind::name:
        // The desktop programs grey out a second name that is not set.
        if ((c.number == 2 ? g.UserName2 : g.UserName).empty())
          err("Error: no second user name is set (UserName2); the name stays " +
              cli::terminal_text(plat::oem_to_display(g.activeUserName)) + "\n");
        else
          prog_.command(c.number == 2 ? CMD_USE_NAME2 : CMD_USE_NAME1);
        break;
      case cli::command_kind::users:
        users();
        break;
      case cli::command_kind::info:
        info(plat::display_to_oem(c.names[0]));
        break;
      case cli::command_kind::clear:
        prog_.command(CMD_CLEAR);
        break;
      case cli::command_kind::bad:
        err("Error: " + cli::terminal_text(c.error) + "\n" + usage + "\n");
        break;
    }
    return true;
  }

 private:
  static std::string port_text(std::uint16_t port_net) {
    return std::to_string(plat::from_net16(port_net));
  }

  static std::string status_text(short s) {
    const char* name = core::status_name(s);
    return *name ? name : std::to_string(s);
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
      listing += shown(e->name);
      if (!e->separator)
        listing += "\t" + shown(e->address) + "\t" + port_text(e->port) + "\t" +
                   status_text(e->status);
      listing += "\n";
    }
    out(listing);
  }

  void info(const std::string& name) {
    const core::global_var& g = prog_.settings();
    bool found = false;
    for (int i = 0; i < g.peers.count(); ++i) {
      const core::user_entry* e = g.peers[i];
      if (e->separator || e->name != name) continue;
      found = true;
      out("name\t" + shown(e->name) + "\naddress\t" + shown(e->address) + "\nport\t" +
          port_text(e->port) + "\nos\t" + shown(e->os) + "\nstatus\t" + status_text(e->status) +
          "\ninfo\t" + shown(e->info) + "\nclient\t" + shown(e->client) + "\n");
    }
    if (!found) err("Error: no user " + shown(name) + "\n");
  }

  cli::console_desktop& desk_;
  app::program& prog_;
};

// Runs the event loop for WAIT or until a /quit line or the end of input.
// Returns false when the user quit.
bool pump(cli::console_desktop& desk, app::program& prog, peer& p,
          std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    cli::message m{};
    int timer = -1;
    if (!desk.next(left, m, timer)) return true;
    if (timer >= 0) {
      if (timer == TIMER_TRAY_BLINK) desk.timer_stop(timer);  // no tray here
      prog.on_timer(timer);
      continue;
    }
    if (m.msg == CLI_LINE) {
      std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(m.wparam));
      if (!line || !p.command(*line)) return false;
      continue;
    }
    if (!prog.handle_posted(m.msg, m.wparam, m.lparam))
      app::program::discard_posted(m.msg, m.wparam, m.lparam);
  }
}

void read_input(cli::console_desktop* desk) {
  std::string line;
  while (plat::console_read_line(line)) {
    bool quit = line == "/quit";
    // Lines are never dropped: wait while the queue is full.
    auto* text = new std::string(std::move(line));
    while (!desk->post(CLI_LINE, reinterpret_cast<std::uintptr_t>(text), 0))
      std::this_thread::sleep_for(10ms);
    if (quit) return;
  }
  while (!desk->post(CLI_LINE, 0, 0)) std::this_thread::sleep_for(10ms);
}

int usage_error(const std::string& why = std::string()) {
  err((why.empty() ? std::string() : "Error: " + why + "\n") +
      "usage: mervok-cli [-f PATH] [--send TEXT [--to NAME[,NAME...]] [--wait SECONDS]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cli::console_desktop desk;
  app::program prog(desk);

  std::vector<const char*> settings_args{argv[0]};
  const char* send_text = nullptr;
  const char* to = nullptr;
  double wait_s = 2;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--send" && i + 1 < argc) send_text = argv[++i];
    else if (a == "--to" && i + 1 < argc) to = argv[++i];
    else if (a == "--wait" && i + 1 < argc) wait_s = std::atof(argv[++i]);
    else if (a.rfind("--", 0) == 0) return usage_error();
    else settings_args.push_back(argv[i]);
  }
  if ((to && !send_text) || wait_s < 0) return usage_error();
  std::vector<std::string> to_names;
  std::string why;
  if (to && !cli::parse_name_list(to, to_names, why)) return usage_error(cli::terminal_text(why));

  prog.parse_command_line(static_cast<int>(settings_args.size()), settings_args.data());
  // Unlike the desktop programs, a script must see that nothing ran.
  if (!prog.load(0)) return 1;

  prog.apply_settings(true);
  peer p(desk, prog);
  int status = 0;
  if (send_text) {
    pump(desk, prog, p, std::chrono::milliseconds(static_cast<long long>(wait_s * 1000)));
    std::vector<std::string> names = to_oem(to_names);
    status = p.send(send_text, to ? &names : nullptr) > 0 ? 0 : 1;
  } else {
    std::thread(read_input, &desk).detach();
    while (pump(desk, prog, p, std::chrono::hours(24))) {
    }
  }

  // No window: the geometry stays as it was read. A save that failed has
  // said so; a script must see it too.
  if (!prog.save(nullptr)) status = 1;
  prog.shut_down();
  prog.close_network();
  for (const cli::message& m : desk.drain()) {
    if (m.msg == CLI_LINE) delete reinterpret_cast<std::string*>(m.wparam);
    else app::program::discard_posted(m.msg, m.wparam, m.lparam);
  }
  return status;
}
