// mervok-cli: a console peer on the same core as the desktop programs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_desktop.h"
#include "config/settings.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "core/runtime.h"
#include "core/texts.h"
#include "conversation/message_view.h"
#include "net/network.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

using namespace std::chrono_literals;

// A typed line, posted by the reader thread; NULL wparam: end of input.
constexpr unsigned CLI_LINE = core::WM_USER_BASE + 200;

const char usage[] =
    "usage: TEXT | /to NAME[,NAME...] TEXT | /refresh | /status online|away|dnd | /name 1|2 |"
    " /users | /info NAME | /clear | /quit";

std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string n; std::getline(in, n, ',');)
    if (!n.empty()) names.push_back(plat::display_to_oem(n));
  return names;
}

class peer {
 public:
  explicit peer(cli::console_desktop& d) : desk_(d) {}

  void select(const std::vector<std::string>& names) {
    desk_.clear_selection();
    core::global_var& g = core::settings;
    for (int i = 0; i < g.peers.count(); ++i)
      for (const auto& n : names)
        if (!g.peers[i]->separator && g.peers[i]->name == n) desk_.list_select(i, true);
  }

  // Returns how many lines went out: 0 when nothing could be sent.
  int send(const std::string& text, const std::vector<std::string>* to) {
    desk_.input_set(text);
    if (to) select(*to);
    core::global_var& g = core::settings;
    int before = g.sentLines.count();
    net::send_message(g, to != nullptr);
    return g.sentLines.count() - before;
  }

  // False on /quit.
  bool command(const std::string& line) {
    core::global_var& g = core::settings;
    if (line.empty()) return true;
    if (line[0] != '/') {
      send(line, nullptr);
      return true;
    }
    std::string word = line.substr(0, line.find(' '));
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
    if (word == "/quit") return false;
    if (word == "/to") {
      std::size_t blank = rest.find(' ');
      if (blank == std::string::npos || blank == 0) return bad();
      std::vector<std::string> names = split_names(rest.substr(0, blank));
      send(rest.substr(blank + 1), &names);
    } else if (word == "/refresh" && rest.empty()) {
      core::refresh(g);
    } else if (word == "/status") {
      if (rest == "online") core::set_status(g, core::STATUS_ONLINE);
      else if (rest == "away") core::set_status(g, core::STATUS_AWAY);
      else if (rest == "dnd") core::set_status(g, core::STATUS_DND);
      else return bad();
    } else if (word == "/name" && (rest == "1" || rest == "2")) {
      core::use_user_name(g, rest == "1" ? 1 : 2);
    } else if (word == "/users" && rest.empty()) {
      users();
    } else if (word == "/info" && !rest.empty()) {
      info(plat::display_to_oem(rest));
    } else if (word == "/clear" && rest.empty()) {
      conv::clear_messages();
    } else {
      return bad();
    }
    return true;
  }

 private:
  static bool bad() {
    std::fprintf(stderr, "%s\n", usage);
    std::fflush(stderr);
    return true;
  }

  static std::string port_text(std::uint16_t port_net) {
    return std::to_string(plat::from_net16(port_net));
  }

  static std::string status_text(short s) {
    const char* name = core::status_name(s);
    return *name ? name : std::to_string(s);
  }

  void users() {
    const core::global_var& g = core::settings;
    for (int i = 0; i < g.peers.count(); ++i) {
      const core::user_entry* e = g.peers[i];
      std::string line = plat::oem_to_display(e->name);
      if (!e->separator)
        line += "\t" + e->address + "\t" + port_text(e->port) + "\t" + status_text(e->status);
      std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
  }

  void info(const std::string& name) {
    const core::global_var& g = core::settings;
    bool found = false;
    for (int i = 0; i < g.peers.count(); ++i) {
      const core::user_entry* e = g.peers[i];
      if (e->separator || e->name != name) continue;
      found = true;
      std::printf("name\t%s\naddress\t%s\nport\t%s\nos\t%s\nstatus\t%s\ninfo\t%s\nclient\t%s\n",
                  plat::oem_to_display(e->name).c_str(), e->address.c_str(),
                  port_text(e->port).c_str(), plat::oem_to_display(e->os).c_str(),
                  status_text(e->status).c_str(), plat::oem_to_display(e->info).c_str(),
                  plat::oem_to_display(e->client).c_str());
    }
    if (!found) std::fprintf(stderr, "Error: no user %s\n", plat::oem_to_display(name).c_str());
    std::fflush(stdout);
    std::fflush(stderr);
  }

  cli::console_desktop& desk_;
};

// Runs the event loop for WAIT or until a /quit line or the end of input.
// Returns false when the user quit.
bool pump(cli::console_desktop& desk, peer& p, std::chrono::milliseconds wait) {
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    cli::message m{};
    int timer = -1;
    if (!desk.next(left, m, timer)) return true;
    if (timer >= 0) {
      if (timer == core::TIMER_TRAY_BLINK) desk.timer_stop(timer);  // no tray here
      core::on_timer(core::settings, timer);
      continue;
    }
    if (m.msg == CLI_LINE) {
      std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(m.wparam));
      if (!line || !p.command(*line)) return false;
      continue;
    }
    if (!core::handle_posted(core::settings, m.msg, m.wparam, m.lparam))
      core::discard_posted(m.msg, m.wparam, m.lparam);
  }
}

void read_input(cli::console_desktop* desk) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool quit = line == "/quit";
    // Lines are never dropped: wait while the queue is full.
    auto* text = new std::string(std::move(line));
    while (!desk->post(CLI_LINE, reinterpret_cast<std::uintptr_t>(text), 0))
      std::this_thread::sleep_for(10ms);
    if (quit) return;
  }
  while (!desk->post(CLI_LINE, 0, 0)) std::this_thread::sleep_for(10ms);
}

int usage_error() {
  std::fprintf(stderr,
               "usage: mervok-cli [-f PATH] [--send TEXT [--to NAME[,NAME...]] [--wait SECONDS]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  cli::console_desktop desk;
  core::set_ui(&desk);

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

  config::parse_command_line(static_cast<int>(settings_args.size()), settings_args.data());
  // Unlike the desktop programs, a script must see that nothing ran.
  if (!config::load_settings(core::settings, 0)) return 1;

  core::apply_settings(core::settings, true);
  peer p(desk);
  int status = 0;
  if (send_text) {
    pump(desk, p, std::chrono::milliseconds(static_cast<long long>(wait_s * 1000)));
    std::vector<std::string> names;
    if (to) names = split_names(to);
    status = p.send(send_text, to ? &names : nullptr) > 0 ? 0 : 1;
  } else {
    std::thread(read_input, &desk).detach();
    while (pump(desk, p, std::chrono::hours(24))) {
    }
  }

  // No window: the geometry stays as it was read.
  config::save_settings(core::settings, nullptr);
  core::shut_down(core::settings);
  core::close_program();
  for (const cli::message& m : desk.drain()) {
    if (m.msg == CLI_LINE) delete reinterpret_cast<std::string*>(m.wparam);
    else core::discard_posted(m.msg, m.wparam, m.lparam);
  }
  core::set_ui(nullptr);
  return status;
}
