// Discovery rounds and sending, from the program to peers on loopback.
#include <gtest/gtest.h>

#include "app/program.h"
#include "app_fixture.h"
#include "core/ids.h"
#include "net/datagram.h"

namespace {

// The program's endpoint open on its port, the peer list up, no threads.
struct program_net : test::program_fixture<> {
  test::probe peer;
  void SetUp() override {
    program_fixture::SetUp();
    g.Hosts.clear();
    ASSERT_TRUE(p.network().open(g));
    p.rebuild_peer_list();
    p.network().publish_view(g);
  }
};

}  // namespace

TEST_F(program_net, discovery_queries_resolved_hosts_and_ages_peers) {
  std::uint16_t own = g.Port;
  g.Port = peer.port;  // queries go to the probe
  for (const char* h : {"127.0.0.1", "255.255.255.255", "no-such-host.invalid.", "localhost"})
    g.Hosts.add(std::make_unique<core::ip_addr_list>(core::ip_addr_list{h, 0}));
  // Resolving a bad name must not leave the machine: only the literal ones here.
  g.Hosts[0]->address = peer.addr;
  g.Hosts[1]->address = plat::parse_dotted("255.255.255.255");
  g.Hosts[2]->address = core::unresolved_address;
  g.Hosts[3]->address = peer.addr;
  g.discoveryRound = 5;
  add_peer("ann", "10.0.0.1", 1);  // lastRound 5
  EXPECT_EQ(p.discovery_round(), 4);
  EXPECT_EQ(peer.receive(), net::build_query());
  EXPECT_EQ(peer.receive(), net::build_query());
  EXPECT_EQ(peer.receive(200), "<none>");
  EXPECT_EQ(g.discoveryRound, 6);
  p.discovery_round();
  p.discovery_round();
  EXPECT_EQ(g.peers.count(), 3) << "still there in the round that starts with 7";
  p.discovery_round();
  EXPECT_EQ(g.peers.count(), 2) << "gone in the round that starts with 8";
  EXPECT_NE(d.view.find("(ann): has disconnected"), std::string::npos);
  g.Port = own;
}

TEST_F(program_net, send_message_to_all_and_to_selected) {
  test::probe other;
  add_peer("ann", "127.0.0.1", peer.port);
  add_peer("cat", "127.0.0.1", other.port);
  add_peer("bad", "not-an-address", 1);
  d.input = "hello";
  p.command(CMD_SEND_ALL);
  EXPECT_EQ(peer.receive(), std::string("SendUserMsg\nbob\nhello", 21) + '\0');
  EXPECT_EQ(other.receive(), std::string("SendUserMsg\nbob\nhello", 21) + '\0');
  ASSERT_EQ(d.boxes.size(), 1u);
  EXPECT_EQ(d.boxes[0].text, "sendto() error");
  EXPECT_NE(d.view.find("(bob): hello"), std::string::npos);
  EXPECT_EQ(d.input, "") << "ClearInput";
  EXPECT_EQ(g.sentLines.count(), 1);

  // The list: Online sep, bad, cat, ann, Offline sep.
  d.input = "to you";
  d.selection = {2};
  p.command(CMD_SEND_SELECTED);
  EXPECT_NE(d.view.find("(bob)(cat): to you"), std::string::npos);
  EXPECT_EQ(other.receive(), std::string("SendUserToMsg\nbob\nto you", 24) + '\0');
  d.input = "to three";
  d.selection = {0, 1, 2, 3};  // a separator, the bad one and two good ones
  std::size_t boxes = d.boxes.size();
  p.command(CMD_SEND_SELECTED);
  EXPECT_NE(d.view.find("(bob)(*): to three"), std::string::npos);
  EXPECT_EQ(d.boxes.size(), boxes + 1) << "one text 37 for the one that failed";
  EXPECT_EQ(peer.receive(), std::string("SendUserToMsg\nbob\nto three") + '\0');

  d.input = "nobody";
  d.selection = {};
  d.focused = false;
  p.command(CMD_SEND_SELECTED);
  EXPECT_EQ(d.boxes.back().text, "No selected users");
  EXPECT_EQ(d.input, "nobody");
  EXPECT_FALSE(d.focused) << "no focus change when nothing is selected";
  d.selection = {1};  // only the bad one: no echo, input kept
  std::size_t lines = g.sentLines.count();
  p.command(CMD_SEND_SELECTED);
  EXPECT_EQ(d.input, "nobody");
  EXPECT_EQ(static_cast<std::size_t>(g.sentLines.count()), lines);
  EXPECT_TRUE(d.focused);
}

// The one call every front end makes: the line and the selection in, what
// becomes of the input line out; the window's input line is never touched.
TEST_F(program_net, send_takes_the_line_and_the_selection_and_says_what_became_of_it) {
  add_peer("ann", "127.0.0.1", peer.port);
  // Online sep, ann, twin, Offline sep: twin is ann's address and port again.
  auto twin = std::make_unique<core::user_entry>(*g.peers[1]);
  twin->name = "twin";
  g.peers.insert(2, std::move(twin));
  d.input = "in the window";
  const std::vector<int> none, separator{0}, both{1, 2};
  struct row {
    const char* text;
    const std::vector<int>* selection;
    int clear_input;
    int recipients;
    bool clears, focuses;
    const char* datagram;  // what the peer gets; "" for nothing
    const char* echo;      // the view's last line; "" for none
  } rows[] = {
      {"hello", nullptr, 1, 1, true, true, "SendUserMsg\nbob\nhello", "(bob): hello"},
      {"kept", nullptr, 0, 1, false, true, "SendUserMsg\nbob\nkept", "(bob): kept"},
      // One datagram to one address and port, the echo names the one reached.
      {"both", &both, 1, 1, true, true, "SendUserToMsg\nbob\nboth", "(bob)(twin): both"},
      {"", nullptr, 1, 0, false, false, "", ""},
      {"nobody", &none, 1, 0, false, false, "", ""},
      {"sep", &separator, 1, 0, false, true, "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    g.ClearInput = r.clear_input;
    const std::size_t view = d.view.size(), boxes = d.boxes.size();
    const app::program::send_result got = p.send(r.text, r.selection);
    EXPECT_EQ(got.recipients, r.recipients);
    EXPECT_EQ(got.clear_input, r.clears);
    EXPECT_EQ(got.focus_input, r.focuses);
    EXPECT_EQ(peer.receive(*r.datagram ? 2000 : 100),
              *r.datagram ? std::string(r.datagram) + '\0' : "<none>");
    EXPECT_EQ(peer.receive(100), "<none>") << "once only";
    if (*r.echo) EXPECT_EQ(d.view.substr(d.view.rfind('\n') + 1), r.echo);
    else EXPECT_EQ(d.view.size(), view);
    EXPECT_EQ(d.boxes.size(), boxes + (r.selection == &none));
  }
  EXPECT_EQ(d.boxes.back().text, "No selected users");
  EXPECT_EQ(d.input, "in the window");
  EXPECT_FALSE(d.focused);
  EXPECT_EQ(g.sentLines.count(), 3);
}

TEST_F(program_net, the_echo_of_a_long_line_is_what_the_datagram_carries) {
  add_peer("ann", "127.0.0.1", peer.port);
  d.input = std::string(1100, 'x');
  p.command(CMD_SEND_ALL);
  std::string got = peer.receive();
  std::string user, text;
  ASSERT_TRUE(net::split_message(net::received_text(got.data(), got.size()), user, text));
  EXPECT_LT(text.size(), 1023u);
  EXPECT_NE(d.view.find("(bob): " + text), std::string::npos);
  EXPECT_EQ(d.view.find("(bob): " + text + "x"), std::string::npos);
  ASSERT_EQ(g.sentLines.count(), 1);
  EXPECT_EQ(*g.sentLines[0], text);
}

TEST_F(program_net, send_all_to_an_empty_list_sends_nothing_and_keeps_the_input) {
  d.input = "anyone?";
  p.command(CMD_SEND_ALL);
  EXPECT_EQ(d.input, "anyone?");
  EXPECT_TRUE(d.focused);
  EXPECT_EQ(d.view, "");
  EXPECT_EQ(g.sentLines.count(), 0);
  d.input = "";
  d.focused = false;
  p.command(CMD_SEND_ALL);
  EXPECT_FALSE(d.focused) << "an empty input does nothing at all";
}

TEST_F(program_net, a_refreshed_peer_survives_one_more_round) {
  g.Port = peer.port;
  add_peer("ann", "10.0.0.1", 1);  // first heard in round 0: lastRound 0
  add_peer("ann", "10.0.0.1", 1);  // refreshed: lastRound 1
  for (int round = 0; round < 4; ++round) p.discovery_round();
  EXPECT_EQ(g.peers.count(), 3) << "a new peer would be gone here";
  p.discovery_round();
  EXPECT_EQ(g.peers.count(), 2);
}
