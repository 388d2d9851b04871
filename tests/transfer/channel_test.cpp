// A file connection over loopback: the handshake both ways, what it must
// refuse, and the sealed frames.
#include "transfer/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "crypto/keyring.h"
#include "crypto/sodium.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

// Windows: the socket library is started once, as the program does.
const int sockets_started = plat::socket_startup();

std::uint32_t lo() {
  const unsigned char b[4] = {127, 0, 0, 1};
  std::uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

// One party to a handshake: a keyring holding a freshly generated signing key, and the public half
// by which the other party knows it.
struct side {
  crypto::keyring ring;
  std::string pub;
  side() {
    crypto::signing_key k;
    EXPECT_TRUE(k.generate());
    // Taken before the key is moved into the ring, because k must not be relied on afterwards.
    pub = k.public_key();
    ring.start(std::move(k), 1000);
  }
};

// A listening socket on a free loopback port.
struct listener {
  // Port 0 lets the system choose, and the real number is read back for the client. This way tests
  // do not collide over a fixed port.
  plat::socket_t s;
  std::uint16_t port;
  listener() {
    int err;
    s = plat::tcp_listen(0, 4, err);
    EXPECT_NE(s, plat::no_socket);
    port = plat::local_port(s);
  }
  ~listener() { plat::socket_close(s); }
  // Waits up to 10 s for a client. A failure comes back as no_socket, which callers have to check
  // or pass on.
  plat::socket_t take() {
    std::uint32_t a;
    std::uint16_t p;
    int err;
    return plat::tcp_accept(s, 10000, a, p, err);
  }
};

// Two ends of one TCP connection.
void tcp_pair(plat::socket_t& a, plat::socket_t& b) {
  // One thread can do both halves because the system completes the connection into the listen
  // queue before take() asks for it. The listener closes on return, while the accepted connection
  // lives on. A failed ASSERT leaves only this helper, not the calling test.
  listener l;
  int err;
  a = plat::tcp_create(err);
  ASSERT_EQ(plat::tcp_connect(a, lo(), l.port, 5000, err), plat::connect_result::ok);
  b = l.take();
  ASSERT_NE(b, plat::no_socket);
}

// What both ends report after run(). The proved field is the client's public key as the server
// established it, so a test can compare it with the real one.
struct handshake {
  bool client_ok = false, server_ok = false;
  std::string client_error, server_error, proved;
  xfer::cipher client_cipher = xfer::cipher::none, server_cipher = xfer::cipher::none;
};

// One handshake between CLIENT and SERVER over loopback, then a frame each
// way when both succeeded.
handshake run(side& client, side& server, const std::string& expected, bool client_aes,
              bool server_aes) {
  handshake h;
  listener l;
  xfer::channel cs, ss;
  // The server needs a thread of its own because each end blocks waiting for the other. It writes
  // the server fields and proved, the test thread writes the client fields, and the join makes
  // them all readable.
  std::thread t([&] {
    plat::socket_t a = l.take();
    h.server_ok =
        a != plat::no_socket && ss.accept(a, server.ring, server_aes, h.proved, h.server_error);
    h.server_cipher = ss.chosen();
    if (!h.server_ok) return;
    std::uint8_t type;
    const char* body;
    std::size_t n;
    // Echoes the frame with its type and an added "!". The client's check for type 7 and "ping!"
    // thus proves that frames open in both directions.
    if (ss.receive(type, body, n, 5000) == xfer::channel::status::frame)
      ss.send(type, std::string(body, n) + "!");
  });
  h.client_ok = cs.connect(lo(), l.port, client.ring, expected, client_aes, h.client_error);
  h.client_cipher = cs.chosen();
  if (h.client_ok) {
    EXPECT_TRUE(cs.send(7, std::string("ping")));
    std::uint8_t type = 0;
    const char* body;
    std::size_t n;
    EXPECT_EQ(cs.receive(type, body, n, 5000), xfer::channel::status::frame);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(std::string(body, n), "ping!");
  }
  // Closing before the join releases a server that is still waiting for the client; otherwise the
  // join would last until that wait timed out.
  cs.close();
  t.join();
  return h;
}

TEST(Channel, HandshakeAgreesOnTheCipher) {
  // The expected result of the first row depends on the machine: AES is chosen when both ends
  // allow it and it is available here. In the other rows at least one end declines, which leaves
  // ChaCha.
  const bool hw = xfer::aes_available();
  struct row {
    bool client_aes, server_aes;
    xfer::cipher want;
  } rows[] = {
      {true, true, hw ? xfer::cipher::aes : xfer::cipher::chacha},
      {true, false, xfer::cipher::chacha},
      {false, true, xfer::cipher::chacha},
      {false, false, xfer::cipher::chacha},
  };
  for (const row& r : rows) {
    side c, s;
    handshake h = run(c, s, s.pub, r.client_aes, r.server_aes);
    EXPECT_TRUE(h.client_ok) << h.client_error;
    EXPECT_TRUE(h.server_ok) << h.server_error;
    EXPECT_EQ(h.proved, c.pub);
    EXPECT_EQ(h.client_cipher, r.want);
    EXPECT_EQ(h.server_cipher, r.want);
  }
}

TEST(Channel, ServerWithAnotherKeyRefused) {
  // The client is told to expect the key of a third party, so the real server's key must not
  // satisfy it.
  side c, s, other;
  handshake h = run(c, s, other.pub, true, true);
  EXPECT_FALSE(h.client_ok);
  EXPECT_FALSE(h.server_ok);  // the client never proves itself to it
}

// A client that names a key it does not hold cannot sign for it.
TEST(Channel, ClientClaimingAnotherKeyRefused) {
  side s, victim;
  listener l;
  xfer::channel ss;
  std::string proved, error;
  bool ok = true;
  // A real channel accepts on this thread while the test plays the client by hand, which lets it
  // send a proof that a proper client would not make.
  std::thread t([&] { ok = ss.accept(l.take(), s.ring, true, proved, error); });
  plat::socket_t a;
  int err;
  a = plat::tcp_create(err);
  ASSERT_EQ(plat::tcp_connect(a, lo(), l.port, 5000, err), plat::connect_result::ok);
  ASSERT_TRUE(crypto::ready());
  // The hello by hand: the magic, one byte of offered ciphers (1 is ChaCha alone), 32 random
  // bytes, and the public key being claimed.
  std::string hello(xfer::file_magic, xfer::file_magic_bytes);
  hello.push_back(1);
  hello += crypto::random_bytes(32) + victim.pub;
  ASSERT_TRUE(plat::tcp_send(a, hello.data(), hello.size(), err));
  char reply[xfer::server_hello_bytes];
  std::size_t have = 0;
  // One receive may return part of the server's hello, so the loop collects the full length before
  // the client's proof is sent.
  while (have < sizeof reply) {
    int n = plat::tcp_receive(a, reply + have, sizeof reply - have, 5000, err);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  // The signature comes from the claimed key itself and is wrong only in what it covers. A server
  // that looked just at the key, and not at the signed text, would let it pass.
  const std::string forged = victim.ring.sign("MervokFileClient1");  // not over the transcript
  ASSERT_TRUE(plat::tcp_send(a, forged.data(), forged.size(), err));
  // The join makes ok readable; it starts as true, so the refusal has to be written by accept().
  t.join();
  EXPECT_FALSE(ok);
  plat::socket_close(a);
}

// A stranger speaking another protocol is cut at its first byte, without
// the server waiting for the rest of a hello.
TEST(Channel, GarbageAtTheFirstByteCutAtOnce) {
  side s;
  listener l;
  xfer::channel ss;
  std::string proved, error;
  bool ok = true;
  std::thread t([&] { ok = ss.accept(l.take(), s.ring, true, proved, error); });
  int err;
  plat::socket_t a = plat::tcp_create(err);
  ASSERT_EQ(plat::tcp_connect(a, lo(), l.port, 5000, err), plat::connect_result::ok);
  // A single byte that differs from the first byte of the magic, with the connection left open, so
  // the server gets neither more data nor an end to react to.
  ASSERT_TRUE(plat::tcp_send(a, "G", 1, err));
  const std::uint64_t start = plat::monotonic_ms();
  char buf[16];
  int n = plat::tcp_receive(a, buf, sizeof buf, 5000, err);
  EXPECT_LE(n, 0);  // closed (or reset), not a timeout
  EXPECT_NE(n, plat::recv_timeout);
  // Below the 5 s limit of the receive, so a server that waited for a whole hello would not pass.
  EXPECT_LT(plat::monotonic_ms() - start, 4000u);
  t.join();
  EXPECT_FALSE(ok);
  plat::socket_close(a);
  // The result is the length of the matching start: "MervokFil" agrees for nine characters and the
  // X does not.
  EXPECT_EQ(xfer::magic_prefix("MervokFilX", 10), 9u);
}

// Frames made by one channel, carried by the test to another: whatever was
// changed, repeated or reordered does not open.
struct relay : ::testing::Test {
  // Two separate connections with the test in between: the sender writes to tx_a and the test
  // reads tx_b, then the test writes to rx_a and the receiver reads rx_b. Nothing reaches the
  // receiver unless put() sends it.
  plat::socket_t tx_a = 0, tx_b = 0, rx_a = 0, rx_b = 0;
  xfer::channel sender, receiver;
  unsigned char k1[32], k2[32];
  void SetUp() override { start(xfer::cipher::chacha); }
  void start(xfer::cipher c) {
    tcp_pair(tx_a, tx_b);
    tcp_pair(rx_a, rx_b);
    std::memset(k1, 1, 32);
    std::memset(k2, 2, 32);
    sender.adopt(tx_a, c, k1, k2);
    // The keys are swapped because the sender's outgoing key must be the receiver's incoming one.
    // Fixed keys replace the handshake here, and they differ so that mixing up the directions
    // would fail.
    receiver.adopt(rx_b, c, k2, k1);
  }
  // Closes the test's own ends; tx_a and rx_b were handed to the channels by adopt().
  void TearDown() override {
    plat::socket_close(tx_b);
    plat::socket_close(rx_a);
  }
  // One frame as it went on the wire.
  std::string frame(const std::string& body) {
    EXPECT_TRUE(sender.send(9, body));
    // On the wire: 4 length bytes, then the sealed type byte and body, then a 16-byte tag. For
    // "hello" that is 4 + 1 + 5 + 16 = 26 bytes. The send completes before the reading starts, so
    // a frame has to fit in the socket buffers.
    std::string out(4 + 1 + body.size() + 16, '\0');
    std::size_t have = 0;
    int err;
    while (have < out.size()) {
      int n = plat::tcp_receive(tx_b, &out[have], out.size() - have, 5000, err);
      EXPECT_GT(n, 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    return out;
  }
  void put(const std::string& bytes) {
    int err;
    ASSERT_TRUE(plat::tcp_send(rx_a, bytes.data(), bytes.size(), err));
  }
  xfer::channel::status take(std::string* body = nullptr) { return take_within(5000, body); }
  xfer::channel::status take_within(int ms, std::string* body = nullptr) {
    std::uint8_t type;
    const char* p;
    std::size_t n;
    auto st = receiver.receive(type, p, n, ms);
    // Copies the body out, since the pointer comes from the receiver and the next receive may
    // reuse what it points to.
    if (st == xfer::channel::status::frame && body) *body = std::string(p, n);
    return st;
  }
};

TEST_F(relay, InOrderFramesOpen) {
  put(frame("one"));
  put(frame(std::string(256 * 1024, 'x')));
  std::string b;
  ASSERT_EQ(take(&b), xfer::channel::status::frame);
  EXPECT_EQ(b, "one");
  ASSERT_EQ(take(&b), xfer::channel::status::frame);
  EXPECT_EQ(b.size(), 256u * 1024);
}

TEST_F(relay, TamperedFrameRefused) {
  std::string f = frame("hello");
  // Byte 8 lies behind the four length bytes, in the sealed part. One flipped bit there must be
  // enough to refuse the frame.
  f[8] ^= 1;
  put(f);
  EXPECT_EQ(take(), xfer::channel::status::failed);
}

TEST_F(relay, ChangedLengthBytesRefused) {
  // The second frame supplies the extra byte that the raised length asks for. The receiver
  // therefore fails when opening the frame instead of waiting for data.
  std::string f = frame("hello") + frame("x");
  // The length is sent high byte first, so index 3 is its lowest byte.
  f[3] = static_cast<char>(f[3] + 1);  // one byte more: the AD differs
  put(f);
  EXPECT_EQ(take(), xfer::channel::status::failed);
}

TEST_F(relay, ReplayedFrameRefused) {
  std::string f = frame("hello");
  // The second copy is intact byte for byte; only its place in the stream is wrong, and that must
  // be enough.
  put(f + f);
  EXPECT_EQ(take(), xfer::channel::status::frame);
  EXPECT_EQ(take(), xfer::channel::status::failed);
}

TEST_F(relay, ReorderedFramesRefused) {
  std::string a = frame("first"), b = frame("second");
  // Both frames are genuine, but the second one sent arrives where the first is due.
  put(b + a);
  EXPECT_EQ(take(), xfer::channel::status::failed);
}

TEST(Channel, LengthOutsideTheLimitsRefused) {
  unsigned char k[32] = {};
  // Values on either side of the allowed range: nothing, a bare 16-byte tag without a type byte,
  // one more than the largest frame, and the largest 32-bit number.
  for (std::uint32_t l : {0u, 16u, std::uint32_t{xfer::channel::max_frame + 1}, 0xFFFFFFFFu}) {
    plat::socket_t a, b;
    tcp_pair(a, b);
    xfer::channel c;
    c.adopt(b, xfer::cipher::chacha, k, k);
    const char len[4] = {static_cast<char>(l >> 24), static_cast<char>(l >> 16),
                         static_cast<char>(l >> 8), static_cast<char>(l)};
    // The length goes out high byte first (16 becomes 0, 0, 0, 16). The 64 bytes behind it mean
    // that the short lengths are not refused merely for lack of data.
    std::string bytes = std::string(len, 4) + std::string(64, 'z');
    int err;
    ASSERT_TRUE(plat::tcp_send(a, bytes.data(), bytes.size(), err));
    std::uint8_t type;
    const char* p;
    std::size_t n;
    EXPECT_EQ(c.receive(type, p, n, 5000), xfer::channel::status::failed) << l;
    plat::socket_close(a);
  }
}

TEST_F(relay, SilenceTimesOutAndCloseIsSeen) {
  std::uint8_t type;
  const char* p;
  std::size_t n;
  // A timeout between frames must leave the channel usable: the next receive still reports an
  // orderly close as closed, not as failed.
  EXPECT_EQ(receiver.receive(type, p, n, 50), xfer::channel::status::timed_out);
  plat::socket_shutdown(rx_a);
  EXPECT_EQ(receiver.receive(type, p, n, 5000), xfer::channel::status::closed);
}

// The engine stops its connections so. Under Wine a shut socket never
// shows as readable: a wait runs to its time limit, so the engine waits in
// slices and looks between them whether to stop.
TEST_F(relay, ShutdownFromAnotherThreadEndsAReceive) {
  std::uint8_t type;
  const char* p;
  std::size_t n;
  // This build shuts down first and then receives on the same thread, checking only that no frame
  // comes out; it makes no claim about how soon a waiting receive ends.
  if (plat::is_windows_build()) {
    receiver.shutdown();
    EXPECT_NE(receiver.receive(type, p, n, 200), xfer::channel::status::frame);
    return;
  }
  std::thread t([&] {
    std::uint8_t ty;
    const char* b;
    std::size_t k;
    EXPECT_NE(receiver.receive(ty, b, k, 60000), xfer::channel::status::frame);
  });
  // Gives the thread time to enter its receive. If it is late, the receive starts on a channel
  // already shut down and must end all the same.
  plat::sleep_ms(20);
  receiver.shutdown();
  t.join();
  const std::uint64_t start = plat::monotonic_ms();
  // A receive begun after the shutdown must not wait either: it has 30 s to use and must be back
  // within 10.
  EXPECT_NE(receiver.receive(type, p, n, 30000), xfer::channel::status::frame);
  EXPECT_LT(plat::monotonic_ms() - start, 10000u);
}

// The same frames read ahead and opened on several threads, with either
// cipher.
struct ahead : relay, ::testing::WithParamInterface<xfer::cipher> {
  // Replaces the base SetUp, so the connections are made once, with the cipher under test. AES is
  // skipped on machines where it is not available.
  void SetUp() override {
    if (GetParam() == xfer::cipher::aes && !xfer::aes_available()) GTEST_SKIP();
    start(GetParam());
  }
  void read_ahead() { receiver.read_ahead_frames(3, 4); }
  // Builds the content from the index alone, so the receiving side can make the same bytes again
  // to compare. The sizes include the empty body, both sides of 16 bytes and the largest body
  // allowed. Body 2, for example, has 15 bytes starting 62, 69, 76.
  static std::string body(int i) {
    static const std::size_t sizes[] = {0,    1,     15,     16,     17,
                                        1000, 65536, 262144, 200003, xfer::channel::max_body};
    std::string b(sizes[static_cast<std::size_t>(i) % 10], '\0');
    for (std::size_t j = 0; j < b.size(); ++j) b[j] = static_cast<char>(i * 31 + j * 7);
    return b;
  }
};

INSTANTIATE_TEST_SUITE_P(Ciphers, ahead,
                         ::testing::Values(xfer::cipher::chacha, xfer::cipher::aes));

TEST_P(ahead, ManyFramesOfMixedSizesInOrder) {
  // Uses a pair of its own instead of the fixture's relay, because frame() cannot hold the largest
  // of these bodies.
  plat::socket_t a, b;
  tcp_pair(a, b);
  xfer::channel out, in;
  out.adopt(a, GetParam(), k1, k2);
  in.adopt(b, GetParam(), k2, k1);
  in.read_ahead_frames(3, 4);
  const int frames = 200;
  // Sending needs its own thread: 200 frames are more than the socket buffers hold, so the sender
  // would block with nobody reading.
  std::thread t([&] {
    for (int i = 0; i < frames; ++i) ASSERT_TRUE(out.send(static_cast<std::uint8_t>(i), body(i)));
  });
  for (int i = 0; i < frames; ++i) {
    std::uint8_t type;
    const char* p;
    std::size_t n;
    ASSERT_EQ(in.receive(type, p, n, 10000), xfer::channel::status::frame) << i;
    EXPECT_EQ(type, static_cast<std::uint8_t>(i));
    ASSERT_EQ(std::string(p, n), body(i)) << i;
  }
  t.join();
  out.close();
  std::uint8_t type;
  const char* p;
  std::size_t n;
  // After the last frame an orderly end must read as closed, even though the reader was already
  // looking ahead for more.
  EXPECT_EQ(in.receive(type, p, n, 10000), xfer::channel::status::closed);
}

TEST_P(ahead, EveryFrameBeforeAFaultIsDelivered) {
  // Describes damage to one frame: its index, the change made to its wire bytes, and the status
  // expected once the frames before it have been delivered.
  struct fault {
    const char* name;
    int at;  // the frame changed
    void (*change)(std::string&);
    xfer::channel::status end;
  };
  // The length row raises the top byte to 0x7f, which asks for over two billion bytes. The cut row
  // leaves 19 of 38 bytes, so the stream ends inside a frame and counts as failed. The last row
  // removes frame 5 entirely, so the stream ends after frame 4 and counts as closed.
  const fault faults[] = {
      {"tampered", 3, [](std::string& f) { f[9] ^= 1; }, xfer::channel::status::failed},
      {"length", 2, [](std::string& f) { f[0] = 0x7f; }, xfer::channel::status::failed},
      {"cut in a frame", 4, [](std::string& f) { f.resize(f.size() / 2); },
       xfer::channel::status::failed},
      {"closed between frames", 5, [](std::string& f) { f.clear(); },
       xfer::channel::status::closed},
  };
  for (const fault& x : faults) {
    // Each fault needs new connections and newly adopted channels, because the previous round left
    // the receiver in its final state.
    TearDown();
    sender.close();
    receiver.close();
    start(GetParam());
    read_ahead();
    std::string bytes;
    for (int i = 0; i <= x.at; ++i) {
      std::string f = frame(body(i % 8));  // frame() holds 256 KiB at most
      if (i == x.at) x.change(f);
      bytes += f;
    }
    // The damaged bytes are sent together before the first take, so the reader may meet the fault
    // while earlier frames are still waiting to be delivered. Those must come out first.
    put(bytes);
    plat::socket_shutdown(rx_a);
    for (int i = 0; i < x.at; ++i) {
      std::string b;
      ASSERT_EQ(take(&b), xfer::channel::status::frame) << x.name << i;
      EXPECT_EQ(b, body(i % 8)) << x.name << i;
    }
    EXPECT_EQ(take(), x.end) << x.name;
    EXPECT_EQ(take(), x.end) << x.name;  // and so it stays
  }
}

TEST_P(ahead, SilenceBetweenFramesWaitsInAFrameFails) {
  // Limits the silence inside a frame that has begun; waiting between frames follows the time
  // given to receive().
  receiver.set_silence_ms(300);
  read_ahead();
  EXPECT_EQ(take_within(50), xfer::channel::status::timed_out);
  const std::string first = frame("first");
  // Seven bytes are the length and three sealed bytes, so the second frame has begun but cannot be
  // completed.
  put(first + frame("second").substr(0, 7));
  std::string b;
  ASSERT_EQ(take(&b), xfer::channel::status::frame);
  EXPECT_EQ(b, "first");
  // The take allows 5 s, but the 300 ms of silence inside the frame end it first, as failed and
  // not as timed_out.
  EXPECT_EQ(take(), xfer::channel::status::failed);
}

// The engine stops a transfer so: the reader and the workers end at once,
// whatever is in flight.
TEST_P(ahead, ShutdownFromAnotherThreadWhileFramesFlow) {
  plat::socket_t a, b;
  tcp_pair(a, b);
  xfer::channel out, in;
  out.adopt(a, GetParam(), k1, k2);
  in.adopt(b, GetParam(), k2, k1);
  in.read_ahead_frames(3, 4);
  std::atomic<bool> done{false};
  std::thread t([&] {
    // Far more frames than the test reads, so data is still in flight at the shutdown. The loop
    // ends through done or through a send that fails.
    for (int i = 0; i < 100000 && !done && out.send(1, body(i % 8)); ++i) {
    }
  });
  std::uint8_t type;
  const char* p;
  std::size_t n;
  // Reading some frames first makes sure that the stream is running when it is stopped.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(in.receive(type, p, n, 10000), xfer::channel::status::frame);
  std::thread stopper([&] { in.shutdown(); });
  stopper.join();
  const std::uint64_t start = plat::monotonic_ms();
  xfer::channel::status st = xfer::channel::status::frame;
  // Frames opened before the shutdown may still be handed out, so the loop takes them until
  // another status appears, for about 10 s at most.
  while (st == xfer::channel::status::frame && plat::monotonic_ms() - start < 10000)
    st = in.receive(type, p, n, 1000);
  EXPECT_NE(st, xfer::channel::status::frame);
  in.close();
  // Measured after close(), so the time that close() takes counts as well.
  EXPECT_LT(plat::monotonic_ms() - start, 5000u);
  done = true;
  // A send blocked on a full socket does not look at done; shutting the channel down releases it,
  // and the join can finish.
  out.shutdown();
  t.join();
}

TEST(ChannelParse, Hellos) {
  // A client hello is the magic, one byte of cipher bits and 64 more bytes. The value 3 offers
  // both ciphers. The value 2 offers AES without ChaCha and is refused, as is a hello one byte
  // short.
  std::string h(xfer::file_magic, xfer::file_magic_bytes);
  h.push_back(3);
  h += std::string(64, 'k');
  xfer::client_hello ch;
  EXPECT_TRUE(xfer::parse_client_hello(h.data(), h.size(), ch));
  EXPECT_EQ(ch.ciphers, 3);
  std::string no_chacha = h;
  no_chacha[xfer::file_magic_bytes] = 2;
  EXPECT_FALSE(xfer::parse_client_hello(no_chacha.data(), no_chacha.size(), ch));
  EXPECT_FALSE(xfer::parse_client_hello(h.data(), h.size() - 1, ch));
  std::string s(xfer::server_hello_bytes, 'x');
  xfer::server_hello sh;
  // The first byte of a server hello names the one chosen cipher. Neither 0 nor 3 does that,
  // although 3 is a valid offer from a client; 2 is accepted below and means AES.
  for (char c : {'\0', '\3', 'x'}) {
    s[0] = c;
    EXPECT_FALSE(xfer::parse_server_hello(s.data(), s.size(), sh));
  }
  s[0] = 2;
  EXPECT_TRUE(xfer::parse_server_hello(s.data(), s.size(), sh));
  EXPECT_EQ(sh.c, xfer::cipher::aes);
}

}  // namespace
