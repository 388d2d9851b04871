// Start-up, apply, posted messages and titles of the running program, on
// loopback: Hosts is 127.0.0.1, never empty (no broadcasts).
#include "app/program.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/ids.h"
#include "core/texts.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

// The first ignore entry's address whenever the user list grows.
struct watching_desktop : test::fake_desktop {
  const core::global_var* watch = nullptr;
  std::vector<std::uint32_t> ignore_at_list_insert;
  void list_insert(int index, const std::string& text) override {
    if (watch) ignore_at_list_insert.push_back(watch->IgnoreHosts[0]->address);
    fake_desktop::list_insert(index, text);
  }
};

using runtime = test::program_fixture<watching_desktop>;
using test::free_port;
using test::probe;

}  // namespace

TEST_F(runtime, full_apply_brings_everything_up) {
  p.apply_settings(true);
  EXPECT_TRUE(d.boxes.empty()) << d.boxes[0].text;
  EXPECT_EQ(d.view.find("Welcome to Mervok v2.3"), 0u) << "the banner is the first line";
  EXPECT_EQ(d.title, "Mervok v2.3. User: bob (Online)");
  ASSERT_EQ(d.window_applies.size(), 1u);
  EXPECT_TRUE(d.window_applies[0].full);
  EXPECT_EQ(d.window_applies[0].changed, 0xFFFFFFFFu);
  EXPECT_EQ(d.list, (std::vector<std::string>{"--- Online ---", "--- Offline ---"}));
  EXPECT_TRUE(p.network().receiver_running());
  EXPECT_TRUE(p.sound().running());
  EXPECT_EQ(g.discoveryRound, 1) << "the first round runs at once";
  EXPECT_EQ(g.Hosts[0]->address, plat::parse_dotted("127.0.0.1"));
  EXPECT_TRUE(timer_started(TIMER_DISCOVERY, 30000));
  bool own_loopback = false;
  for (int i = 0; i < g.localAddresses.count(); ++i)
    own_loopback |= *g.localAddresses[i] == plat::parse_dotted("127.0.0.1");
  EXPECT_TRUE(own_loopback);
  EXPECT_FALSE(p.log().is_open());
}

// Two programs in one process, as two instances on one machine.
TEST_F(runtime, a_second_instance_runs_without_network) {
  test::fake_desktop first_desk;
  app::program first(first_desk);
  first.settings().Port = g.Port;
  ASSERT_TRUE(first.network().open(first.settings()));
  p.apply_settings(true);
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0].text.rfind("bind() error: rc = ", 0), 0u);
  EXPECT_TRUE(d.list.empty()) << "not even the separators";
  EXPECT_FALSE(p.network().receiver_running());
  EXPECT_EQ(g.discoveryRound, 0);
  EXPECT_FALSE(timer_started(TIMER_DISCOVERY, 30000));
  EXPECT_TRUE(first_desk.boxes.empty());
}

TEST_F(runtime, partial_apply_runs_only_what_changed) {
  p.apply_settings(true);
  auto peer = std::make_unique<core::user_entry>();
  peer->name = "ann";
  g.peers.insert(1, std::move(peer));
  d.window_applies.clear();
  d.timers.clear();
  std::size_t view = d.view.size();
  g.changeFlags = 0;
  d.title.clear();
  p.apply_settings(false);
  ASSERT_EQ(d.window_applies.size(), 1u);
  EXPECT_FALSE(d.window_applies[0].full);
  EXPECT_EQ(d.window_applies[0].changed, 0u) << "the window redoes only its every-time parts";
  EXPECT_EQ(d.title, "Mervok v2.3. User: bob (Online)") << "the title on every apply";
  EXPECT_EQ(g.discoveryRound, 1);
  EXPECT_EQ(g.peers.count(), 3);
  EXPECT_EQ(d.view.size(), view) << "no second banner";
  g.changeFlags = core::CHANGE_HOSTS;
  p.apply_settings(false);
  EXPECT_EQ(g.discoveryRound, 2);
  EXPECT_EQ(g.peers.count(), 3) << "a host change keeps the list";
  g.proxyServer = "elsewhere";
  g.changeFlags = core::CHANGE_PROXY;
  p.apply_settings(false);
  EXPECT_EQ(g.peers.count(), 3) << "proxy settings without the relay restart nothing";
  EXPECT_TRUE(d.timers.empty());
  g.IntervalBroadcast = 0;
  g.changeFlags = core::CHANGE_INTERVAL | core::CHANGE_USERNAMES;
  p.apply_settings(false);
  EXPECT_TRUE(d.timers.empty());
  EXPECT_EQ(d.stopped_timers.back(), TIMER_DISCOVERY);
  EXPECT_EQ(d.window_applies.back().changed, core::CHANGE_INTERVAL | core::CHANGE_USERNAMES)
      << "the window is told which of its parts changed";
  g.EnableLog = 1;
  g.changeFlags = core::CHANGE_ENABLELOG;
  p.apply_settings(false);
  EXPECT_TRUE(p.log().is_open());
}

TEST_F(runtime, turning_the_relay_on_restarts_the_network_or_stops_early) {
  p.apply_settings(true);
  p.handle_identity("ann\nOS\n0\ni\nc", "10.0.0.9\n1");
  ASSERT_EQ(d.list.size(), 3u);
  g.enableProxy = 1;
  g.proxyServer = "127.0.0.1";
  g.proxyPort = free_port();  // nobody listens: the connection is refused
  g.changeFlags = core::CHANGE_ENABLEPROXY;
  int round = g.discoveryRound;
  p.apply_settings(false);
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0].text.rfind("Could not connect to proxy server: rc = ", 0), 0u);
  EXPECT_FALSE(p.network().receiver_running());
  EXPECT_EQ(g.discoveryRound, round) << "steps 13 to 15 do not run";
  EXPECT_EQ(d.list.size(), 3u) << "the list is rebuilt only after a network start";
  g.enableProxy = 0;
  g.changeFlags = core::CHANGE_ENABLEPROXY;
  p.apply_settings(false);
  EXPECT_TRUE(p.network().receiver_running());
  EXPECT_EQ(g.discoveryRound, round + 1);
  EXPECT_EQ(d.list.size(), 2u) << "a restart drops every peer";
}

TEST_F(runtime, titles_and_tooltips) {
  g.activeUserName = "anna";
  g.Status = 1;
  EXPECT_EQ(app::window_title(g), "Mervok v2.3. User: anna (Away)");
  g.Status = 9;
  EXPECT_EQ(app::window_title(g), "Mervok v2.3. User: anna ()");
  p.apply_settings(true);
  EXPECT_EQ(app::tray_tip(g), "Mervok v2.3. 1 user(s)");
  EXPECT_EQ(d.tray_tip, "Mervok v2.3. 1 user(s)")
      << "the tip put up before the peer list is refreshed once the list is there";
  g.clientVersion = std::string(80, 'x');
  EXPECT_EQ(app::tray_tip(g).size(), 63u);
}

TEST_F(runtime, posted_texts_are_handled_or_discarded) {
  p.apply_settings(true);
  auto post = [&](unsigned msg, const char* first, const char* second = nullptr) {
    return p.handle_posted(
        msg, reinterpret_cast<std::uintptr_t>(first ? new std::string(first) : nullptr),
        reinterpret_cast<std::intptr_t>(second ? new std::string(second) : nullptr));
  };
  EXPECT_TRUE(post(WM_USERMSG, "SendUserMsg\nann\nhi"));
  EXPECT_NE(d.view.find("(ann): hi"), std::string::npos);
  std::size_t view = d.view.size();
  EXPECT_TRUE(post(WM_USERMSG, "SendUserMsg\nann")) << "one line break: dropped";
  EXPECT_TRUE(post(WM_USERTOMSG, nullptr));
  EXPECT_EQ(d.view.size(), view);
  EXPECT_TRUE(post(WM_USERTOMSG, "SendUserToMsg\nann\nfor you"));
  EXPECT_NE(d.view.find("(ann)(bob): for you"), std::string::npos);
  EXPECT_TRUE(post(WM_USERID, "ann\nOS\n0\ni\nc", "10.0.0.9\n1"));
  EXPECT_EQ(d.list.size(), 3u);
  EXPECT_TRUE(post(WM_USERID, nullptr, "10.0.0.9\n1"));
  EXPECT_EQ(d.list.size(), 3u);
  EXPECT_FALSE(p.handle_posted(WM_APPLYSETTINGS, 0, 0));
  app::program::discard_posted(WM_USERTOMSG,
                               reinterpret_cast<std::uintptr_t>(new std::string("x")), 0);
}

// The first round's answers arrive at once: an ignored host must already be
// known when the peer list is put up, or its answer would slip through.
TEST_F(runtime, the_ignore_list_is_resolved_before_the_receiver_runs) {
  d.watch = &g;
  g.enableIgnoreList = 1;
  g.IgnoreHosts.add(std::make_unique<core::ip_addr_list>(
      core::ip_addr_list{"10.9.8.7", core::unresolved_address}));
  p.apply_settings(true);
  ASSERT_FALSE(d.ignore_at_list_insert.empty());
  EXPECT_EQ(d.ignore_at_list_insert[0], plat::parse_dotted("10.9.8.7"));
}

// The receiver's datagrams reach the window's queue as posted heap texts,
// through the real thread.
TEST_F(runtime, received_datagrams_are_posted_to_the_window) {
  // The network alone: no round, so no query of our own comes back, and no
  // loopback address counts as our own.
  ASSERT_TRUE(p.network().open(g));
  p.network().publish_view(g);
  ASSERT_TRUE(p.network().start_receiver());
  probe peer;
  peer.send_to(g.Port, net::build_message(net::datagram_kind::message, "ann", "live"));
  peer.send_to(g.Port, net::build_identity("ann", "OS", 0, "i", "c"));
  ASSERT_TRUE(wait_posts(2));
  std::lock_guard<std::mutex> lock(d.mu);
  ASSERT_EQ(d.posts.size(), 2u);
  EXPECT_EQ(d.posts[0].msg, WM_USERMSG);
  EXPECT_EQ(*reinterpret_cast<std::string*>(d.posts[0].wparam), "SendUserMsg\nann\nlive");
  EXPECT_EQ(d.posts[0].lparam, 0);
  EXPECT_EQ(d.posts[1].msg, WM_USERID);
  EXPECT_EQ(*reinterpret_cast<std::string*>(d.posts[1].lparam),
            "127.0.0.1\n" + std::to_string(plat::to_net16(peer.port)));
}

TEST_F(runtime, a_full_queue_drops_and_frees) {
  d.accept_posts = false;
  std::uint64_t before = p.network().dropped_posts();
  const std::string m = net::build_message(net::datagram_kind::message, "a", "b");
  for (int i = 0; i < 5; ++i)
    p.network().receive_datagram(m.data(), m.size(), plat::parse_dotted("10.0.0.1"), 1);
  EXPECT_EQ(p.network().dropped_posts() - before, 5u);
}
