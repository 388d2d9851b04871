// Files between two running programs on loopback, through their real
// receivers and file engines: who may be offered files, an offer taken
// whole, declined, withdrawn, and an old peer left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "core/ids.h"
#include "core/texts.h"
#include "crypto/keyring.h"
#include "net/datagram.h"
#include "net/network.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/temp_dir.h"
#include "two_programs.h"

namespace {

bool has(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

int row_of(const node& n, const node& other) {
  for (int i = 0; i < n.g.peers.count(); ++i)
    if (!n.g.peers[i]->separator && n.g.peers[i]->port == plat::to_net16(other.g.Port)) return i;
  return -1;
}

// A node that takes files: keys in use and its engine listening.
void with_files(node& n) {
  n.with_keys();
  ASSERT_TRUE(n.p.start_files());
}

std::uint32_t outgoing_id(node& n, const std::string& title) {
  for (const xfer::transfer_info& t : n.p.files().snapshot())
    if (t.outgoing && t.title == title) return t.id;
  return 0;
}

std::string state_of(const fake_desktop& d, std::uint32_t id) {
  for (const core::transfer_row& r : d.transfer_rows)
    if (r.id == id) return r.state;
  return "<no row>";
}

}  // namespace

TEST(files, announced_only_with_keys_in_use_the_proxy_off_and_the_engine_listening) {
  crypto::keyring keys;
  crypto::signing_key key;
  ASSERT_TRUE(key.generate());
  keys.start(std::move(key), 0);
  crypto::keyring none;
  struct row {
    crypto::keyring* keys;
    int encryption;
    int proxy;
    bool listening;
    bool files;
  } rows[] = {
      {&keys, core::ENCRYPTION_WHERE_POSSIBLE, 0, true, true},
      {&keys, core::ENCRYPTION_ONLY, 0, true, true},
      {&keys, core::ENCRYPTION_WHERE_POSSIBLE, 0, false, false},
      {&keys, core::ENCRYPTION_OFF, 0, true, false},
      {&keys, core::ENCRYPTION_WHERE_POSSIBLE, 1, true, false},
      {&none, core::ENCRYPTION_WHERE_POSSIBLE, 0, true, false},
  };
  for (const row& r : rows) {
    core::global_var g;
    g.InstanceId = id_a;
    g.AnnounceIdentity = 1;
    g.Encryption = r.encryption;
    g.enableProxy = r.proxy;
    const std::uint32_t caps = net::own_caps(g, r.keys, r.listening);
    EXPECT_EQ((caps & net::CAP_FILES) != 0, r.files)
        << r.encryption << r.proxy << r.listening << (r.keys == &keys);
    // Without the engine everything else stays as it was.
    EXPECT_EQ(caps & ~net::CAP_FILES, net::own_caps(g, r.keys));
  }
}

TEST(files, a_peer_learns_when_files_come_on) {
  node a("ann", id_a), b("bob", id_b);
  a.with_keys();
  b.hears(a);
  ASSERT_EQ(b.g.peers[row_of(b, a)]->caps & net::CAP_FILES, 0u);
  ASSERT_TRUE(a.p.start_files());
  b.hears(a);
  EXPECT_NE(b.g.peers[row_of(b, a)]->caps & net::CAP_FILES, 0u);
}

TEST(files, an_offer_reaches_a_capable_peer_whole_and_leaves_an_old_one_alone) {
  node a("ann", id_a), b("bob", id_b), c("carol", "cccccccccccccccccccccccccccccccc");
  with_files(a);
  with_files(b);
  // Carol has no keys: an older program as far as files go. Anything that
  // connected to her port would wait here.
  int err = 0;
  const plat::socket_t carol_tcp = plat::tcp_listen(c.g.Port, 4, err);
  ASSERT_NE(carol_tcp, plat::no_socket) << err;
  a.hears(b);
  a.hears(c);
  b.hears(a);
  ASSERT_NE(a.g.peers[row_of(a, b)]->caps & net::CAP_FILES, 0u);
  ASSERT_EQ(a.g.peers[row_of(a, c)]->caps & net::CAP_FILES, 0u);

  // Past one data frame, so that the file comes in pieces.
  std::string content;
  for (int i = 0; content.size() < 300000; ++i) content += "line " + std::to_string(i) + "\n";
  const std::string source = a.dir.path() + plat::path_separator() + "report.txt";
  test::write_file(source, content);
  b.g.PopUp = 1;

  EXPECT_EQ(a.p.offer_files({source}, {row_of(a, b), row_of(a, c)}), 1);
  EXPECT_TRUE(has(a.d.view, "Not to carol: the program takes no files")) << a.d.view;

  ASSERT_TRUE(run_until({&a, &b}, [&] { return !b.d.offers.empty(); })) << b.d.view;
  const core::file_offer o = b.d.offers[0];
  EXPECT_EQ(o.sender, "ann");
  EXPECT_EQ(o.address, "127.0.0.1");
  ASSERT_EQ(o.files.size(), 1u);
  EXPECT_EQ(o.files[0].name, "report.txt");
  EXPECT_EQ(o.files[0].size, content.size());
  EXPECT_EQ(o.total, content.size());
  // Bob met ann's key in this run.
  EXPECT_EQ(o.key_state, core::text_of(core::TEXT_FILE_KEY_FIRST));
  EXPECT_TRUE(o.key_trusted);
  EXPECT_GT(o.expires_in_ms, 0);
  EXPECT_TRUE(has(b.d.view, "ann offers report.txt (" + app::size_text(content.size()) + ")"))
      << b.d.view;
  ASSERT_TRUE(run_until({&a, &b}, [&] { return has(a.d.view, "Offered report.txt"); })) << a.d.view;
  EXPECT_TRUE(b.d.calls.empty()) << "an offer draws no attention before it ends";

  ASSERT_TRUE(b.p.accept_offer(o.id, b.dir.path()));
  ASSERT_TRUE(run_until({&a, &b},
                        [&] {
                          return has(b.d.view, "Received report.txt") &&
                                 has(a.d.view, "Sent report.txt to bob");
                        }))
      << a.d.view << "\n--\n"
      << b.d.view;
  EXPECT_EQ(test::file_text(b.dir.path() + plat::path_separator() + "report.txt"), content);
  EXPECT_TRUE(has(b.d.view, "from ann, in " + b.dir.path())) << b.d.view;
  EXPECT_TRUE(has(a.d.view, "bob takes report.txt")) << a.d.view;
  // The end is drawn attention to as a message to this user is.
  EXPECT_NE(std::find(b.d.calls.begin(), b.d.calls.end(), "raise"), b.d.calls.end());
  EXPECT_EQ(state_of(b.d, o.id), core::text_of(core::TEXT_FILE_ST_DONE));
  EXPECT_EQ(state_of(a.d, outgoing_id(a, "report.txt")), core::text_of(core::TEXT_FILE_ST_DONE));
  // Nothing moves any more: the window stops following.
  EXPECT_EQ(b.d.running.count(TIMER_TRANSFERS), 0u);

  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  const plat::socket_t s = plat::tcp_accept(carol_tcp, 0, addr, port, err);
  EXPECT_EQ(s, plat::no_socket) << "a connection to a program that takes no files";
  if (s != plat::no_socket) plat::socket_close(s);
  plat::socket_close(carol_tcp);
}

TEST(files, a_declined_offer_and_a_withdrawn_one_end_on_both_sides) {
  node a("ann", id_a), b("bob", id_b);
  with_files(a);
  with_files(b);
  a.hears(b);
  b.hears(a);
  const std::string dir = a.dir.path() + plat::path_separator();
  test::write_file(dir + "no.txt", "not wanted");
  test::write_file(dir + "later.txt", "changed my mind");

  ASSERT_EQ(a.p.offer_files({dir + "no.txt"}, {row_of(a, b)}), 1);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return b.d.offers.size() == 1; }));
  const std::uint32_t declined = b.d.offers[0].id;
  b.p.decline_offer(declined);
  EXPECT_EQ(b.d.closed_offers, std::vector<std::uint32_t>{declined});
  ASSERT_TRUE(run_until({&a, &b}, [&] { return has(a.d.view, "bob declined no.txt"); }))
      << a.d.view;
  EXPECT_EQ(state_of(a.d, outgoing_id(a, "no.txt")), core::text_of(core::TEXT_FILE_ST_DECLINED));

  // The sender takes it back while bob's prompt is open: the prompt goes.
  ASSERT_EQ(a.p.offer_files({dir + "later.txt"}, {row_of(a, b)}), 1);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return b.d.offers.size() == 2; }));
  const std::uint32_t withdrawn = b.d.offers[1].id;
  ASSERT_TRUE(run_until({&a, &b}, [&] { return has(a.d.view, "Offered later.txt"); }));
  a.p.cancel_transfer(outgoing_id(a, "later.txt"));
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    return std::count(b.d.closed_offers.begin(), b.d.closed_offers.end(), withdrawn) == 1;
  })) << b.d.view;
  EXPECT_TRUE(has(b.d.view, "later.txt from ann: the offer has expired")) << b.d.view;
  EXPECT_TRUE(has(a.d.view, "later.txt to bob: cancelled")) << a.d.view;
  // Nothing of either was written.
  EXPECT_EQ(test::entries_in(b.dir.path()), 1u) << "the log alone";
  // Finished rows leave the list on request.
  b.p.clear_finished_transfers();
  EXPECT_TRUE(b.d.transfer_rows.empty());
}

TEST(files, a_transfer_cancelled_while_it_moves_ends_on_both_sides) {
  node a("ann", id_a), b("bob", id_b);
  with_files(a);
  with_files(b);
  a.hears(b);
  b.hears(a);
  // Sparse: big enough to be caught moving, quick to make.
  const std::string source = a.dir.path() + plat::path_separator() + "big.img";
  {
    int err = 0;
    plat::big_file* f = plat::file_create_new(source, err);
    ASSERT_NE(f, nullptr) << err;
    EXPECT_TRUE(plat::file_truncate(f, 1024ULL * 1024 * 1024, err)) << err;
    plat::file_close(f);
  }
  ASSERT_EQ(a.p.offer_files({source}, {row_of(a, b)}), 1);
  ASSERT_TRUE(run_until(
      {&a, &b}, [&] { return !b.d.offers.empty(); }, 60000));
  const std::uint32_t id = b.d.offers[0].id;
  ASSERT_TRUE(b.p.accept_offer(id, b.dir.path()));
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    for (const core::transfer_row& r : b.d.transfer_rows)
      if (r.id == id && r.done > 0 && r.can_cancel) return true;
    return false;
  })) << b.d.view;
  // Moving: the window follows it.
  EXPECT_EQ(b.d.running.count(TIMER_TRANSFERS), 1u);
  b.p.cancel_transfer(id);
  ASSERT_TRUE(run_until({&a, &b}, [&] {
    return has(a.d.view, "big.img to bob: cancelled by bob");
  })) << a.d.view;
  ASSERT_TRUE(run_until({&a, &b}, [&] { return has(b.d.view, "big.img from ann: cancelled"); }))
      << b.d.view;
  EXPECT_EQ(state_of(b.d, id), core::text_of(core::TEXT_FILE_ST_CANCELLED));
  // The parts went with it.
  EXPECT_EQ(test::entries_in(b.dir.path()), 1u) << "the log alone";
}

TEST(files, nothing_is_offered_without_a_selection_or_without_the_engine) {
  node a("ann", id_a), b("bob", id_b);
  with_files(a);
  EXPECT_EQ(a.p.offer_files({a.dir.path()}, {}), 0);
  ASSERT_EQ(a.d.boxes.size(), 1u);
  EXPECT_EQ(a.d.boxes[0].text, core::text_of(core::TEXT_NO_SELECTED_USERS));
  EXPECT_TRUE(a.p.files().snapshot().empty());
  // Bob has no keys: his engine stays off, and says why rather than
  // blaming ann.
  EXPECT_FALSE(b.p.start_files());
  b.hears(a);
  EXPECT_EQ(b.p.offer_files({b.dir.path() + plat::path_separator() + "x.txt"}, {row_of(b, a)}), 0);
  EXPECT_TRUE(has(b.d.view, "x.txt to ann: failed: files go only with Encryption on")) << b.d.view;
  EXPECT_TRUE(b.p.files().snapshot().empty());
  // A key not accepted yet gets no files, as it gets no lines.
  node c("carol", "cccccccccccccccccccccccccccccccc");
  with_files(c);
  a.hears(c);
  a.g.peers[row_of(a, c)]->keyTrust = core::KEY_CHANGED;
  EXPECT_EQ(a.p.offer_files({a.dir.path()}, {row_of(a, c)}), 0);
  EXPECT_TRUE(has(a.d.view, "Not sent to carol: the key changed")) << a.d.view;
  EXPECT_TRUE(a.p.files().snapshot().empty());
}
