/*
 * Applies the settings to the window, log, sound and network, and routes posted messages, timers
 * and commands to the code that serves them. A full run of apply_settings at start-up also opens
 * the network; later runs take the steps named in changeFlags. The receiver works from a published
 * copy of the settings, so a change of status or name here is published again. Posted texts travel
 * as raw pointers that either handle_posted or discard_posted must take, once. At the end
 * shut_down stops the receiver before close_program closes the sockets.
 */
#include "core/runtime.h"

#include <cstdio>
#include <memory>

#include "conversation/log.h"
#include "conversation/message_view.h"
#include "conversation/notify.h"
#include "core/desktop.h"
#include "core/ids.h"
#include "core/peer_list.h"
#include "core/texts.h"
#include "net/network.h"
#include "platform/platform.h"

namespace core {

namespace {

std::string format1(int number, const std::string& a) {
  std::string fmt = text_of(number);
  std::vector<char> buf(fmt.size() + a.size() + 1);
  std::snprintf(buf.data(), buf.size(), fmt.c_str(), a.c_str());
  return buf.data();
}

void start_discovery_timer(global_var& g) {
  // Stopping first lets a new interval replace the old one; 0 leaves the timer off, and 30 starts
  // it with 30000.
  ui().timer_stop(TIMER_DISCOVERY);
  if (g.IntervalBroadcast != 0)
    ui().timer_start(TIMER_DISCOVERY, static_cast<unsigned>(g.IntervalBroadcast) * 1000u);
}

// Step 12: false when the network could not be opened.
bool restart_network(global_var& g) {
  // The receiver stops before the sockets are closed under it; after a failed open it stays
  // stopped.
  net::stop_receiver();
  net::close_network();
  if (!net::open_network(g)) {
    net::close_network();
    return false;
  }
  g.localAddresses.clear();
  net::read_interfaces(g);
  // Before the receiver runs: the first round's answers from ignored hosts
  // would slip through otherwise.
  net::resolve_hosts(g.IgnoreHosts);
  net::publish_receiver_view(g);
  net::start_receiver();
  rebuild_peer_list(g);
  g.changeFlags |= CHANGE_HOSTS;
  return true;
}

}  // namespace

std::string window_title(const global_var& g) {
  std::string fmt = text_of(71);
  std::string user = plat::oem_to_display(g.activeUserName);
  std::vector<char> buf(fmt.size() + g.clientVersion.size() + user.size() + 16);
  std::snprintf(buf.data(), buf.size(), fmt.c_str(), g.clientVersion.c_str(), user.c_str(),
                status_name(g.Status));
  return buf.data();
}

std::string tray_tip(const global_var& g) {
  std::string fmt = text_of(73);
  // The 16 spare bytes take the count, at most 11 characters for a 32-bit int, and the terminator.
  std::vector<char> buf(fmt.size() + g.clientVersion.size() + 16);
  std::snprintf(buf.data(), buf.size(), fmt.c_str(), g.clientVersion.c_str(), tray_user_count(g));
  std::string tip = buf.data();
  if (tip.size() > 63) tip.resize(63);
  return tip;
}

void apply_settings(global_var& g, bool full) {
  desktop& d = ui();
  std::uint32_t bits = full ? 0xFFFFFFFFu : g.changeFlags;
  d.show_scroll_bars(g.ShowScrollBar != 0);
  d.set_title(window_title(g));
  if (full) conv::add_message_line(g, nullptr, format1(72, g.clientVersion), std::string());
  if (bits & CHANGE_USERNAMES) d.rebuild_name_menu();
  if (bits & CHANGE_SHOWMENU) d.show_menu(g.ShowMenu != 0);
  if (bits & CHANGE_CTRLDIST) d.layout_panel();
  if (bits & CHANGE_ENABLELOG) {
    conv::close_log();
    if (g.EnableLog) conv::open_log(g);
  }
  if (full) conv::start_sound(g, conv::platform_sound());
  d.make_brushes_and_font();
  d.repaint();
  d.input_limit(INPUT_LIMIT);
  if (bits & CHANGE_MONITOR) d.install_tray_icon();
  // Identity fields, the ignore switch and the sound settings may have
  // changed in any edit; the worker threads read copies.
  net::publish_receiver_view(g);
  conv::publish_sound_settings(g);
  // A full run has every bit set and so opens the network here. Edited proxy details alone matter
  // only while the proxy is on.
  if ((bits & CHANGE_ENABLEPROXY) || ((bits & CHANGE_PROXY) && g.enableProxy)) {
    if (!restart_network(g)) return;
    // restart_network sets this bit in changeFlags, but bits was copied earlier, so it is set here
    // too.
    bits |= CHANGE_HOSTS;
    bits &= ~CHANGE_IGNOREHOSTS;  // resolved by the restart
  }
  if (bits & CHANGE_HOSTS) {
    // The receiver is held while the hosts are resolved and released before the round, whose
    // answers it has to take.
    net::hold_receiver();
    net::resolve_hosts(g.Hosts);
    net::release_receiver();
    net::discovery_round(g);
  }
  if (bits & CHANGE_INTERVAL) start_discovery_timer(g);
  if (bits & CHANGE_IGNOREHOSTS) {
    net::resolve_hosts(g.IgnoreHosts);
    // The view published above predates these addresses.
    net::publish_receiver_view(g);
  }
}

bool handle_posted(global_var& g, unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
  switch (msg) {
    case WM_USERID:
      // The unique_ptrs own the texts from here, so an early return in the handler still frees
      // them.
      handle_identity(g, std::unique_ptr<std::string>(reinterpret_cast<std::string*>(wparam)),
                      std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lparam)));
      return true;
    case WM_USERMSG:
    case WM_USERTOMSG:
      conv::handle_user_message(g, msg == WM_USERTOMSG,
                                std::unique_ptr<std::string>(reinterpret_cast<std::string*>(wparam)));
      return true;
    case WM_HISTORY:
      conv::recall_sent_line(g, static_cast<int>(wparam));
      return true;
    default:
      return false;
  }
}

// WM_HISTORY carries a number, not a text, so nothing is deleted for it.
void discard_posted(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
  if (msg == WM_USERID) {
    delete reinterpret_cast<std::string*>(wparam);
    delete reinterpret_cast<std::string*>(lparam);
  } else if (msg == WM_USERMSG || msg == WM_USERTOMSG) {
    delete reinterpret_cast<std::string*>(wparam);
  }
}

void on_timer(global_var& g, int id) {
  if (id == TIMER_DISCOVERY) net::discovery_round(g);
}

void set_status(global_var& g, short status) {
  g.Status = status;
  ui().set_title(window_title(g));
  net::publish_receiver_view(g);
}

void use_user_name(global_var& g, int which) {
  // Any value but 2 selects the first name.
  g.activeUserName = which == 2 ? g.UserName2 : g.UserName;
  ui().set_title(window_title(g));
  net::publish_receiver_view(g);
}

void refresh(global_var& g) { net::discovery_round(g); }

void shut_down(global_var& g) {
  if (g.IntervalBroadcast != 0) ui().timer_stop(TIMER_DISCOVERY);
  if (g.EnableLog) conv::close_log();
  conv::stop_sound();
  net::stop_receiver();
}

void close_program() { net::close_network(); }

}  // namespace core
