/*
 * Feeds identity messages to a program on a fake desktop and checks the peer list that results,
 * both as the program keeps it and as the list box shows it. An identity adds an entry at the top
 * of its section, or updates, moves or renames the one it is matched to. Entries leave through
 * ageing, a rebuild or the limit on the list's length. The fixture reads and sets the program's
 * own settings object, and it builds the empty list before each test, since both headings must be
 * there before the first identity comes.
 */
#include "app/program.h"

#include <gtest/gtest.h>

#include "arrive.h"
#include "core/global_var.h"
#include "fake_desktop.h"

namespace {

// The order of the fields matters: the program is built on the desktop and g refers into the
// program, so d must come first and is destroyed last.
struct peer_list : ::testing::Test {
  test::fake_desktop d;
  app::program p{d};
  core::global_var& g = p.settings();

  void SetUp() override {
    g.EnableMonitor = 0;
    p.rebuild_peer_list();
  }

  // The tail is joined directly to the status and so begins with its own line break. A test that
  // passes another tail replaces both the info and the client line and may add extension lines
  // after them.
  void identity(const std::string& name, int status, const std::string& addr = "10.0.0.1",
                std::uint16_t port = 27777, const std::string& tail = "\ninfo\nMervok v2.3") {
    test::identify(p, name + "\nLinux\n" + std::to_string(status) + tail, addr, port);
  }

  // Gives the names as stored, headings included, so a position in the result is also the index of
  // the peer.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < g.peers.count(); ++i) out.push_back(g.peers[i]->name);
    return out;
  }

  // Fits only lists whose names are shown unchanged, because the shown rows are compared with the
  // stored names. A name that the list box shows quoted or escaped would fail here.
  void expect_in_step_with_list_box() {
    EXPECT_EQ(d.list, names());
    int online = 0;
    for (int i = 0; i < g.peers.count(); ++i)
      online += g.peers[i]->status == 0 && !g.peers[i]->separator;
    // Row 0 is the Online heading and the online peers follow it, so two of them put the Offline
    // heading at row 3. Only status 0 counts as online.
    EXPECT_EQ(g.offlineIndex, 1 + online);
    EXPECT_EQ(g.peers[g.offlineIndex]->name, "--- Offline ---");
  }
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(peer_list, starts_with_the_two_separators) {
  EXPECT_EQ(names(), (V{"--- Online ---", "--- Offline ---"}));
  expect_in_step_with_list_box();
  EXPECT_TRUE(g.peers[0]->separator);
  EXPECT_EQ(g.peers[0]->status, -1);
  // No peer is listed and the count is 1, so the program counts itself as a user; with five peers
  // below it is 6.
  EXPECT_EQ(p.tray_user_count(), 1);
}

TEST_F(peer_list, new_peers_go_to_the_top_of_their_section) {
  g.discoveryRound = 5;
  identity("ann", 0, "10.0.0.1");
  identity("bob", 0, "10.0.0.2");
  identity("cat", 1, "10.0.0.3");
  identity("dan", 2, "10.0.0.4");
  identity("eve", 7, "10.0.0.5");
  // Within each section the last to arrive stands first. Every status sent here other than 0, even
  // 7, goes under Offline.
  EXPECT_EQ(names(), (V{"--- Online ---", "bob", "ann", "--- Offline ---", "eve", "dan", "cat"}));
  expect_in_step_with_list_box();
  EXPECT_EQ(g.peers[1]->lastRound, 5);
  EXPECT_EQ(g.peers[1]->address, "10.0.0.2");
  EXPECT_EQ(g.peers[1]->port, 27777);
  EXPECT_EQ(g.peers[1]->info, "info");
  EXPECT_EQ(g.peers[1]->client, "Mervok v2.3");
  EXPECT_NE(d.view.find("(ann): has connected (10.0.0.1)"), std::string::npos);
  EXPECT_EQ(p.tray_user_count(), 6);
}

TEST_F(peer_list, status_changes_move_or_stay) {
  identity("ann", 0, "10.0.0.1");
  identity("bob", 1, "10.0.0.2");
  identity("cat", 1, "10.0.0.3");
  std::size_t view_before = d.view.size();

  g.discoveryRound = 9;
  identity("cat", 2, "10.0.0.3");  // Away to DND: in place, one more round of grace
  EXPECT_EQ(names(), (V{"--- Online ---", "ann", "--- Offline ---", "cat", "bob"}));
  EXPECT_EQ(g.peers[3]->status, 2);
  // The change came in round 9 and the entry is marked 10, so it will look one round younger than
  // it is. Ann below changes section and gets the plain 9.
  EXPECT_EQ(g.peers[3]->lastRound, 10);

  identity("ann", 1, "10.0.0.1");  // Online to Away: top of Offline
  EXPECT_EQ(names(), (V{"--- Online ---", "--- Offline ---", "ann", "cat", "bob"}));
  EXPECT_EQ(g.peers[2]->lastRound, 9);
  identity("bob", 0, "10.0.0.2", 30000);  // back Online, new port
  EXPECT_EQ(names(), (V{"--- Online ---", "bob", "--- Offline ---", "ann", "cat"}));
  EXPECT_EQ(g.peers[1]->port, 30000);
  expect_in_step_with_list_box();
  EXPECT_EQ(d.view.size(), view_before) << "moves add no join line";
}

TEST_F(peer_list, same_name_elsewhere_is_another_peer) {
  identity("ann", 0, "10.0.0.1", 1000);
  identity("ann", 0, "10.0.0.2", 1000);
  identity("ann", 0, "10.0.0.1", 2000);
  EXPECT_EQ(names(), (V{"--- Online ---", "ann", "ann", "--- Offline ---"}));
  // The second ann went in above the first and pushed it to row 2. The third message matches that
  // first one by name and address, so only its port changes and no row is added.
  EXPECT_EQ(g.peers[2]->port, 2000) << "same name and address: one entry that follows the port";
}

TEST_F(peer_list, identity_fields) {
  test::identify(p, "ann\nOS\n0\n \n", "10.0.0.1", 5);
  test::identify(p, "bob\nOS\n0\ninfo", "10.0.0.2", 5);
  test::identify(p, "cat\nOS\n0\ninfo\nclient\nextra\nmore", "10.0.0.3", 0);
  // Three peers and two headings. The newest is on top, so cat is row 1, bob row 2 and ann row 3.
  ASSERT_EQ(g.peers.count(), 5);
  EXPECT_EQ(g.peers[3]->info, " ");
  EXPECT_EQ(g.peers[3]->port, 5);
  // Bob sent four lines and no client line: that is enough to be listed, and the client stays
  // empty. Cat's lines after the client are no known extension and change nothing.
  EXPECT_EQ(g.peers[2]->client, "");
  EXPECT_EQ(g.peers[1]->client, "client");
  EXPECT_EQ(g.peers[1]->address, "10.0.0.3");
  EXPECT_EQ(g.peers[1]->port, 0) << "the port as received, 0 included";
}

TEST_F(peer_list, malformed_identities_leave_no_trace) {
  // Four lines are the least that is accepted, so "ann\nOS\n0" is refused although its name and
  // status are complete.
  for (const char* bad : {"", "ann", "ann\nOS", "ann\nOS\n0", "\n\n"})
    EXPECT_FALSE(test::identify(p, bad, "10.0.0.1", 1)) << bad;
  EXPECT_EQ(names(), (V{"--- Online ---", "--- Offline ---"}));
  EXPECT_EQ(d.view, "");
}

TEST_F(peer_list, ageing_removes_with_a_line) {
  g.EnableMonitor = 1;
  g.TrayIcon = 0;
  d.tray_tips = 0;  // the fixture's list was made with the tray icon on
  identity("ann", 0);
  identity("bob", 1, "10.0.0.2");
  EXPECT_EQ(d.tray_tips, 2) << "a join pushes the tray tooltip";
  identity("bob", 0, "10.0.0.2");
  EXPECT_EQ(d.tray_tips, 2) << "a move does not";
  identity("bob", 1, "10.0.0.2");
  // Bob's move to Online and back left ann alone in that section, so row 1 is ann.
  p.remove_aged_peer(1);
  EXPECT_EQ(d.tray_tips, 3) << "a removal does";
  // Bob and the program itself.
  EXPECT_NE(d.tray_tip.find(" 2 user(s)"), std::string::npos) << "the count after the removal";
  p.remove_aged_peer(0);  // a separator is never removed
  EXPECT_EQ(names(), (V{"--- Online ---", "--- Offline ---", "bob"}));
  expect_in_step_with_list_box();
  EXPECT_NE(d.view.find("(ann): has disconnected"), std::string::npos);
  g.EnableMonitor = 0;
  identity("cat", 0, "10.0.0.3");
  // A refresh needs the monitor or the tray icon. Both are off for cat, so the count stays at 3,
  // and the icon alone brings it to 4 for dan.
  EXPECT_EQ(d.tray_tips, 3) << "no tray icon, no refresh";
  g.TrayIcon = 1;
  identity("dan", 0, "10.0.0.4");
  EXPECT_EQ(d.tray_tips, 4) << "mervok2's tray icon beside no monitor";
}

TEST_F(peer_list, a_peer_sending_status_minus_one_is_an_ordinary_offline_peer) {
  identity("odd", -1);
  ASSERT_EQ(g.peers.count(), 3);
  // The headings carry status -1 as well, so the separator flag has to tell them apart. Going by
  // the status, this peer could never be removed for age.
  EXPECT_FALSE(g.peers[2]->separator);
  EXPECT_EQ(g.peers[2]->status, -1);
  p.remove_aged_peer(2);
  EXPECT_EQ(g.peers.count(), 2);
}

TEST_F(peer_list, rebuild_drops_every_peer_silently) {
  identity("ann", 0);
  std::string view = d.view;
  p.rebuild_peer_list();
  EXPECT_EQ(names(), (V{"--- Online ---", "--- Offline ---"}));
  expect_in_step_with_list_box();
  EXPECT_EQ(d.view, view);
}

// One address and port is one running instance: a new name renames its
// entry in place, with one line, and a line to all goes there once.
TEST_F(peer_list, a_new_name_from_a_known_address_and_port_renames_the_entry) {
  identity("ann", 0, "10.0.0.1", 1000);
  identity("bob", 1, "10.0.0.2", 1000);
  // Only the text added from here on is searched, as the view already holds the two join lines
  // with "has connected".
  const std::size_t view_before = d.view.size();
  identity("anna", 0, "10.0.0.1", 1000);  // same section: in place
  EXPECT_EQ(names(), (V{"--- Online ---", "anna", "--- Offline ---", "bob"}));
  identity("bobby", 0, "10.0.0.2", 1000);  // and back Online: moved
  EXPECT_EQ(names(), (V{"--- Online ---", "bobby", "anna", "--- Offline ---"}));
  expect_in_step_with_list_box();
  const std::string added = d.view.substr(view_before);
  EXPECT_NE(added.find("(ann): is now known as anna"), std::string::npos) << added;
  EXPECT_NE(added.find("(bob): is now known as bobby"), std::string::npos) << added;
  EXPECT_EQ(added.find("has connected"), std::string::npos) << added;
}

// One host forging names cannot grow the list without bound; the peer
// silent for longest makes room.
TEST_F(peer_list, the_list_is_bounded_and_the_oldest_silent_peer_gives_way) {
  g.discoveryRound = 1;
  identity("first", 0, "10.0.0.1", 1);
  g.discoveryRound = 2;
  // With "first" this makes 4096 peers, the most the list holds. Each name gets a port of its own,
  // or the messages would rename one entry over and over and never fill the list.
  for (int i = 0; i < 4095; ++i) identity("u" + std::to_string(i), 0, "10.0.0.2", 2 + i);
  ASSERT_EQ(g.peers.count(), 4096 + 2);
  identity("one_more", 0, "10.0.0.3", 1);
  EXPECT_EQ(g.peers.count(), 4096 + 2);
  EXPECT_EQ(names()[1], "one_more");
  // "first" was last heard in round 1 and all the others in round 2, so it alone is the oldest.
  for (const std::string& n : names()) EXPECT_NE(n, "first");
  EXPECT_NE(d.view.find("(first): has disconnected"), std::string::npos);
  expect_in_step_with_list_box();
}

// The list shows what the network sent, but never as a heading or a control.
TEST_F(peer_list, a_peer_cannot_pose_as_a_heading_or_send_controls_to_the_list) {
  identity("--- Offline ---", 0, "10.0.0.1");
  identity("bel\x07", 1, "10.0.0.2");
  // The stored name equals the heading, so the list box puts it in quotes to keep the two apart.
  // The control character is shown as the four characters \x07.
  EXPECT_EQ(d.list, (V{"--- Online ---", "\"--- Offline ---\"", "--- Offline ---", "bel\\x07"}));
  EXPECT_EQ(g.peers[1]->name, "--- Offline ---") << "the entry keeps the name as sent";
  identity("---", 0, "10.0.0.1");
  EXPECT_EQ(d.list[1], "\"---\"") << "a rename is shown the same way";
}

namespace {

// Takes the place of identity()'s default tail, so it repeats the info and client lines before the
// two extension lines.
std::string with_instance(const std::string& id, const std::string& caps = "ack") {
  return "\ninfo\nMervok v2.3\ninstance=" + id + "\ncaps=" + caps;
}

const std::string id_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string id_b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

}  // namespace

// One instance is one entry: a new name renames it, a new address or port
// moves it, whatever else matches.
TEST_F(peer_list, one_entry_per_instance_id) {
  identity("ann", 0, "10.0.0.1", 1, with_instance(id_a));
  ASSERT_EQ(names(), (V{"--- Online ---", "ann", "--- Offline ---"}));
  EXPECT_EQ(g.peers[1]->instance, id_a);
  // The one known word, "ack", sets the lowest bit.
  EXPECT_EQ(g.peers[1]->caps, 1u);
  // A second network card, another port, and a new name, all at once.
  identity("anna", 0, "192.168.5.7", 2, with_instance(id_a));
  // Name, address and port all differ from the first message, so only the instance id can have led
  // to this entry.
  ASSERT_EQ(names(), (V{"--- Online ---", "anna", "--- Offline ---"}));
  EXPECT_EQ(g.peers[1]->address, "192.168.5.7");
  EXPECT_EQ(g.peers[1]->port, 2);
  EXPECT_NE(d.view.find("(ann): is now known as anna"), std::string::npos) << d.view;
  EXPECT_EQ(d.view.find("has connected (192.168.5.7)"), std::string::npos) << d.view;
  // Away moves it, still one entry.
  identity("anna", 1, "10.0.0.1", 1, with_instance(id_a));
  EXPECT_EQ(names(), (V{"--- Online ---", "--- Offline ---", "anna"}));
  expect_in_step_with_list_box();

  // Another instance with the same name on the same machine is another entry.
  identity("anna", 1, "10.0.0.1", 3, with_instance(id_b));
  // The name and address are the same as before, but the ids differ, and this outweighs the match
  // that would join two peers without ids.
  EXPECT_EQ(names(), (V{"--- Online ---", "--- Offline ---", "anna", "anna"}));
  // Without an id, today's rules: the same name and address is that peer.
  identity("cat", 0, "10.0.0.9", 1);
  identity("cat", 0, "10.0.0.9", 2);
  EXPECT_EQ(names(), (V{"--- Online ---", "cat", "--- Offline ---", "anna", "anna"}));
  EXPECT_EQ(g.peers[1]->instance, "");
  EXPECT_EQ(g.peers[1]->caps, 0u);
  // Malformed extension lines are no id.
  identity("dan", 0, "10.0.0.8", 1, "\ni\nc\ninstance=AAAA\ncaps=zip");
  // Sent twice, so that a refused id is also shown not to make a second entry: the name and
  // address still match.
  identity("dan", 0, "10.0.0.8", 1, "\ni\nc\ninstance=AAAA\ncaps=zip");
  EXPECT_EQ(g.peers[1]->name, "dan");
  EXPECT_EQ(g.peers[1]->instance, "");
  EXPECT_EQ(g.peers[1]->caps, 0u);
  // Dan, cat, the two annas and the two headings.
  EXPECT_EQ(g.peers.count(), 6);
  expect_in_step_with_list_box();
}
