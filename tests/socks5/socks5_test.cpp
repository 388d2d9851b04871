// The SOCKS5 client against a scripted server in this process: every request
// is checked byte for byte, every reply and failure is scripted.
#include "net/socks5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/texts.h"
#include "fake_desktop.h"
#include "net/network.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "tcp_peer.h"

namespace {

using bytes = std::string;

// Ints let the tables write values above 127 such as 0x9c, and zeros count as data: b({5, 0}) has
// size 2, where a plain string literal would end at the zero.
bytes b(std::initializer_list<int> v) {
  bytes s;
  for (int c : v) s += static_cast<char>(c);
  return s;
}

// Walking the text as unsigned char keeps c >> 4 between 0 and 15: 0x9c gives digits 9 and 12,
// printed as "9c ". With a signed char the index could be negative.
std::string hex(const bytes& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out.empty() ? "(nothing)" : out;
}

// Version 5, then two offered methods: 0 (no authentication) and 2 (user name and password). Each
// script starts by expecting these four bytes, so the client must offer both even when the user
// name is empty.
const bytes method_selection = b({5, 2, 0, 2});
// Version 5, command 3 (UDP ASSOCIATE), a reserved zero, address type 1 (IPv4). The zero address
// and port mean that the client does not say where its datagrams will come from.
const bytes associate = b({5, 3, 0, 1, 0, 0, 0, 0, 0, 0});
// Relay 127.0.0.9 port 40001.
const bytes relay_ok = b({5, 0, 0, 1, 127, 0, 0, 9, 0x9c, 0x41});

// One move of the scripted server. The data matters for expect and send; the other kinds leave it
// empty. The enumerators live inside the struct, so the helper functions below can share the names
// expect, send, pause and hold.
struct step {
  enum kind_t { expect, send, pause, hold, close } kind;
  bytes data;
};
step expect(const bytes& d) { return {step::expect, d}; }
step send(const bytes& d) { return {step::send, d}; }
step pause() { return {step::pause, {}}; }
step close_connection() { return {step::close, {}}; }
// Waits until the test calls release() (at most 10 s).
step hold() { return {step::hold, {}}; }

// Reads until N bytes arrived, the peer closed, or LIMIT_MS passed.
bytes read_some(plat::socket_t s, std::size_t n, int limit_ms) {
  bytes got;
  // One deadline covers the whole read, and each receive gets what is left of it. A client that
  // trickles single bytes therefore cannot stretch the limit.
  std::uint64_t deadline = plat::monotonic_ms() + static_cast<std::uint64_t>(limit_ms);
  char buf[512];
  while (got.size() < n) {
    std::uint64_t now = plat::monotonic_ms();
    if (now >= deadline) break;
    int err = 0;
    // Asks for no more than is missing, so bytes beyond N stay in the socket for the next step or
    // for the closing check in run().
    std::size_t want = n - got.size() < sizeof buf ? n - got.size() : sizeof buf;
    int r = plat::tcp_receive(s, buf, want, static_cast<int>(deadline - now), err);
    // Close, error and timeout look alike here: the caller gets the bytes so far and finds the
    // shortage by comparing them.
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// Serves one connection by its script. Unless the script closes, the server
// then reads until the client closes, so any byte beyond the script shows.
class scripted_server {
 public:
  // The port is filled in before the thread starts, so a test can read it as soon as the server is
  // constructed. The thread comes last because run() uses script_ and listener_ from its first
  // steps.
  explicit scripted_server(std::vector<step> script) : script_(std::move(script)) {
    listener_ = tcp_loopback(true, port);
    worker_ = std::thread([this] { run(); });
  }
  // Covers tests that leave early or do not call finish() themselves: destroying a std::thread
  // that is still joinable would terminate the program.
  ~scripted_server() { finish(); }

  // Waits for the server to end; what went wrong, "" when nothing did.
  std::string finish() {
    // A second call, such as the destructor's after the test's own, finds the thread joined and
    // returns the same text without closing anything twice.
    if (!worker_.joinable()) return problems_;
    if (!accepted_) {  // the client never came: release the accept
      int err = 0;
      plat::socket_t s = plat::tcp_create(err);
      plat::tcp_connect(s, plat::parse_dotted("127.0.0.1"), port, 2000, err);
      plat::socket_close(s);
    }
    // The join must come before problems_ is read: the worker writes that plain string without a
    // lock, and the join is what orders the two threads.
    worker_.join();
    plat::socket_close(listener_);
    return problems_;
  }

  // The flag stays set, so calling this before the script has reached its hold step works too; the
  // step then ends at once.
  void release() { released_ = true; }

  std::uint16_t port = 0;

 private:
  // Runs on the worker thread and takes the steps in order. The first mismatch closes the
  // connection, so the client sees an end instead of running into its own time limit.
  void run() {
    plat::socket_t c = tcp_accept(listener_);
    accepted_ = true;
    if (c == plat::no_socket) {
      problems_ = "accept failed";
      return;
    }
    for (const step& st : script_) {
      int err = 0;
      switch (st.kind) {
        case step::expect: {
          bytes got = read_some(c, st.data.size(), 5000);
          if (got != st.data) {
            problems_ = "expected " + hex(st.data) + "got " + hex(got);
            plat::socket_close(c);
            return;
          }
          break;
        }
        case step::send:
          if (!plat::tcp_send(c, st.data.data(), st.data.size(), err)) problems_ = "send failed";
          break;
        // The gap makes it likely that the client reads the pieces around it separately; sent back
        // to back they could arrive in one receive.
        case step::pause: plat::sleep_ms(150); break;
        case step::hold:
          for (int i = 0; i < 1000 && !released_; ++i) plat::sleep_ms(10);
          break;
        // Returning here skips the check for extra bytes, because the socket is already closed.
        case step::close: plat::socket_close(c); return;
      }
    }
    // Ends as soon as the client closes, so tests close their control socket before finish() to
    // avoid sitting out the 5 s. The silent scripts depend on this wait: the connection stays open
    // without an answer while the client runs into its own limit.
    bytes extra = read_some(c, 4096, 5000);
    if (!extra.empty()) problems_ = "unexpected bytes after the script: " + hex(extra);
    plat::socket_close(c);
  }

  std::vector<step> script_;
  plat::socket_t listener_ = plat::no_socket;
  // Both flags are atomic because the test thread and the worker touch them at the same time while
  // the script runs.
  std::atomic<bool> accepted_{false};
  std::atomic<bool> released_{false};
  std::string problems_;
  std::thread worker_;
};

// Common ground for the client tests: a desktop that records message boxes, the settings, and the
// control socket that negotiate_relay() fills in. A test that closes the socket itself must set
// control back to no_socket, or TearDown would close it a second time.
struct socks5 : ::testing::Test {
  test::fake_desktop desk;
  core::global_var g;
  plat::socket_t control = plat::no_socket;
  net::socks_limits limits{2000, 1000};

  void SetUp() override {
    ASSERT_EQ(plat::socket_startup(), 0);
    // A numeric address brings up no box with the name, so tests that expect an empty box list can
    // rely on it. The host name tests replace it.
    g.proxyServer = "127.0.0.1";
  }
  void TearDown() override {
    if (control != plat::no_socket) plat::socket_close(control);
  }
  // Returns the texts in the order shown and checks each caption on the way, so the order and
  // number of boxes are compared together.
  std::vector<std::string> box_texts() const {
    std::vector<std::string> t;
    for (const auto& box : desk.boxes) {
      EXPECT_EQ(box.caption, "Error");
      t.push_back(box.text);
    }
    return t;
  }
  // Relay address and port as the bytes they are held in.
  bytes relay() const {
    // Copies the fields as they lie in memory. Comparing with {127, 0, 0, 9, 0x9c, 0x41} therefore
    // passes only if address and port are held in network byte order, whatever the machine's own
    // order is.
    char r[6];
    std::memcpy(r, &g.relayAddress, 4);
    std::memcpy(r + 4, &g.relayPort, 2);
    return bytes(r, 6);
  }
};

// One row of the table behind follows_the_script. An empty failure selects the success checks, and
// relay is compared only then.
struct script_case {
  std::string name;
  std::string user, password;
  std::vector<step> script;
  std::string failure;  // the one box shown; "" for success
  bytes relay;          // relay address and port after success
};
// GoogleTest finds this by argument type and prints the row's name instead of dumping the raw
// bytes of the structure.
void PrintTo(const script_case& c, std::ostream* os) { *os << c.name; }

std::vector<script_case> cases() {
  const bytes relay_9 = b({127, 0, 0, 9, 0x9c, 0x41});
  // 255 is the largest length one byte can state; credentials_over_255_bytes covers the next
  // value.
  const bytes long_user(255, 'u'), long_password(255, 'p');
  // The full exchange with authentication: the server picks method 2, the credentials come as
  // version 1, length, name, length, password, and status 0 lets the associate request follow. For
  // "alice" and "secret" that is 1 + 1 + 5 + 1 + 6 = 14 bytes.
  auto granted = [](const bytes& credentials) {
    return std::vector<step>{expect(method_selection), send(b({5, 2})),   expect(credentials),
                             send(b({1, 0})),          expect(associate), send(relay_ok)};
  };
  // The pieces row cuts the ten-byte reply into 1, 5 and 4 bytes, so the client must collect a
  // reply over several receives. Where a reply is missing or short, the ending decides the text:
  // 44 when the server closes, 56 when it stays silent with the connection open.
  std::vector<script_case> list = {
      {"no_authentication_chosen_sends_no_credentials",
       "alice",
       "secret",
       {expect(method_selection), send(b({5, 0})), expect(associate), send(relay_ok)},
       "",
       relay_9},
      {"user_name_and_password", "alice", "secret",
       granted(b({1, 5}) + "alice" + b({6}) + "secret"), "", relay_9},
      {"empty_user_name_and_password", "", "", granted(b({1, 0, 0})), "", relay_9},
      {"longest_user_name_and_password", long_user, long_password,
       granted(b({1, 255}) + long_user + b({255}) + long_password), "", relay_9},
      {"replies_in_pieces",
       "",
       "",
       {expect(method_selection), send(b({5})), pause(), send(b({0})), expect(associate),
        send(relay_ok.substr(0, 1)), pause(), send(relay_ok.substr(1, 5)), pause(),
        send(relay_ok.substr(6))},
       "",
       relay_9},
      {"relay_address_zero_means_the_server",
       "",
       "",
       {expect(method_selection), send(b({5, 0})), expect(associate),
        send(b({5, 0, 0, 1, 0, 0, 0, 0, 0x9c, 0x41}))},
       "",
       b({127, 0, 0, 1, 0x9c, 0x41})},
      {"no_acceptable_methods",
       "alice",
       "secret",
       {expect(method_selection), send(b({5, 255}))},
       core::text_of(42),
       {}},
      {"authentication_refused",
       "alice",
       "wrong",
       {expect(method_selection), send(b({5, 2})), expect(b({1, 5}) + "alice" + b({5}) + "wrong"),
        send(b({1, 1}))},
       core::text_of(43),
       {}},
      {"closed_before_the_method_reply",
       "",
       "",
       {expect(method_selection), close_connection()},
       core::text_of(44),
       {}},
      {"short_method_reply",
       "",
       "",
       {expect(method_selection), send(b({5})), close_connection()},
       core::text_of(44),
       {}},
      {"short_authentication_reply",
       "a",
       "b",
       {expect(method_selection), send(b({5, 2})), expect(b({1, 1, 'a', 1, 'b'})), send(b({1})),
        close_connection()},
       core::text_of(44),
       {}},
      {"short_associate_reply",
       "",
       "",
       {expect(method_selection), send(b({5, 0})), expect(associate), send(relay_ok.substr(0, 9)),
        close_connection()},
       core::text_of(44),
       {}},
      {"silent_after_connect", "", "", {expect(method_selection)}, core::text_of(56), {}},
      {"silent_after_the_associate_request",
       "",
       "",
       {expect(method_selection), send(b({5, 0})), expect(associate)},
       core::text_of(56),
       {}},
      {"associate_reply_cut_then_silent",
       "",
       "",
       {expect(method_selection), send(b({5, 0})), expect(associate), send(relay_ok.substr(0, 4))},
       core::text_of(56),
       {}},
  };
  // Replies that say success but cannot be used. Each is read exactly by its
  // own length, so the server sees no byte left unread.
  auto associate_reply = [](const bytes& reply) {
    return std::vector<step>{expect(method_selection), send(b({5, 0})), expect(associate),
                             send(reply)};
  };
  // Address type 3 carries its own length: 13 for "relay.example", then two port bytes, 20 bytes
  // altogether.
  const bytes domain = b({5, 0, 0, 3, 13}) + "relay.example" + b({0x9c, 0x41});
  // Address type 4 has a fixed 16-byte address, which makes this reply 4 + 16 + 2 = 22 bytes.
  const bytes ipv6 =
      b({5, 0, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x9c, 0x41});
  // The row in pieces sends 4, 1 and 15 bytes, so the length byte of the name arrives alone. The
  // unknown type stops after four bytes because nothing tells how long its address would be; the
  // client has to refuse it without waiting for more.
  const struct {
    const char* name;
    std::vector<step> script;
    int text;
  } unusable[] = {
      {"relay_address_is_a_domain_name", associate_reply(domain), core::TEXT_SOCKS_NOT_IPV4},
      {"relay_address_is_a_domain_name_in_pieces",
       {expect(method_selection), send(b({5, 0})), expect(associate), send(domain.substr(0, 4)),
        pause(), send(domain.substr(4, 1)), pause(), send(domain.substr(5))},
       core::TEXT_SOCKS_NOT_IPV4},
      {"relay_address_is_empty_domain_name", associate_reply(b({5, 0, 0, 3, 0, 0x9c, 0x41})),
       core::TEXT_SOCKS_NOT_IPV4},
      {"relay_address_is_ipv6", associate_reply(ipv6), core::TEXT_SOCKS_NOT_IPV4},
      {"relay_address_of_unknown_type", associate_reply(b({5, 0, 0, 2})),
       core::TEXT_SOCKS_MALFORMED},
      {"relay_port_zero", associate_reply(b({5, 0, 0, 1, 127, 0, 0, 9, 0, 0})),
       core::TEXT_SOCKS_PORT_ZERO},
      {"byte_after_the_associate_reply", associate_reply(relay_ok + b({0})),
       core::TEXT_SOCKS_MALFORMED},
      {"byte_after_the_method_reply",
       {expect(method_selection), send(b({5, 0, 5}))},
       core::TEXT_SOCKS_MALFORMED},
      {"byte_after_the_authentication_reply",
       {expect(method_selection), send(b({5, 2})), expect(b({1, 1, 'a', 1, 'b'})),
        send(b({1, 0, 5}))},
       core::TEXT_SOCKS_MALFORMED},
      {"method_reply_of_another_version",
       {expect(method_selection), send(b({4, 0}))},
       core::TEXT_SOCKS_MALFORMED},
      {"associate_reply_of_another_version",
       associate_reply(b({4, 0, 0, 1, 127, 0, 0, 9, 0x9c, 0x41})), core::TEXT_SOCKS_MALFORMED},
  };
  // The credentials "a" and "b" appear on the wire as {1, 1, 'a', 1, 'b'} in the row that picks
  // method 2; rows that pick method 0 leave them unused.
  for (const auto& u : unusable)
    list.push_back({u.name, "a", "b", u.script, core::text_of(u.text), {}});
  // Some servers answer the RFC 1929 request with version 5; only the status counts.
  list.push_back({"authentication_reply_of_version_5",
                  "a",
                  "b",
                  {expect(method_selection), send(b({5, 2})), expect(b({1, 1, 'a', 1, 'b'})),
                   send(b({5, 0})), expect(associate), send(relay_ok)},
                  "",
                  relay_9});
  // Codes 1 to 8 are the ones RFC 1928 assigns and have texts of their own: 1 gives 45 and 8 gives
  // 52. Code 9 falls back to 44, the text also used for a connection closed early.
  for (int rep = 1; rep <= 9; ++rep) {
    bytes reply = relay_ok;
    // Changes the reply code and leaves the good address and port in place, so the code alone must
    // cause the failure.
    reply[1] = static_cast<char>(rep);
    list.push_back({"reply_code_" + std::to_string(rep),
                    "",
                    "",
                    {expect(method_selection), send(b({5, 0})), expect(associate), send(reply),
                     close_connection()},
                    core::text_of(rep <= 8 ? 44 + rep : 44),
                    {}});
  }
  return list;
}

struct scripted : socks5, ::testing::WithParamInterface<script_case> {};

// Plays one row: the server checks what the client sends, then the test checks the client's
// result, its boxes and the relay it stored.
TEST_P(scripted, follows_the_script) {
  const script_case& c = GetParam();
  scripted_server server(c.script);
  g.proxyPort = server.port;
  g.proxyUsername = c.user;
  g.proxyPassword = c.password;
  bool ok = net::negotiate_relay(g, desk, control, limits);
  // Closing lets the server see the end of the client's bytes.
  if (control != plat::no_socket) plat::socket_close(control);
  control = plat::no_socket;
  EXPECT_EQ(server.finish(), "");
  // Checked for failing rows as well, since the proxy's address is settled before the exchange
  // that fails.
  EXPECT_EQ(g.proxyAddress, plat::parse_dotted("127.0.0.1"));
  if (c.failure.empty()) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(box_texts(), std::vector<std::string>{});
    EXPECT_EQ(hex(relay()), hex(c.relay));
  } else {
    EXPECT_FALSE(ok);
    // Comparing the whole list also catches a second box, not just a wrong text.
    EXPECT_EQ(box_texts(), std::vector<std::string>{c.failure});
  }
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(cases, scripted, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// A name or password that one length byte cannot hold is refused when the
// server asks for them, before any of them is sent; a server that wants no
// authentication never sees them, so they do not matter there.
TEST_F(socks5, credentials_over_255_bytes) {
  // Each pass makes one of the two too long and keeps the other valid, so both length checks are
  // exercised separately.
  for (int which = 0; which < 2; ++which) {
    desk.boxes.clear();
    g.proxyUsername = which == 0 ? std::string(256, 'u') : "alice";
    g.proxyPassword = which == 1 ? std::string(256, 'p') : "secret";
    {
      scripted_server server({expect(method_selection), send(b({5, 2}))});
      g.proxyPort = server.port;
      EXPECT_FALSE(net::negotiate_relay(g, desk, control, limits));
      EXPECT_EQ(box_texts(), std::vector<std::string>{core::text_of(57)});
      plat::socket_close(control);
      control = plat::no_socket;
    }
    desk.boxes.clear();
    // The same overlong credentials again, now with a server that picks method 0: the negotiation
    // must succeed without a box.
    scripted_server server(
        {expect(method_selection), send(b({5, 0})), expect(associate), send(relay_ok)});
    g.proxyPort = server.port;
    EXPECT_TRUE(net::negotiate_relay(g, desk, control, limits));
    EXPECT_TRUE(desk.boxes.empty());
    // Closing before the server is destroyed lets its last read end at once; its destructor joins
    // the worker.
    plat::socket_close(control);
    control = plat::no_socket;
  }
}

// The association lives as long as the control connection (RFC 1928): when
// the server closes it, the next discovery round says so once, and nothing
// more goes to the relay, whose port may be someone else's by then.
TEST_F(socks5, the_relay_ends_with_the_control_connection) {
  int err = 0;
  // A real UDP socket plays the relay, bound to port 0 so that the system picks a free one. The
  // scripted reply then names that port, high byte first: 40001 would be sent as 0x9c, 0x41.
  plat::socket_t relay = plat::udp_create(err);
  ASSERT_TRUE(plat::udp_bind(relay, 0, err));
  const std::uint16_t relay_port = plat::local_port(relay);
  scripted_server server({expect(method_selection), send(b({5, 0})), expect(associate),
                          send(b({5, 0, 0, 1, 127, 0, 0, 1, static_cast<int>(relay_port >> 8),
                                  static_cast<int>(relay_port & 0xff)})),
                          hold(), close_connection()});
  g.proxyPort = server.port;
  g.enableProxy = 1;
  // One host in the list gives the round a query to send.
  g.Hosts.add(std::make_unique<core::ip_addr_list>(
      core::ip_addr_list{"10.1.2.3", plat::parse_dotted("10.1.2.3")}));
  struct : net::receiver_sink {
    bool deliver(net::event) override { return true; }
  } sink;
  net::endpoint ep(desk, sink);
  ASSERT_TRUE(ep.open(g));
  ep.publish_view(g);
  ASSERT_TRUE(ep.start_receiver());
  // A discovery round's steps that reach the relay.
  auto round = [&] {
    ep.watch_relay(g);
    ep.send_queries(g);
  };

  auto received = [&](int timeout) {
    char buf[2048];
    std::uint32_t a = 0;
    std::uint16_t p = 0;
    int n = plat::udp_receive(relay, buf, sizeof buf, a, p, timeout);
    // The marker keeps "nothing arrived" apart from an empty datagram, which would come back as an
    // empty string.
    return n < 0 ? bytes("<none>") : bytes(buf, static_cast<std::size_t>(n));
  };
  round();
  EXPECT_EQ(received(2000).size(), 21u) << "the query goes to the relay";
  EXPECT_TRUE(desk.boxes.empty());

  server.release();
  EXPECT_EQ(server.finish(), "");
  // The server has closed by now, but the client's socket may notice a little later, so this polls
  // for up to 2 s before the next round.
  for (int i = 0; i < 200 && net::control_connection_open(ep.control()); ++i) plat::sleep_ms(10);
  // Two rounds after the close: the first reports it and drops the control connection, the second
  // must stay quiet. That is why exactly one box is expected.
  round();
  round();
  EXPECT_EQ(box_texts(), std::vector<std::string>{core::text_of(core::TEXT_SOCKS_CLOSED)});
  EXPECT_EQ(ep.control(), plat::no_socket);
  EXPECT_EQ(received(200), "<none>") << "no query to a relay that has ended";
  ep.stop_receiver();
  ep.close();
  plat::socket_close(relay);
}

TEST_F(socks5, refused_connection_reports_its_error_code) {
  std::uint16_t port = 0;
  // The port is taken but nobody listens on it, so the connection is refused, and holding the
  // socket keeps other programs from taking the port meanwhile.
  plat::socket_t bound_only = tcp_loopback(false, port);
  g.proxyPort = port;
  EXPECT_FALSE(net::negotiate_relay(g, desk, control, limits));
  std::vector<std::string> t = box_texts();
  // An assertion, because t[0] below would be out of range on an empty list.
  ASSERT_EQ(t.size(), 1u);
  const std::string prefix = "Could not connect to proxy server: rc = ";
  EXPECT_EQ(t[0].substr(0, prefix.size()), prefix);
  // The error code differs between systems, so the test asks only that it is not zero.
  EXPECT_NE(t[0], prefix + "0");
  plat::socket_close(bound_only);
}

// A host name is shown first, then looked up.
TEST_F(socks5, host_name_is_shown_then_looked_up) {
  scripted_server server(
      {expect(method_selection), send(b({5, 0})), expect(associate), send(relay_ok)});
  g.proxyServer = "localhost";
  g.proxyPort = server.port;
  EXPECT_TRUE(net::negotiate_relay(g, desk, control, limits));
  // Must precede finish(), whose server thread is still reading until the client closes.
  plat::socket_close(control);
  control = plat::no_socket;
  EXPECT_EQ(server.finish(), "");
  EXPECT_EQ(box_texts(), std::vector<std::string>{"localhost"});
  EXPECT_EQ(g.proxyAddress, plat::parse_dotted("127.0.0.1"));
}

TEST_F(socks5, name_that_does_not_resolve) {
  g.proxyServer = "";
  EXPECT_FALSE(net::negotiate_relay(g, desk, control, limits));
  EXPECT_EQ(control, plat::no_socket);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(box_texts(), (std::vector<std::string>{"", "Can't find SOCKS5 server: rc = 0"}));
}

}  // namespace
