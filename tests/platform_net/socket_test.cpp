// Sockets and the interface list, on 127.0.0.1 only.
#include "platform/socket.h"
#include "platform/platform.h"
#include "tcp_peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

const std::uint32_t loopback = plat::parse_dotted("127.0.0.1");

class Sockets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(plat::socket_startup(), 0); }
  void TearDown() override {
    for (plat::socket_t s : open_)
      if (s != plat::no_socket) plat::socket_close(s);
  }

  // A UDP socket bound to PORT (0: any), closed when the test ends.
  plat::socket_t bound_udp(std::uint16_t port = 0) {
    int err = -1;
    plat::socket_t s = keep(plat::udp_create(err));
    EXPECT_NE(s, plat::no_socket);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(plat::udp_bind(s, port, err)) << err;
    return s;
  }

  plat::socket_t keep(plat::socket_t s) {
    open_.push_back(s);
    return s;
  }

  void close_now(plat::socket_t s) {
    plat::socket_close(s);
    for (plat::socket_t& o : open_)
      if (o == s) o = plat::no_socket;
  }

  // A connected pair: CLIENT made by the platform calls, SERVER accepted.
  void connect_pair(plat::socket_t& client, plat::socket_t& server) {
    std::uint16_t port = 0;
    plat::socket_t listener = keep(tcp_loopback(true, port));
    ASSERT_NE(listener, plat::no_socket);
    int err = -1;
    client = keep(plat::tcp_create(err));
    ASSERT_NE(client, plat::no_socket);
    ASSERT_EQ(plat::tcp_connect(client, loopback, port, 5000, err), plat::connect_result::ok)
        << err;
    EXPECT_EQ(err, 0);
    server = keep(tcp_accept(listener));
    ASSERT_NE(server, plat::no_socket);
  }

 private:
  std::vector<plat::socket_t> open_;
};

TEST_F(Sockets, DatagramArrivesWithItsContentAndSource) {
  plat::socket_t a = bound_udp(), b = bound_udp();
  std::uint16_t port_a = plat::local_port(a), port_b = plat::local_port(b);
  ASSERT_NE(port_a, 0);
  ASSERT_NE(port_b, 0);
  ASSERT_NE(port_a, port_b);
  const char query[] = "QueryUserId";  // NUL included, as on the wire
  ASSERT_TRUE(plat::udp_send_to(a, loopback, plat::to_net16(port_b), query, sizeof query));

  char buf[1024];
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  int n = plat::udp_receive(b, buf, sizeof buf, addr, port, -1);
  ASSERT_EQ(n, static_cast<int>(sizeof query));
  EXPECT_EQ(std::memcmp(buf, query, sizeof query), 0);
  EXPECT_EQ(addr, loopback);
  EXPECT_EQ(port, plat::to_net16(port_a));
}

TEST_F(Sockets, UdpReceiveGivesUpAfterItsTimeout) {
  plat::socket_t s = bound_udp();
  char buf[16];
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  std::uint64_t start = plat::monotonic_ms();
  EXPECT_EQ(plat::udp_receive(s, buf, sizeof buf, addr, port, 150), plat::recv_timeout);
  std::uint64_t spent = plat::monotonic_ms() - start;
  EXPECT_GE(spent, 140u);
  EXPECT_LT(spent, 5000u);
  EXPECT_EQ(plat::udp_receive(s, buf, sizeof buf, addr, port, 0), plat::recv_timeout);
}

// How a second instance on the same machine notices the first; a network
// restart must get the port back at once.
TEST_F(Sockets, PortInUseCannotBeBoundTwiceButIsFreeAfterClose) {
  plat::socket_t first = bound_udp();
  std::uint16_t port = plat::local_port(first);

  int err = 0;
  plat::socket_t second = keep(plat::udp_create(err));
  EXPECT_FALSE(plat::udp_bind(second, port, err));
  EXPECT_NE(err, 0);

  close_now(first);
  bound_udp(port);
}

TEST_F(Sockets, BroadcastCanBeAllowed) {
  plat::socket_t s = bound_udp();
  int err = -1;
  EXPECT_TRUE(plat::udp_allow_broadcast(s, err));
  EXPECT_EQ(err, 0);
}

// POSIX keeps the first bytes of a long datagram, Windows drops it; either
// way the next datagram is read whole.
TEST_F(Sockets, DatagramLongerThanTheBuffer) {
  plat::socket_t a = bound_udp(), b = bound_udp();
  std::uint16_t to = plat::to_net16(plat::local_port(b));
  std::string big(1500, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(plat::udp_send_to(a, loopback, to, big.data(), big.size()));
  ASSERT_TRUE(plat::udp_send_to(a, loopback, to, "next", 4));

  char buf[1024];
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  int n = plat::udp_receive(b, buf, sizeof buf, addr, port, 2000);
  if (plat::is_windows_build()) {
    EXPECT_EQ(n, plat::recv_error);
  } else {
    ASSERT_EQ(n, 1024);
    EXPECT_EQ(std::string(buf, 1024), big.substr(0, 1024));
  }
  ASSERT_EQ(plat::udp_receive(b, buf, sizeof buf, addr, port, 2000), 4);
  EXPECT_EQ(std::string(buf, 4), "next");
}

// A batch takes everything waiting in one call, each datagram whole and with
// its own source, cuts or drops a long one as udp_receive does, and waits
// only for the first.
TEST_F(Sockets, BatchReceiveTakesWhatIsWaiting) {
  plat::socket_t a = bound_udp(), c = bound_udp(), b = bound_udp();
  std::uint16_t to = plat::to_net16(plat::local_port(b));
  const std::string big(1500, 'z');
  const std::string sent[] = {"one", "", big, "four", "five"};
  for (int i = 0; i < 5; ++i) {
    plat::socket_t from = i == 3 ? c : a;
    ASSERT_TRUE(plat::udp_send_to(from, loopback, to, sent[i].data(), sent[i].size()));
  }
  // The last of them must be queued before the batch is taken.
  plat::sleep_ms(50);

  static char store[8][1024];
  plat::datagram_slot slots[8];
  for (int i = 0; i < 8; ++i) slots[i] = {store[i], sizeof store[i], 0, 0, 0};
  int n = plat::udp_receive_batch(b, slots, 8, 2000);
  std::vector<std::string> got;
  for (int i = 0; i < n; ++i) {
    got.emplace_back(slots[i].buf, slots[i].size);
    EXPECT_EQ(slots[i].addr, loopback);
    EXPECT_EQ(plat::from_net16(slots[i].port), plat::local_port(got.back() == "four" ? c : a))
        << got.back();
  }
  std::vector<std::string> expected = {"one", "", big.substr(0, 1024), "four", "five"};
  if (plat::is_windows_build()) expected.erase(expected.begin() + 2);
  EXPECT_EQ(got, expected);

  EXPECT_EQ(plat::udp_receive_batch(b, slots, 8, 50), plat::recv_timeout);
  ASSERT_TRUE(plat::udp_send_to(a, loopback, to, "late", 4));
  EXPECT_EQ(plat::udp_receive_batch(b, slots, 8, 2000), 1);
  EXPECT_EQ(std::string(slots[0].buf, slots[0].size), "late");
}

// The system may cap the buffer, but never below what it gave by default.
TEST_F(Sockets, ReceiveBufferCanBeEnlarged) {
  plat::socket_t a = bound_udp();
  int before = plat::udp_set_receive_buffer(a, 1);
  int after = plat::udp_set_receive_buffer(a, 4 << 20);
  EXPECT_GT(after, 0);
  EXPECT_GE(after, before);
  EXPECT_GT(after, 65536);
}

TEST_F(Sockets, InterfaceListHoldsTheLoopback) {
  std::vector<plat::interface_address> list;
  int err = -1;
  ASSERT_TRUE(plat::list_interfaces(list, err));
  EXPECT_EQ(err, 0);
  bool seen = false;
  for (const auto& i : list) {
    EXPECT_NE(i.address, 0u);
    if (i.address == loopback) {
      seen = true;
      EXPECT_TRUE(i.loopback);
      EXPECT_EQ(i.netmask, plat::parse_dotted("255.0.0.0"));
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(Sockets, TcpCarriesBytesBothWaysAndSeesThePeerClose) {
  plat::socket_t client, server;
  ASSERT_NO_FATAL_FAILURE(connect_pair(client, server));
  int err = -1;
  const char hello[] = {5, 2, 0, 2};
  ASSERT_TRUE(plat::tcp_send(client, hello, sizeof hello, err));
  EXPECT_EQ(err, 0);
  char buf[1024];
  ASSERT_EQ(plat::tcp_receive(server, buf, sizeof buf, 2000, err), 4);
  EXPECT_EQ(std::memcmp(buf, hello, 4), 0);

  ASSERT_TRUE(plat::tcp_send(server, "\x05\x00", 2, err));
  ASSERT_EQ(plat::tcp_receive(client, buf, sizeof buf, 2000, err), 2);
  EXPECT_EQ(buf[1], 0);

  std::uint64_t start = plat::monotonic_ms();
  EXPECT_EQ(plat::tcp_receive(client, buf, sizeof buf, 150, err), plat::recv_timeout);
  EXPECT_GE(plat::monotonic_ms() - start, 140u);

  close_now(server);
  EXPECT_EQ(plat::tcp_receive(client, buf, sizeof buf, 2000, err), 0);
}

// The socket is blocking again after the timed connect: a send larger than
// any socket buffer goes out whole.
TEST_F(Sockets, TcpSendDeliversEveryByte) {
  plat::socket_t client, server;
  ASSERT_NO_FATAL_FAILURE(connect_pair(client, server));
  std::string data(4 << 20, 0);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    int err = 0, n;
    while (got.size() < data.size() &&
           (n = plat::tcp_receive(server, buf, sizeof buf, 10000, err)) > 0)
      got.append(buf, static_cast<std::size_t>(n));
  });
  int err = -1;
  EXPECT_TRUE(plat::tcp_send(client, data.data(), data.size(), err)) << err;
  reader.join();
  EXPECT_TRUE(got == data) << got.size();
}

// A server that went away gives an error, and the process lives on (no SIGPIPE).
TEST_F(Sockets, TcpSendToAClosedPeerFails) {
  plat::socket_t client, server;
  ASSERT_NO_FATAL_FAILURE(connect_pair(client, server));
  close_now(server);
  int err = 0;
  bool sent = true;
  for (int i = 0; i < 100 && sent; ++i) {
    sent = plat::tcp_send(client, "xxxxxxxx", 8, err);
    if (sent) plat::sleep_ms(10);
  }
  EXPECT_FALSE(sent);
  EXPECT_NE(err, 0);
}

// Refused within the limit: failed, not timed out.
TEST_F(Sockets, TcpConnectToAPortNobodyListensOnFails) {
  std::uint16_t port = 0;
  ASSERT_NE(keep(tcp_loopback(false, port)), plat::no_socket);
  int err = 0;
  plat::socket_t s = keep(plat::tcp_create(err));
  ASSERT_NE(s, plat::no_socket);
  EXPECT_EQ(plat::tcp_connect(s, loopback, port, 10000, err), plat::connect_result::failed);
  EXPECT_NE(err, 0);
}

}  // namespace
