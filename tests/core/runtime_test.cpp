/*
 * Drives apply_settings and its neighbours against a recording desktop and real loopback sockets.
 * A test fills a global_var, applies it in full or by changeFlags, and then reads what the desktop
 * recorded, the discovery round counter and the state of the receiver. A partial apply builds on
 * an earlier full one in the same test. The network, the sound and the log are reached through
 * free functions rather than through the fixture, so TearDown has to bring them down before the
 * next test starts.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>

#include "conversation/log.h"
#include "conversation/notify.h"
#include "core/ids.h"
#include "core/peer_list.h"
#include "core/texts.h"
#include "fake_desktop.h"
#include "net/network.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"

namespace {

struct window_desktop : test::fake_desktop {
  std::vector<std::string> steps;
  int limit = 0;
  void show_scroll_bars(bool v) override { steps.push_back(v ? "scroll on" : "scroll off"); }
  void rebuild_name_menu() override { steps.push_back("names"); }
  void show_menu(bool v) override { steps.push_back(v ? "menu on" : "menu off"); }
  void layout_panel() override { steps.push_back("layout"); }
  void make_brushes_and_font() override { steps.push_back("brushes"); }
  void repaint() override { steps.push_back("repaint"); }
  void install_tray_icon() override { steps.push_back("tray"); }
  void input_limit(int n) override { limit = n; }
  // The first ignore entry's address whenever the user list grows.
  const core::global_var* watch = nullptr;
  std::vector<std::uint32_t> ignore_at_list_insert;
  void list_insert(int index, const std::string& text) override {
    // Reads entry 0 without a check, so watch may only be set once IgnoreHosts holds an entry. The
    // address is recorded before the row goes in, which gives the state at the moment of the call.
    if (watch) ignore_at_list_insert.push_back(watch->IgnoreHosts[0]->address);
    fake_desktop::list_insert(index, text);
  }
};

// Binding to port 0 makes the system choose a free port, which local_port reads back. The socket
// is closed before returning, so that the test can bind the same number itself.
std::uint16_t free_port() {
  plat::socket_startup();
  int err = 0;
  plat::socket_t s = plat::udp_create(err);
  plat::udp_bind(s, 0, err);
  std::uint16_t p = plat::local_port(s);
  plat::socket_close(s);
  return p;
}

// The program on loopback: Hosts is 127.0.0.1, never empty (no broadcasts).
struct runtime : ::testing::Test {
  window_desktop d;
  core::global_var g;
  temp_dir dir;

  void SetUp() override {
    g.Port = free_port();
    g.clientVersion = "Mervok v2.3";
    g.UserName = "bob";
    g.activeUserName = "bob";
    g.programDir = dir.path() + plat::path_separator();
    // The address starts as 0 and is filled in from the name by apply_settings; the full apply
    // test compares it with the parsed 127.0.0.1.
    g.Hosts.add(std::make_unique<core::ip_addr_list>(core::ip_addr_list{"127.0.0.1", 0}));
  }
  void TearDown() override {
    core::shut_down(g);
    core::close_program();
    conv::close_log();
    // Posted messages carry heap strings as plain integers, so those still recorded here have to
    // be released by hand. This comes last to include posts made while the program was shutting
    // down.
    for (const auto& p : d.posts) core::discard_posted(p.msg, p.wparam, p.lparam);
  }
  bool timer_started(int id, unsigned ms) const {
    for (const auto& t : d.timers)
      if (t.id == id && t.ms == ms) return true;
    return false;
  }
};

}  // namespace

TEST_F(runtime, full_apply_brings_everything_up) {
  core::apply_settings(g, true);
  // The streamed text is evaluated only when the check fails, so boxes[0] is not touched while the
  // list is empty.
  EXPECT_TRUE(d.boxes.empty()) << d.boxes[0].text;
  EXPECT_EQ(d.view.find("Welcome to Mervok v2.3"), 0u) << "the banner is the first line";
  EXPECT_EQ(d.title, "Mervok v2.3. User: bob (Online)");
  // The whole vector is compared, so a step that is missing, repeated or out of order fails here.
  EXPECT_EQ(d.steps, (std::vector<std::string>{"scroll on", "names", "menu on", "layout", "brushes",
                                               "repaint", "tray"}));
  EXPECT_EQ(d.limit, 512);
  EXPECT_EQ(d.list, (std::vector<std::string>{"--- Online ---", "--- Offline ---"}));
  EXPECT_TRUE(net::receiver_running());
  EXPECT_TRUE(conv::sound_running());
  EXPECT_EQ(g.discoveryRound, 1) << "the first round runs at once";
  EXPECT_EQ(g.Hosts[0]->address, plat::parse_dotted("127.0.0.1"));
  EXPECT_TRUE(timer_started(core::TIMER_DISCOVERY, 30000));
  bool own_loopback = false;
  for (int i = 0; i < g.localAddresses.count(); ++i)
    own_loopback |= *g.localAddresses[i] == plat::parse_dotted("127.0.0.1");
  EXPECT_TRUE(own_loopback);
  EXPECT_FALSE(conv::log_is_open());
}

TEST_F(runtime, a_second_instance_runs_without_network) {
  core::global_var first;
  first.Port = g.Port;
  ASSERT_TRUE(net::open_network(first));
  // net::network is shared by the whole process. Its socket is moved to held and the slot emptied,
  // so apply_settings opens a socket of its own while the port stays taken and its bind fails.
  // From here on nothing but this test can close held.
  plat::socket_t held = net::network.udp;
  net::network.udp = plat::no_socket;

  core::apply_settings(g, true);
  ASSERT_EQ(d.boxes.size(), 1u);
  // rfind with position 0 tests for a prefix; the error number after it differs between platforms.
  EXPECT_EQ(d.boxes[0].text.rfind("bind() error: rc = ", 0), 0u);
  EXPECT_TRUE(d.list.empty()) << "not even the separators";
  EXPECT_FALSE(net::receiver_running());
  EXPECT_EQ(g.discoveryRound, 0);
  EXPECT_FALSE(timer_started(core::TIMER_DISCOVERY, 30000));
  plat::socket_close(held);
}

TEST_F(runtime, partial_apply_runs_only_what_changed) {
  core::apply_settings(g, true);
  auto peer = std::make_unique<core::user_entry>();
  peer->name = "ann";
  // peers holds the two separators as entries too, so position 1 lies between Online and Offline
  // and the count becomes 3. A rebuilt list would be back at 2.
  g.peers.insert(1, std::move(peer));
  d.steps.clear();
  d.timers.clear();
  std::size_t view = d.view.size();

  g.changeFlags = 0;
  core::apply_settings(g, false);
  // Even with no flag set, the scroll bars, the brushes and the repaint are done; the name menu,
  // the menu, the layout and the tray icon are left alone.
  EXPECT_EQ(d.steps, (std::vector<std::string>{"scroll on", "brushes", "repaint"}));
  EXPECT_EQ(g.discoveryRound, 1);
  EXPECT_EQ(g.peers.count(), 3);
  EXPECT_EQ(d.view.size(), view) << "no second banner";

  g.changeFlags = core::CHANGE_HOSTS;
  core::apply_settings(g, false);
  EXPECT_EQ(g.discoveryRound, 2);
  EXPECT_EQ(g.peers.count(), 3) << "a host change keeps the list";

  g.proxyServer = "elsewhere";
  g.changeFlags = core::CHANGE_PROXY;
  core::apply_settings(g, false);
  EXPECT_EQ(g.peers.count(), 3) << "proxy settings without the relay restart nothing";
  // The timers were cleared after the full apply, so this covers all three partial applies above:
  // none of them started one.
  EXPECT_TRUE(d.timers.empty());

  // An interval of 0 means no periodic discovery: the timer is stopped and no new one is started.
  g.IntervalBroadcast = 0;
  g.changeFlags = core::CHANGE_INTERVAL | core::CHANGE_USERNAMES;
  core::apply_settings(g, false);
  EXPECT_TRUE(d.timers.empty());
  EXPECT_EQ(d.stopped_timers.back(), core::TIMER_DISCOVERY);
  // Counted from the end, because steps still holds those of the earlier applies: names comes just
  // before brushes and repaint.
  EXPECT_EQ(d.steps[d.steps.size() - 3], "names");

  g.EnableLog = 1;
  g.changeFlags = core::CHANGE_ENABLELOG;
  core::apply_settings(g, false);
  EXPECT_TRUE(conv::log_is_open());
}

TEST_F(runtime, turning_the_relay_on_restarts_the_network_or_stops_early) {
  core::apply_settings(g, true);
  // One known peer makes three rows with the separators, so a kept list (3) and a rebuilt one (2)
  // can be told apart below.
  core::handle_identity(g, std::make_unique<std::string>("ann\nOS\n0\ni\nc"),
                        std::make_unique<std::string>("10.0.0.9\n1"));
  ASSERT_EQ(d.list.size(), 3u);
  d.steps.clear();
  g.enableProxy = 1;
  g.proxyServer = "127.0.0.1";
  g.proxyPort = free_port();  // nobody listens: the connection is refused
  g.changeFlags = core::CHANGE_ENABLEPROXY;
  int round = g.discoveryRound;
  core::apply_settings(g, false);
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0].text.rfind("Could not connect to proxy server: rc = ", 0), 0u);
  EXPECT_FALSE(net::receiver_running());
  EXPECT_EQ(g.discoveryRound, round) << "steps 13 to 15 do not run";
  EXPECT_EQ(d.list.size(), 3u) << "the list is rebuilt only after a network start";

  // The failed start left no receiver running. Switching the relay off again has to start the
  // network from that state, not only from a working one.
  g.enableProxy = 0;
  g.changeFlags = core::CHANGE_ENABLEPROXY;
  core::apply_settings(g, false);
  EXPECT_TRUE(net::receiver_running());
  EXPECT_EQ(g.discoveryRound, round + 1);
  EXPECT_EQ(d.list.size(), 2u) << "a restart drops every peer";
}

TEST_F(runtime, titles_and_tooltips) {
  g.activeUserName = "anna";
  g.Status = 1;
  EXPECT_EQ(core::window_title(g), "Mervok v2.3. User: anna (Away)");
  // A status without a name gives an empty string, so the brackets stay in the title with nothing
  // between them.
  g.Status = 9;
  EXPECT_EQ(core::window_title(g), "Mervok v2.3. User: anna ()");
  core::apply_settings(g, true);
  EXPECT_EQ(core::tray_tip(g), "Mervok v2.3. 1 user(s)");
  g.clientVersion = std::string(80, 'x');
  // The version alone is 80 characters here, so the tip has to be cut, and it is cut to 63.
  EXPECT_EQ(core::tray_tip(g).size(), 63u);
}

TEST_F(runtime, posted_texts_are_handled_or_discarded) {
  core::apply_settings(g, true);
  auto* msg = new std::string("SendUserMsg\nann\nhi");
  // The string's address travels as an integer and handle_posted takes the string over; that is
  // why nothing is deleted in this test.
  EXPECT_TRUE(core::handle_posted(g, core::WM_USERMSG, reinterpret_cast<std::uintptr_t>(msg), 0));
  EXPECT_NE(d.view.find("(ann): hi"), std::string::npos);
  auto* id = new std::string("ann\nOS\n0\ni\nc");
  auto* src = new std::string("10.0.0.9\n1");
  EXPECT_TRUE(core::handle_posted(g, core::WM_USERID, reinterpret_cast<std::uintptr_t>(id),
                                  reinterpret_cast<std::intptr_t>(src)));
  EXPECT_EQ(d.list.size(), 3u);
  // False means the message was not dealt with here and is left to the caller.
  EXPECT_FALSE(core::handle_posted(g, core::WM_APPLYSETTINGS, 0, 0));
  core::discard_posted(core::WM_USERTOMSG,
                       reinterpret_cast<std::uintptr_t>(new std::string("x")), 0);
}

// The first round's answers arrive at once: an ignored host must already be
// known when the peer list is put up, or its answer would slip through.
TEST_F(runtime, the_ignore_list_is_resolved_before_the_receiver_runs) {
  // Must be set before apply_settings, since the first rows go into the list during that call.
  // Element 0 of the record belongs to the very first row, so the ignore entry has to be resolved
  // before even a separator is shown.
  d.watch = &g;
  g.enableIgnoreList = 1;
  g.IgnoreHosts.add(std::make_unique<core::ip_addr_list>(
      core::ip_addr_list{"10.9.8.7", core::unresolved_address}));
  core::apply_settings(g, true);
  ASSERT_FALSE(d.ignore_at_list_insert.empty());
  EXPECT_EQ(d.ignore_at_list_insert[0], plat::parse_dotted("10.9.8.7"));
}
