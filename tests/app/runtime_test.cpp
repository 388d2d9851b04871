// Start-up, apply, posted messages and titles of the running program, on
// loopback: Hosts is 127.0.0.1, never empty (no broadcasts).
#include "app/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app_fixture.h"
#include "core/ids.h"
#include "core/texts.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

// The first ignore entry's address whenever the user list grows.
struct watching_desktop : test::fake_desktop {
  // Null until a test sets it, so list lines inserted without a watch are not recorded.
  const core::global_var* watch = nullptr;
  std::vector<std::uint32_t> ignore_at_list_insert;
  void list_insert(int index, const std::string& text) override {
    // Reads entry 0 unchecked: a test that sets watch must put an ignore entry in first. The value
    // is copied at this moment, because a later look would not tell whether it was resolved in
    // time.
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
  // The text after << is evaluated only when the check fails, so boxes[0] is not touched while the
  // list is empty.
  EXPECT_TRUE(d.boxes.empty()) << d.boxes[0].text;
  EXPECT_EQ(d.view.find("Welcome to Mervok v2.3"), 0u) << "the banner is the first line";
  EXPECT_EQ(d.title, "Mervok v2.3. User: bob (Online)");
  ASSERT_EQ(d.window_applies.size(), 1u);
  EXPECT_TRUE(d.window_applies[0].full);
  // A full apply sets every change bit, whatever changeFlags holds.
  EXPECT_EQ(d.window_applies[0].changed, 0xFFFFFFFFu);
  EXPECT_EQ(d.list, (std::vector<std::string>{"--- Online ---", "--- Offline ---"}));
  EXPECT_TRUE(p.network().receiver_running());
  EXPECT_TRUE(p.sound().running());
  EXPECT_EQ(g.discoveryRound, 1) << "the first round runs at once";
  EXPECT_EQ(g.Hosts[0]->address, plat::parse_dotted("127.0.0.1"));
  EXPECT_TRUE(timer_started(TIMER_DISCOVERY, 30000));
  // The machine may have other addresses and their order is not fixed, so the whole list is
  // searched for loopback.
  bool own_loopback = false;
  for (int i = 0; i < g.localAddresses.count(); ++i)
    own_loopback |= *g.localAddresses[i] == plat::parse_dotted("127.0.0.1");
  EXPECT_TRUE(own_loopback);
  EXPECT_FALSE(p.log().is_open());
}

// Two programs in one process, as two instances on one machine: the second
// says why and ends, leaving the file to the first.
TEST_F(runtime, a_second_instance_ends_without_touching_the_file) {
  // The first program gets its own desktop, so its boxes cannot be mistaken for those of the
  // second.
  test::fake_desktop first_desk;
  app::program first(first_desk);
  first.settings().Port = g.Port;
  // Opening the network is enough to hold the port; the first program needs no apply and no
  // threads.
  ASSERT_TRUE(first.network().open(first.settings()));
  p.apply_settings(true);
  ASSERT_EQ(d.boxes.size(), 1u);
  // Only the start of the text is compared, since the error number differs between systems.
  EXPECT_EQ(d.boxes[0].text.rfind("bind() error: rc = ", 0), 0u);
  EXPECT_TRUE(d.list.empty()) << "not even the separators";
  EXPECT_FALSE(p.network().receiver_running());
  EXPECT_EQ(g.discoveryRound, 0);
  EXPECT_FALSE(timer_started(TIMER_DISCOVERY, 30000));
  EXPECT_TRUE(first_desk.boxes.empty());
  EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "close"), 1);
  // Everlasting would normally refuse the close, but a program whose start failed has to be able
  // to end.
  g.Everlasting = 1;
  EXPECT_TRUE(p.close_requested()) << "no quit rule keeps it";
  const std::string ini = dir.path() + "/mervok.ini";
  // The temporary vector lives until the call returns, long enough for data() to be read.
  p.parse_command_line(3, std::vector<const char*>{"x", "-f", ini.c_str()}.data());
  // Saving reports success although it writes nothing: the read below must find no file at all.
  EXPECT_TRUE(p.save_state());
  std::string data;
  int err = 0;
  EXPECT_EQ(plat::read_whole_file(ini, data, err), plat::read_result::not_found);
}

// Seconds become milliseconds, capped at 0x7FFFFFFF = 2147483647. 2147483 s gives 2147483000 and
// still fits; one second more gives 2147484000 and is capped. In 32 bits 115964117 * 1000 would
// wrap to 8, and 536870912 * 1000 to 0.
TEST(discovery_timer, every_interval_the_file_can_hold_is_a_sane_period) {
  const struct {
    int seconds;
    unsigned ms;
  } cases[] = {
      {30, 30000},
      {2147483, 2147483000u},
      {2147484, 0x7FFFFFFFu},
      {115964117, 0x7FFFFFFFu},
      {536870912, 0x7FFFFFFFu},
      {INT32_MAX, 0x7FFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(app::discovery_period_ms(c.seconds), c.ms) << c.seconds;
}

// The value that once wrapped into a period of a few milliseconds.
TEST_F(runtime, a_huge_interval_starts_the_longest_timer) {
  // The same cap, checked through a full apply down to the timer that the desktop is asked for.
  g.IntervalBroadcast = 536870912;
  p.apply_settings(true);
  EXPECT_TRUE(timer_started(TIMER_DISCOVERY, 0x7FFFFFFFu));
}

TEST_F(runtime, partial_apply_runs_only_what_changed) {
  p.apply_settings(true);
  auto peer = std::make_unique<core::user_entry>();
  peer->name = "ann";
  // Put between the two separators, which makes three entries. A rebuilt list would hold only the
  // separators, so the count tells later whether the list was kept.
  g.peers.insert(1, std::move(peer));
  d.window_applies.clear();
  // From here on an empty d.timers means that no apply has started a timer again.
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
  // Changed hosts are queried at once: one more round, with no network restart.
  g.changeFlags = core::CHANGE_HOSTS;
  p.apply_settings(false);
  EXPECT_EQ(g.discoveryRound, 2);
  EXPECT_EQ(g.peers.count(), 3) << "a host change keeps the list";
  g.proxyServer = "elsewhere";
  g.changeFlags = core::CHANGE_PROXY;
  p.apply_settings(false);
  EXPECT_EQ(g.peers.count(), 3) << "proxy settings without the relay restart nothing";
  EXPECT_TRUE(d.timers.empty());
  // An interval of 0 turns the periodic rounds off: the running timer is stopped and no new one is
  // started.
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
  // A peer in the list makes the two outcomes visible: three lines while the old list stands, two
  // after a rebuild.
  test::identify(p, "ann\nOS\n0\ni\nc", "10.0.0.9", 1);
  ASSERT_EQ(d.list.size(), 3u);
  g.enableProxy = 1;
  g.proxyServer = "127.0.0.1";
  g.proxyPort = free_port();  // nobody listens: the connection is refused
  g.changeFlags = core::CHANGE_ENABLEPROXY;
  // Kept to show that the failed start runs no round and that the later good one runs exactly one.
  int round = g.discoveryRound;
  p.apply_settings(false);
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0].text.rfind("Could not connect to proxy server: rc = ", 0), 0u);
  EXPECT_FALSE(p.network().receiver_running());
  EXPECT_EQ(g.discoveryRound, round) << "steps 13 to 15 do not run";
  EXPECT_EQ(d.list.size(), 3u) << "the list is rebuilt only after a network start";
  // Turning the relay off again is also a change of CHANGE_ENABLEPROXY, so it restarts the network
  // and brings back what the failed attempt left stopped.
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
  // A status outside the known ones leaves the brackets empty instead of failing.
  g.Status = 9;
  EXPECT_EQ(app::window_title(g), "Mervok v2.3. User: anna ()");
  p.apply_settings(true);
  // No peer has been heard yet and the tip already says 1, so the number is not simply a count of
  // peers.
  EXPECT_EQ(app::tray_tip(g), "Mervok v2.3. 1 user(s)");
  EXPECT_EQ(d.tray_tip, "Mervok v2.3. 1 user(s)")
      << "the tip put up before the peer list is refreshed once the list is there";
  // The name alone is longer than a tip may be. The whole text is cut to 63 characters, not
  // refused.
  g.clientVersion = std::string(80, 'x');
  EXPECT_EQ(app::tray_tip(g).size(), 63u);
}

// What arrives is queued and handled in order when the one wake-up comes.
TEST_F(runtime, received_datagrams_are_handled_in_order_at_one_wake_up) {
  p.apply_settings(true);
  std::size_t posts_before;
  {
    // The posts are shared with the program's threads, so they are read under the lock. The block
    // ends before anything arrives, so the lock is not held while new posts are made.
    std::lock_guard<std::mutex> lock(d.mu);
    posts_before = d.posts.size();
  }
  // Hands the bytes to the network directly, as if just received, which fixes the order and the
  // sender without a real socket.
  auto arrive = [&](const std::string& datagram, const char* from = "10.0.0.9") {
    p.network().receive_datagram(datagram.data(), datagram.size(), plat::parse_dotted(from),
                                 plat::to_net16(27777));
  };
  arrive(net::build_message(net::datagram_kind::message, "ann", "hi").bytes);
  // 11 letters, the line break, 3 letters and the closing null make 16, so the null is part of the
  // datagram.
  arrive(std::string("SendUserMsg\nann", 16));  // one line break: dropped
  arrive(net::build_message(net::datagram_kind::to_message, "ann", "for you").bytes);
  arrive(net::build_identity("ann", "OS", 0, "i", "c"));
  arrive(std::string("SendUserId\nann", 15));  // no fields: dropped
  {
    std::lock_guard<std::mutex> lock(d.mu);
    ASSERT_EQ(d.posts.size(), posts_before + 1) << "one wake-up for everything waiting";
    EXPECT_EQ(d.posts.back().msg, WM_USERID);
  }
  EXPECT_TRUE(p.handle_posted(WM_USERID, 0, 0));
  const std::size_t hi = d.view.find("(ann): hi"), for_you = d.view.find("(ann)(bob): for you");
  ASSERT_NE(hi, std::string::npos);
  ASSERT_NE(for_you, std::string::npos);
  // Comparing positions in the view proves the order, which finding the two lines would not.
  EXPECT_LT(hi, for_you);
  ASSERT_EQ(d.list.size(), 3u);
  EXPECT_EQ(g.peers[1]->address, "10.0.0.9");
  // A message number that is not handled here returns false.
  EXPECT_FALSE(p.handle_posted(WM_APPLYSETTINGS, 0, 0));
  // The handler emptied the queue, so this datagram is the first one waiting and must post a
  // wake-up of its own.
  arrive(net::build_message(net::datagram_kind::message, "ann", "again").bytes);
  std::lock_guard<std::mutex> lock(d.mu);
  EXPECT_EQ(d.posts.size(), posts_before + 2) << "an empty queue wakes the window again";
}

// A flood is taken a batch at a time; the rest waits for a timer, which the
// window serves only after its input, so the user is never held up.
TEST_F(runtime, a_flood_is_taken_in_batches) {
  p.apply_settings(true);
  // Name and port differ each time, so every datagram becomes a peer of its own: 3000 of them and
  // the two separators make 3002 lines.
  for (int i = 0; i < 3000; ++i) {
    const std::string id = net::build_identity("u" + std::to_string(i), "OS", 0, "i", "c");
    p.network().receive_datagram(id.data(), id.size(), plat::parse_dotted("10.0.0.9"),
                                 plat::to_net16(static_cast<std::uint16_t>(1000 + i)));
  }
  p.handle_posted(WM_USERID, 0, 0);
  const std::size_t first = d.list.size();
  // Some but not all were taken. The bounds leave the batch size open, so it can change without
  // breaking the test.
  EXPECT_LT(first, 3002u);
  EXPECT_GT(first, 2u);
  EXPECT_TRUE(timer_started(TIMER_RECEIVED, 1));
  // The fake does not fire timers, so each turn is called by hand. One datagram a turn would be
  // enough to finish within 3000 turns; the limit ends the loop if nothing moves.
  for (int turns = 0; d.list.size() < 3002u && turns < 3000; ++turns) p.on_timer(TIMER_RECEIVED);
  EXPECT_EQ(d.list.size(), 3002u);
}

// The first round's answers arrive at once: an ignored host must already be
// known when the peer list is put up, or its answer would slip through.
TEST_F(runtime, the_ignore_list_is_resolved_before_the_receiver_runs) {
  // Must be set before the apply, as the very first inserted line is the one that counts.
  d.watch = &g;
  g.enableIgnoreList = 1;
  // Added as unresolved, so the right address can only come from the apply itself.
  g.IgnoreHosts.add(std::make_unique<core::ip_addr_list>(
      core::ip_addr_list{"10.9.8.7", core::unresolved_address}));
  p.apply_settings(true);
  ASSERT_FALSE(d.ignore_at_list_insert.empty());
  EXPECT_EQ(d.ignore_at_list_insert[0], plat::parse_dotted("10.9.8.7"));
}

// The receiver's datagrams reach the window through the real thread.
TEST_F(runtime, received_datagrams_reach_the_window) {
  // The network alone: no round, so no query of our own comes back, and no
  // loopback address counts as our own.
  ASSERT_TRUE(p.network().open(g));
  p.network().publish_view(g);
  p.rebuild_peer_list();
  // Started last: a datagram handled before the list is up would have no separators to be sorted
  // between.
  ASSERT_TRUE(p.network().start_receiver());
  probe peer;
  peer.send_to(g.Port, net::build_message(net::datagram_kind::message, "ann", "live").bytes);
  peer.send_to(g.Port, net::build_identity("ann", "OS", 0, "i", "c"));
  // Handled as the window would, each wake-up as it comes.
  std::size_t handled = 0;
  // The receiver runs on its own thread, so the test polls until the peer's line appears instead
  // of expecting it at once.
  ASSERT_TRUE(test::wait_until([&] {
    std::vector<unsigned> msgs;
    {
      std::lock_guard<std::mutex> lock(d.mu);
      // handled outlives each poll, so no post is handled twice. The numbers are copied out under
      // the lock and handled after it is released, as handling may lead to new posts.
      for (; handled < d.posts.size(); ++handled) msgs.push_back(d.posts[handled].msg);
    }
    for (unsigned m : msgs) p.handle_posted(m, 0, 0);
    return d.list.size() == 3u;
  }));
  EXPECT_NE(d.view.find("(ann): live"), std::string::npos);
  EXPECT_EQ(g.peers[1]->address, "127.0.0.1");
  // The port is the one the probe sent from, kept in network byte order.
  EXPECT_EQ(g.peers[1]->port, plat::to_net16(peer.port));
}

TEST_F(runtime, a_full_queue_drops_and_frees) {
  // The desktop refuses every post, as a window with a full message queue would.
  d.accept_posts = false;
  std::uint64_t before = p.network().dropped_posts();
  const std::string m = net::build_message(net::datagram_kind::message, "a", "b").bytes;
  for (int i = 0; i < 5; ++i)
    p.network().receive_datagram(m.data(), m.size(), plat::parse_dotted("10.0.0.1"), 1);
  // Each of the five counts as dropped. If a refused datagram stayed queued, the next would find
  // others waiting, ask for no wake-up and be missing from the count.
  EXPECT_EQ(p.network().dropped_posts() - before, 5u);
}

// A datagram that fails on the sender thread is said on the window's,
// once for what failed together.
TEST_F(runtime, a_send_that_fails_later_is_reported_by_the_window) {
  p.apply_settings(true);
  const std::string m = net::build_message(net::datagram_kind::message, "bob", "x").bytes;
  // Port 0 is no port: the system refuses the datagram.
  ASSERT_TRUE(p.network().send(m, plat::parse_dotted("127.0.0.1"), 0));
  // send() returns true because the datagram was only queued; the failure comes later, on the
  // sender thread.
  ASSERT_TRUE(p.network().send(m, plat::parse_dotted("127.0.0.1"), 0));
  // Waits up to five seconds for the sender thread, so both failures are known before the posts
  // are read.
  ASSERT_TRUE(p.network().flush_sends(5000));
  std::vector<unsigned> msgs;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    for (const auto& m : d.posts) msgs.push_back(m.msg);
  }
  // Every post so far is replayed, including those from the apply, since the test has no event
  // loop to do it.
  for (unsigned msg : msgs) p.handle_posted(msg, 0, 0);
  ASSERT_FALSE(d.boxes.empty());
  EXPECT_EQ(d.boxes.back().text, "sendto() error");
  // Two failures give one box when they are reported together and two when the wake-ups fall
  // between them, so the count is only bounded.
  EXPECT_LE(d.boxes.size(), 2u);
}
