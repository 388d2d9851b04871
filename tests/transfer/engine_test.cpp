// Two engines over loopback with real threads and real files: offers,
// answers, the bytes, and every way a transfer ends or goes on.
#include "transfer/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "crypto/keyring.h"
#include "crypto/sodium.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "test_files.h"
#include "transfer/channel.h"
#include "transfer/manifest.h"
#include "transfer/wire.h"
#include "wait_until.h"

namespace {

// Windows: the socket library is started once, as the program does.
const int sockets_started = plat::socket_startup();

namespace fs = std::filesystem;
using xfer::state;

std::uint32_t lo() {
  const unsigned char b[4] = {127, 0, 0, 1};
  std::uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

std::string random_text(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

struct keys {
  crypto::keyring ring;
  std::string pub;
  keys() {
    crypto::signing_key k;
    EXPECT_TRUE(k.generate());
    pub = k.public_key();
    ring.start(std::move(k), 1000);
  }
};

// One installation: its keys, its engine, a folder to receive into.
struct node {
  keys k;
  std::atomic<int> wakes{0};
  xfer::engine e{[this] { ++wakes; }};
  test::temp_dir dir;
  std::uint16_t port = 0;
  xfer::engine::timing tm;

  node() {
    tm.retry_ms = 100;
    tm.idle_ms = 3000;
    tm.give_up_ms = 60000;
  }
  void start(std::uint16_t p = 0) {
    e.set_timing(tm);
    int err;
    ASSERT_TRUE(e.start(p, k.ring, err)) << err;
    port = p;
  }
  xfer::peer as_peer(const std::string& name) const {
    return {lo(), plat::to_net16(port), k.pub, name};
  }
  xfer::transfer_info info(std::uint32_t id) const {
    xfer::transfer_info i;
    EXPECT_TRUE(e.info(id, i));
    return i;
  }
  state st(std::uint32_t id) const { return info(id).st; }
  bool reaches(std::uint32_t id, state s, unsigned ms = 20000) const {
    return test::wait_until([&] { return st(id) == s; }, ms);
  }
  // The id of the first incoming transfer, once there is one.
  std::uint32_t incoming(std::size_t nth = 0, unsigned ms = 20000) {
    std::uint32_t id = 0;
    test::wait_until(
        [&] {
          std::size_t seen = 0;
          for (const auto& i : e.snapshot())
            if (!i.outgoing && seen++ == nth) id = i.id;
          return id != 0;
        },
        ms);
    return id;
  }
  std::vector<xfer::event_kind> events_of(std::uint32_t id) {
    std::vector<xfer::event_kind> out;
    for (const auto& ev : all_events)
      if (ev.id == id) out.push_back(ev.kind);
    return out;
  }
  void drain() {
    for (const auto& ev : e.take_events()) all_events.push_back(ev);
  }
  std::vector<xfer::event> all_events;
};

// A free TCP port on loopback: one the system hands out and lets go.
std::uint16_t free_port() {
  int err;
  plat::socket_t s = plat::tcp_listen(0, 1, err);
  std::uint16_t p = plat::local_port(s);
  plat::socket_close(s);
  return p;
}

struct Engine : ::testing::Test {
  node a, b;  // a sends, b receives
  test::temp_dir src;
  void SetUp() override {
    ASSERT_TRUE(crypto::ready());
    a.start(free_port());
    b.start(free_port());
    a.e.set_peers({b.as_peer("bob")});
    b.e.set_peers({a.as_peer("ann")});
  }
  void TearDown() override {
    a.e.stop();
    b.e.stop();
  }
  std::string make(const std::string& name, const std::string& data) {
    const std::string p = src.file(name);
    fs::create_directories(fs::path(p).parent_path());
    test::write_file(p, data);
    return p;
  }
  std::uint32_t send(const std::vector<std::string>& paths) {
    auto ids = a.e.offer(paths, {b.as_peer("bob")});
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? 0 : ids[0];
  }
};

TEST_F(Engine, OfferAcceptFinish) {
  const std::string data = random_text(3 * 1024 * 1024 + 17, 1);
  const std::uint32_t out = send({make("big.bin", data)});
  const std::uint32_t in = b.incoming();
  ASSERT_NE(in, 0u);
  ASSERT_TRUE(b.reaches(in, state::waiting));
  ASSERT_TRUE(a.reaches(out, state::waiting));
  xfer::manifest m;
  xfer::peer from;
  ASSERT_TRUE(b.e.offer_details(in, m, from));
  ASSERT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(m.entries[0].path, "big.bin");
  EXPECT_EQ(m.entries[0].size, data.size());
  EXPECT_EQ(from.key, a.k.pub);
  EXPECT_EQ(from.name, "ann");
  EXPECT_GT(b.info(in).expires_ms, 0);
  std::string error;
  ASSERT_TRUE(b.e.accept(in, b.dir.path(), error)) << error;
  ASSERT_TRUE(b.reaches(in, state::done)) << b.info(in).error;
  ASSERT_TRUE(a.reaches(out, state::done)) << a.info(out).error;
  EXPECT_EQ(test::file_text(b.dir.file("big.bin")), data);
  EXPECT_EQ(test::entries_in(b.dir.path()), 1u);  // no part left
  EXPECT_EQ(b.info(in).done, data.size());
  EXPECT_EQ(b.info(in).files_done, 1u);
  a.drain();
  b.drain();
  using k = xfer::event_kind;
  EXPECT_EQ(a.events_of(out), (std::vector<k>{k::offered, k::accepted, k::finished}));
  EXPECT_EQ(b.events_of(in), (std::vector<k>{k::incoming, k::finished}));
  EXPECT_GT(a.wakes.load(), 0);
  // Accepted once: not again.
  EXPECT_FALSE(b.e.accept(in, b.dir.path(), error));
  b.e.forget_finished();
  EXPECT_TRUE(b.e.snapshot().empty());
}

// The refusal comes after the first frame, while megabytes of entries are
// still on their way: the sender must read it, not a reset connection.
TEST_F(Engine, ARefusalBeforeTheWholeManifestReachesTheSender) {
#ifdef _WIN32
  GTEST_SKIP() << "30,000 files take minutes to make under Wine; the code is the same";
#endif
  b.e.set_peers({});
  const std::string folder = src.file("many");
  const std::string name(180, 'n');
  for (int i = 0; i < 30000; ++i) make("many/" + name + std::to_string(i), "");
  const std::uint32_t out = send({folder});
  ASSERT_TRUE(a.reaches(out, state::failed, 60000));
  EXPECT_NE(a.info(out).error.find("does not take files"), std::string::npos) << a.info(out).error;
}

TEST_F(Engine, AnOfferWaitsForAPeerThatHasNotHeardOfTheSenderYet) {
  b.e.set_peers({});
  const std::uint32_t out = send({make("early.txt", "hello")});
  // Refused as unknown at first, and tried again rather than failed.
  ASSERT_TRUE(test::wait_until([&] { return a.st(out) == state::offering; }, 20000));
  plat::sleep_ms(1500);
  EXPECT_EQ(a.st(out), state::offering);
  b.e.set_peers({a.as_peer("ann")});
  ASSERT_TRUE(a.reaches(out, state::waiting)) << a.info(out).error;
  EXPECT_NE(b.incoming(), 0u);
  // A peer that never learns of the sender: the offer fails after a few tries.
  b.e.set_peers({});
  const std::uint32_t never = send({make("never.txt", "no")});
  ASSERT_TRUE(a.reaches(never, state::failed, 30000));
  EXPECT_NE(a.info(never).error.find("does not take files"), std::string::npos);
}

TEST_F(Engine, FolderWithNestedFilesAndANameTaken) {
  make("photos/a.txt", "alpha");
  make("photos/sub/b.bin", random_text(300000, 2));
  make("photos/sub/deeper/empty", "");
  fs::create_directories(src.file("photos/nothing"));
  // Something called "photos" is there already: it goes beside it.
  fs::create_directories(b.dir.file("photos"));
  const std::uint32_t out = send({src.file("photos")});
  const std::uint32_t in = b.incoming();
  ASSERT_TRUE(b.reaches(in, state::waiting));
  EXPECT_EQ(b.info(in).files, 3u);
  std::string error;
  ASSERT_TRUE(b.e.accept(in, b.dir.path(), error)) << error;
  ASSERT_TRUE(b.reaches(in, state::done)) << b.info(in).error;
  ASSERT_TRUE(a.reaches(out, state::done));
  const std::string got = b.dir.file("photos (2)");
  EXPECT_EQ(test::file_text(got + "/a.txt"), "alpha");
  EXPECT_EQ(test::file_text(got + "/sub/b.bin"), test::file_text(src.file("photos/sub/b.bin")));
  EXPECT_TRUE(fs::is_regular_file(got + "/sub/deeper/empty"));
  EXPECT_TRUE(fs::is_directory(got + "/nothing"));
  EXPECT_EQ(test::entries_in(b.dir.file("photos")), 0u);
}

TEST_F(Engine, DeclineAndExpiry) {
  const std::string p = make("x.txt", "x");
  std::uint32_t out = send({p});
  std::uint32_t in = b.incoming();
  ASSERT_TRUE(b.reaches(in, state::waiting));
  ASSERT_TRUE(a.reaches(out, state::waiting));
  EXPECT_TRUE(b.e.decline(in));
  EXPECT_EQ(b.st(in), state::declined);
  EXPECT_TRUE(a.reaches(out, state::declined));
  EXPECT_EQ(test::entries_in(b.dir.path()), 0u);

  // Unanswered: it expires on both sides by their own clocks.
  a.e.stop();
  b.e.stop();
  a.tm.offer_expiry_ms = b.tm.offer_expiry_ms = 300;
  a.start(a.port);
  b.start(b.port);
  out = send({p});
  in = b.incoming(1);
  ASSERT_NE(in, 0u);
  EXPECT_TRUE(b.reaches(in, state::expired));
  EXPECT_TRUE(a.reaches(out, state::expired));
  std::string error;
  EXPECT_FALSE(b.e.accept(in, b.dir.path(), error));
}

TEST_F(Engine, WithdrawnWhileWaiting) {
  const std::uint32_t out = send({make("x.txt", "x")});
  const std::uint32_t in = b.incoming();
  ASSERT_TRUE(a.reaches(out, state::waiting));
  ASSERT_TRUE(b.reaches(in, state::waiting));
  EXPECT_TRUE(a.e.cancel(out));
  EXPECT_EQ(a.st(out), state::cancelled);
  EXPECT_TRUE(b.reaches(in, state::expired));
}

struct Slow : Engine {
  void SetUp() override {
    // Small frames with a pause after each: a transfer takes seconds.
    a.tm.data_bytes = 16 * 1024;
    a.tm.data_pause_ms = 20;
    Engine::SetUp();
  }
  // An accepted transfer of a 1 MB file, once bytes have arrived.
  void running(std::uint32_t& out, std::uint32_t& in) {
    out = send({make("slow.bin", random_text(1024 * 1024, 3))});
    in = b.incoming();
    ASSERT_TRUE(b.reaches(in, state::waiting));
    std::string error;
    ASSERT_TRUE(b.e.accept(in, b.dir.path(), error)) << error;
    ASSERT_TRUE(test::wait_until([&] { return b.info(in).done > 0; }));
    ASSERT_TRUE(fs::exists(b.dir.file("slow.bin.part")));
  }
};

TEST_F(Slow, CancelByTheReceiverRemovesTheParts) {
  std::uint32_t out, in;
  running(out, in);
  EXPECT_TRUE(b.e.cancel(in));
  EXPECT_TRUE(b.reaches(in, state::cancelled));
  EXPECT_TRUE(a.reaches(out, state::cancelled));
  EXPECT_TRUE(a.info(out).cancelled_by_peer);
  EXPECT_FALSE(b.info(in).cancelled_by_peer);
  EXPECT_TRUE(test::wait_until([&] { return test::entries_in(b.dir.path()) == 0; }));
}

TEST_F(Slow, CancelByTheSenderRemovesTheParts) {
  std::uint32_t out, in;
  running(out, in);
  EXPECT_TRUE(a.e.cancel(out));
  EXPECT_TRUE(a.reaches(out, state::cancelled));
  EXPECT_TRUE(b.reaches(in, state::cancelled));
  EXPECT_TRUE(b.info(in).cancelled_by_peer);
  EXPECT_TRUE(test::wait_until([&] { return test::entries_in(b.dir.path()) == 0; }));
}

// The sender goes away in the middle and comes back: the receiver keeps
// its part, tries again, and goes on from where it was.
TEST_F(Slow, CutThenResumedByRetry) {
  std::uint32_t out, in;
  running(out, in);
  a.e.stop();
  EXPECT_TRUE(b.reaches(in, state::interrupted));
  EXPECT_TRUE(fs::exists(b.dir.file("slow.bin.part")));
  const std::uint64_t kept = b.info(in).done;
  EXPECT_GT(kept, 0u);
  a.tm.data_pause_ms = 0;
  a.start(a.port);
  ASSERT_TRUE(b.reaches(in, state::done)) << b.info(in).error;
  EXPECT_TRUE(a.reaches(out, state::done));
  EXPECT_EQ(test::file_text(b.dir.file("slow.bin")), test::file_text(src.file("slow.bin")));
}

// The receiver stops in the middle (the program ends) and starts again:
// what it kept goes on by itself.
TEST_F(Slow, ReceiverStoppedAndStartedGoesOn) {
  std::uint32_t out, in;
  running(out, in);
  b.e.stop();
  EXPECT_EQ(b.st(in), state::interrupted);
  EXPECT_TRUE(fs::exists(b.dir.file("slow.bin.part")));
  b.start(b.port);
  ASSERT_TRUE(b.reaches(in, state::done)) << b.info(in).error;
  EXPECT_TRUE(a.reaches(out, state::done));
  EXPECT_EQ(test::file_text(b.dir.file("slow.bin")), test::file_text(src.file("slow.bin")));
}

// The sender ran again and offers the same files: the same transfer goes
// on into the same folder.
TEST_F(Slow, CutThenResumedByANewOffer) {
  std::uint32_t out, in;
  running(out, in);
  a.e.stop();
  EXPECT_TRUE(b.reaches(in, state::interrupted));
  // The same key again, a fresh engine (a restart of the program).
  xfer::engine again([] {});
  xfer::engine::timing tm = a.tm;
  tm.data_pause_ms = 0;
  again.set_timing(tm);
  int err;
  ASSERT_TRUE(again.start(a.port, a.k.ring, err));
  auto ids = again.offer({src.file("slow.bin")}, {b.as_peer("bob")});
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_TRUE(b.reaches(in, state::done)) << b.info(in).error;
  EXPECT_EQ(test::file_text(b.dir.file("slow.bin")), test::file_text(src.file("slow.bin")));
  EXPECT_EQ(b.incoming(1, 200), 0u);  // no second incoming transfer
  b.drain();
  bool resumed = false;
  for (auto k : b.events_of(in)) resumed = resumed || k == xfer::event_kind::resumed;
  EXPECT_TRUE(resumed);
  xfer::transfer_info i;
  ASSERT_TRUE(again.info(ids[0], i));
  EXPECT_TRUE(test::wait_until([&] { return again.info(ids[0], i) && i.st == state::done; }));
  again.stop();
}

TEST_F(Engine, FileChangedAfterTheOffer) {
  const std::string p = make("doc.txt", "first version");
  std::uint32_t out = send({p});
  std::uint32_t in = b.incoming();
  ASSERT_TRUE(b.reaches(in, state::waiting));
  test::write_file(p, "a longer second version");
  std::string error;
  ASSERT_TRUE(b.e.accept(in, b.dir.path(), error));
  EXPECT_TRUE(b.reaches(in, state::failed));
  EXPECT_NE(b.info(in).error.find("changed since it was offered"), std::string::npos);
  EXPECT_TRUE(a.reaches(out, state::failed));

  // The same size, other bytes: the hash tells.
  test::write_file(p, "first version");
  out = send({p});
  in = b.incoming(1);
  ASSERT_TRUE(b.reaches(in, state::waiting));
  test::write_file(p, "FIRST VERSION");
  ASSERT_TRUE(b.e.accept(in, b.dir.path(), error));
  EXPECT_TRUE(b.reaches(in, state::failed));
  EXPECT_NE(b.info(in).error.find("damaged on the way"), std::string::npos);
  EXPECT_TRUE(a.reaches(out, state::failed));
  EXPECT_FALSE(fs::exists(b.dir.file("doc.txt")));
  EXPECT_FALSE(fs::exists(b.dir.file("doc.txt.part")));
}

TEST_F(Engine, TwoTransfersAtOnce) {
  const std::string d1 = random_text(2 * 1024 * 1024, 4), d2 = random_text(1024 * 1024, 5);
  const std::uint32_t o1 = send({make("one.bin", d1)});
  const std::uint32_t o2 = send({make("two.bin", d2)});
  const std::uint32_t i1 = b.incoming(0), i2 = b.incoming(1);
  ASSERT_TRUE(b.reaches(i1, state::waiting));
  ASSERT_TRUE(b.reaches(i2, state::waiting));
  std::string error;
  ASSERT_TRUE(b.e.accept(i1, b.dir.path(), error));
  ASSERT_TRUE(b.e.accept(i2, b.dir.path(), error));
  EXPECT_TRUE(b.reaches(i1, state::done));
  EXPECT_TRUE(b.reaches(i2, state::done));
  EXPECT_TRUE(a.reaches(o1, state::done));
  EXPECT_TRUE(a.reaches(o2, state::done));
  EXPECT_EQ(test::file_text(b.dir.file("one.bin")), d1);
  EXPECT_EQ(test::file_text(b.dir.file("two.bin")), d2);
}

// A scripted peer: the test speaks the protocol itself.
struct raw_listener {
  plat::socket_t s;
  std::uint16_t port;
  raw_listener() {
    int err;
    s = plat::tcp_listen(0, 4, err);
    port = plat::local_port(s);
  }
  ~raw_listener() { plat::socket_close(s); }
};

bool next(xfer::channel& c, std::uint8_t& type, std::string& body) {
  const char* p;
  std::size_t n;
  if (c.receive(type, p, n, 10000) != xfer::channel::status::frame) return false;
  body.assign(p, n);
  return true;
}

// Data goes only to the key the offer was for.
TEST_F(Engine, GetFromAnotherKeyRefused) {
  keys r, stranger;
  raw_listener l;
  const std::string data = "secret bytes";
  auto ids = a.e.offer({make("s.txt", data)}, {{lo(), plat::to_net16(l.port), r.pub, "r"}});
  ASSERT_EQ(ids.size(), 1u);
  std::uint32_t addr;
  std::uint16_t port;
  int err;
  plat::socket_t s = plat::tcp_accept(l.s, 10000, addr, port, err);
  ASSERT_NE(s, plat::no_socket);
  xfer::channel c;
  std::string key, error, body;
  ASSERT_TRUE(c.accept(s, r.ring, true, key, error)) << error;
  EXPECT_EQ(key, a.k.pub);
  std::uint8_t type;
  ASSERT_TRUE(next(c, type, body));
  ASSERT_EQ(type, xfer::wire::t_offer);
  xfer::wire::offer_head h;
  ASSERT_TRUE(xfer::wire::parse_offer(body.data(), body.size(), h));
  EXPECT_EQ(h.port, a.port);
  do ASSERT_TRUE(next(c, type, body));
  while (type == xfer::wire::t_entries);
  ASSERT_EQ(type, xfer::wire::t_offer_end);
  xfer::wire::build_answer({xfer::wire::a_shown, ""}, body);
  ASSERT_TRUE(c.send(xfer::wire::t_answer, body));
  c.close();
  ASSERT_TRUE(a.reaches(ids[0], state::waiting));

  std::string get;
  xfer::wire::build_get(h.id, {{0, 0}}, get);
  for (keys* who : {&stranger, &r}) {
    xfer::channel g;
    ASSERT_TRUE(g.connect(lo(), a.port, who->ring, a.k.pub, true, error)) << error;
    ASSERT_TRUE(g.send(xfer::wire::t_get, get));
    ASSERT_TRUE(next(g, type, body));
    if (who == &stranger) {
      EXPECT_EQ(type, xfer::wire::t_cancel);
      xfer::wire::cancel cc;
      ASSERT_TRUE(xfer::wire::parse_cancel(body.data(), body.size(), cc));
      EXPECT_EQ(cc.reason, xfer::wire::c_unknown);
      EXPECT_EQ(a.st(ids[0]), state::waiting);
    } else {
      EXPECT_EQ(type, xfer::wire::t_file);
      ASSERT_TRUE(next(g, type, body));
      EXPECT_EQ(type, xfer::wire::t_data);
      EXPECT_EQ(body, data);
    }
  }
}

// Offers the test makes itself, to B.
struct hostile : Engine {
  keys s;
  void SetUp() override {
    Engine::SetUp();
    b.e.set_peers({a.as_peer("ann"), {lo(), plat::to_net16(1), s.pub, "sam"}});
  }
  // The code of B's answer to an offer of ENTRIES from KEYS; 255 when none.
  int offer(keys& from, const std::vector<xfer::entry>& entries) {
    xfer::channel c;
    std::string error, body;
    if (!c.connect(lo(), b.port, from.ring, b.k.pub, true, error)) return 255;
    xfer::manifest m;
    m.entries = entries;
    xfer::wire::build_offer({crypto::random_bytes(16), 1,
                             static_cast<std::uint32_t>(entries.size()), m.total_bytes(), "t"},
                            body);
    c.send(xfer::wire::t_offer, body);
    xfer::wire::build_entries(m, 0, 1 << 20, body);
    c.send(xfer::wire::t_entries, body);
    c.send(xfer::wire::t_offer_end, nullptr, 0);
    std::uint8_t type;
    xfer::wire::answer ans;
    if (!next(c, type, body) || type != xfer::wire::t_answer ||
        !xfer::wire::parse_answer(body.data(), body.size(), ans))
      return 255;
    return ans.code;
  }
};

xfer::entry file(const std::string& path) {
  xfer::entry e;
  e.path = path;
  e.size = 1;
  e.hash = std::string(32, 'h');
  return e;
}
xfer::entry folder(const std::string& path) {
  xfer::entry e;
  e.path = path;
  e.folder = true;
  return e;
}

TEST_F(hostile, NamesThatLeaveTheFolderRefused) {
  const std::vector<std::vector<xfer::entry>> cases = {
      {file("../evil")},
      {folder("a"), file("a/../../evil")},
      {file("/etc/passwd")},
      {file("C:evil")},
      {file("nofolder/x")},      // its folder is not in the offer
      {file("a"), file("a/x")},  // a file is no folder
      {file("same"), file("same")},
  };
  for (const auto& c : cases) EXPECT_EQ(offer(s, c), xfer::wire::a_unsafe) << c.back().path;
  // The answer may come before the last event is queued.
  EXPECT_TRUE(test::wait_until([&] {
    b.drain();
    return b.all_events.size() >= cases.size();
  }));
  for (const auto& ev : b.all_events) EXPECT_EQ(ev.kind, xfer::event_kind::refused);
  EXPECT_EQ(b.all_events.size(), cases.size());
  EXPECT_NE(b.info(b.incoming()).error.find("evil"), std::string::npos);
  EXPECT_EQ(offer(s, {folder("ok"), file("ok/fine.txt")}), xfer::wire::a_shown);
}

TEST_F(hostile, UnknownPeersAndTooManyOffers) {
  keys nobody;
  EXPECT_EQ(offer(nobody, {file("x")}), xfer::wire::a_unknown_peer);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(offer(s, {file("x")}), xfer::wire::a_shown);
  EXPECT_EQ(offer(s, {file("x")}), xfer::wire::a_busy);
  // Another peer still may.
  EXPECT_EQ(offer(a.k, {file("x")}), xfer::wire::a_shown);
}

}  // namespace

namespace {

// Not a test: run with --gtest_also_run_disabled_tests to see the engine's
// speed over loopback beside a plain TCP copy of the same bytes.
TEST_F(Engine, DISABLED_Throughput) {
  const std::size_t mb = 512;
  const std::string p = src.file("big.bin");
  {
    std::string block = random_text(1024 * 1024, 9);
    std::ofstream out(p, std::ios::binary);
    for (std::size_t i = 0; i < mb; ++i) out << block;
  }
  // The baseline: the file read, sent over one loopback connection and
  // written, with no cipher and no hash.
  double plain_s;
  {
    int err;
    plat::socket_t l = plat::tcp_listen(0, 1, err);
    const std::uint16_t lp = plat::local_port(l);
    std::thread sink([&] {
      std::uint32_t addr;
      std::uint16_t port;
      int e;
      plat::socket_t s = plat::tcp_accept(l, 10000, addr, port, e);
      std::vector<char> buf(1 << 20);
      std::ofstream copy(b.dir.file("plain.bin"), std::ios::binary);
      for (int got; (got = plat::tcp_receive(s, buf.data(), buf.size(), 10000, e)) > 0;)
        copy.write(buf.data(), got);
      plat::socket_close(s);
    });
    const std::uint64_t t0 = plat::monotonic_ms();
    plat::socket_t c = plat::tcp_create(err);
    plat::tcp_connect(c, lo(), lp, 5000, err);
    plat::tcp_tune(c, 4 * 1024 * 1024, 0);
    std::ifstream in(p, std::ios::binary);
    std::vector<char> buf(256 * 1024);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
      plat::tcp_send(c, buf.data(), static_cast<std::size_t>(in.gcount()), err);
    plat::socket_shutdown(c);
    sink.join();
    plain_s = static_cast<double>(plat::monotonic_ms() - t0) / 1000.0;
    plat::socket_close(c);
    plat::socket_close(l);
    fs::remove(b.dir.file("plain.bin"));
  }
  const std::uint32_t out = send({p});
  const std::uint32_t in = b.incoming(0, 120000);
  ASSERT_TRUE(b.reaches(in, state::waiting, 120000));
  std::string error;
  const std::uint64_t t0 = plat::monotonic_ms();
  ASSERT_TRUE(b.e.accept(in, b.dir.path(), error));
  ASSERT_TRUE(b.reaches(in, state::done, 300000)) << b.info(in).error;
  const double s = static_cast<double>(plat::monotonic_ms() - t0) / 1000.0;
  EXPECT_TRUE(a.reaches(out, state::done));
  std::printf("%zu MB: engine %.0f MB/s, plain TCP copy %.0f MB/s (%.0f%%), cipher aes=%d\n", mb,
              static_cast<double>(mb) / s, static_cast<double>(mb) / plain_s, 100.0 * plain_s / s,
              xfer::aes_available() ? 1 : 0);
}

}  // namespace

namespace {

// DATA frames of DATA's bytes from FROM to TO.
void send_data(xfer::channel& c, const std::string& data, std::size_t from, std::size_t to) {
  for (std::size_t at = from; at < to; at += xfer::channel::max_body)
    c.send(xfer::wire::t_data, data.data() + at, std::min(xfer::channel::max_body, to - at));
}

// A sender that goes quiet in the middle of a file: the receiver takes the
// silence for a cut, keeps its part and comes back for the rest. The file's
// hash is made of 4 MiB blocks: the part ends inside the first, at the end
// of one, and inside the second.
void silent_sender(std::size_t cut) {
  SCOPED_TRACE(cut);
  node b;
  b.tm.idle_ms = 600;
  b.tm.retry_ms = 1000;  // long enough to see it interrupted
  b.start(free_port());
  keys s;
  raw_listener l;
  b.e.set_peers({{lo(), plat::to_net16(l.port), s.pub, "sam"}});
  const std::string data = random_text(2 * xfer::tree_block_bytes + 12345, 7);
  xfer::tree_hasher hs;
  hs.update(data.data(), data.size());
  xfer::entry e;
  e.path = "quiet.bin";
  e.size = data.size();
  e.hash = hs.finish();
  xfer::manifest m;
  m.entries = {e};
  std::string id = crypto::random_bytes(16), body, error;
  {
    xfer::channel c;
    ASSERT_TRUE(c.connect(lo(), b.port, s.ring, b.k.pub, true, error)) << error;
    xfer::wire::build_offer({id, l.port, 1, data.size(), "quiet.bin"}, body);
    c.send(xfer::wire::t_offer, body);
    xfer::wire::build_entries(m, 0, 1 << 20, body);
    c.send(xfer::wire::t_entries, body);
    c.send(xfer::wire::t_offer_end, nullptr, 0);
    std::uint8_t type;
    ASSERT_TRUE(next(c, type, body));
  }
  const std::uint32_t in = b.incoming();
  ASSERT_TRUE(b.reaches(in, state::waiting));
  ASSERT_TRUE(b.e.accept(in, b.dir.path(), error)) << error;
  // Each GET as it comes: the first gets half the file and then silence.
  std::vector<xfer::wire::want> asked;
  for (int round = 0; round < 2; ++round) {
    std::uint32_t addr;
    std::uint16_t port;
    int err;
    plat::socket_t a = plat::tcp_accept(l.s, 10000, addr, port, err);
    ASSERT_NE(a, plat::no_socket);
    xfer::channel c;
    std::string key;
    ASSERT_TRUE(c.accept(a, s.ring, true, key, error)) << error;
    EXPECT_EQ(key, b.k.pub);
    std::uint8_t type;
    ASSERT_TRUE(next(c, type, body));
    ASSERT_EQ(type, xfer::wire::t_get);
    std::string got_id;
    ASSERT_TRUE(xfer::wire::parse_get(body.data(), body.size(), got_id, asked));
    EXPECT_EQ(got_id, id);
    ASSERT_EQ(asked.size(), 1u);
    const std::uint64_t from = asked[0].offset;
    xfer::wire::build_file(asked[0], body);
    c.send(xfer::wire::t_file, body);
    if (round == 0) {
      EXPECT_EQ(from, 0u);
      send_data(c, data, 0, cut);
      EXPECT_TRUE(b.reaches(in, state::interrupted));  // silence, not a close
      EXPECT_TRUE(fs::exists(b.dir.file("quiet.bin.part")));
      continue;
    }
    EXPECT_EQ(from, cut);  // it goes on from what it kept
    send_data(c, data, cut, data.size());
    xfer::wire::build_file_end(0, body);
    c.send(xfer::wire::t_file_end, body);
    c.send(xfer::wire::t_done, nullptr, 0);
    ASSERT_TRUE(next(c, type, body));
    EXPECT_EQ(type, xfer::wire::t_result);
  }
  ASSERT_TRUE(b.reaches(in, state::done)) << b.info(in).error;
  EXPECT_EQ(test::file_text(b.dir.file("quiet.bin")), data);
  b.e.stop();
}

TEST(EngineSilence, SilentSenderTakenForACutThenAskedAgain) {
  for (std::size_t cut :
       {std::size_t{50000}, xfer::tree_block_bytes, xfer::tree_block_bytes + 50000})
    silent_sender(cut);
}

}  // namespace
