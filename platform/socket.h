// Sockets and the interface list: UDP for the chat, TCP for the SOCKS5
// control connection. Addresses and ports are in network byte order unless a
// name says "host".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plat {

// A port between host order and network order (big-endian bytes).
inline std::uint16_t to_net16(std::uint16_t host) {
  const unsigned char b[2] = {static_cast<unsigned char>(host >> 8),
                              static_cast<unsigned char>(host)};
  std::uint16_t v;
  std::memcpy(&v, b, 2);
  return v;
}
inline std::uint16_t from_net16(std::uint16_t net) {
  unsigned char b[2];
  std::memcpy(b, &net, 2);
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

using socket_t = std::intptr_t;
constexpr socket_t no_socket = -1;

// Prepares the socket library (Windows: version 2.0). 0, or the error code.
int socket_startup();

// The socket library's last error code (errno / WSAGetLastError).
int socket_error();

socket_t udp_create(int& err);
// Binds to all local addresses at PORT_HOST (0: any free port).
bool udp_bind(socket_t s, std::uint16_t port_host, int& err);
bool udp_allow_broadcast(socket_t s, int& err);
// Port the socket is bound to, host order (0 when unknown).
std::uint16_t local_port(socket_t s);

// One whole datagram; false on failure (ERR from socket_error()).
bool udp_send_to(socket_t s, std::uint32_t addr, std::uint16_t port, const void* data,
                 std::size_t size);

enum class send_result { sent, timed_out, failed };
// One whole datagram, waiting at most TIMEOUT_MS for room in the socket's
// send buffer (0: not at all). A datagram to a host whose link address is
// still being resolved holds its room until the system gives up on it, so
// a round to many absent hosts fills the buffer for seconds.
send_result udp_send_wait(socket_t s, std::uint32_t addr, std::uint16_t port, const void* data,
                          std::size_t size, int timeout_ms);

enum : int { recv_timeout = -1, recv_error = -2 };
// Waits up to TIMEOUT_MS (negative: forever) for one datagram and copies at
// most CAP bytes of it. Returns the byte count, recv_timeout or recv_error.
// A datagram longer than CAP: POSIX keeps its first CAP bytes, Windows
// discards it (recv_error), as each system's receive call does.
int udp_receive(socket_t s, void* buf, std::size_t cap, std::uint32_t& addr, std::uint16_t& port,
                int timeout_ms);

// Asks for a receive buffer of BYTES (the system may give less: Linux caps it
// at net.core.rmem_max unless the process may override that). Returns the
// size the system reports afterwards, 0 when it cannot tell.
int udp_set_receive_buffer(socket_t s, int bytes);

// One slot of a batch receive: BUF and CAP are given; SIZE, ADDR and PORT
// are filled in for each datagram taken.
struct datagram_slot {
  char* buf;
  std::size_t cap;
  std::size_t size;
  std::uint32_t addr;
  std::uint16_t port;
};
// Waits up to TIMEOUT_MS (negative: forever) for a datagram, then takes it
// and whatever else is already waiting, up to COUNT, without waiting again:
// under a burst one wake-up empties the queue before it overflows. Returns
// the number of slots filled, recv_timeout or recv_error. Datagrams longer
// than CAP are cut (POSIX) or dropped (Windows) as in udp_receive, so the
// count may be 0.
int udp_receive_batch(socket_t s, datagram_slot* slots, std::size_t count, int timeout_ms);

void socket_close(socket_t s);

socket_t tcp_create(int& err);
enum class connect_result { ok, failed, timed_out };
// Connects within TIMEOUT_MS (negative: no limit); ERR holds the error code
// when it failed. The socket is blocking again afterwards.
connect_result tcp_connect(socket_t s, std::uint32_t addr, std::uint16_t port_host, int timeout_ms,
                           int& err);
// Sends all bytes; false with ERR on failure.
bool tcp_send(socket_t s, const void* data, std::size_t size, int& err);
// Waits up to TIMEOUT_MS (negative: forever) for data and reads what is
// there (at most CAP bytes).
// Returns the byte count, 0 when the peer closed, recv_timeout or recv_error.
int tcp_receive(socket_t s, void* buf, std::size_t cap, int timeout_ms, int& err);

// Listens for TCP connections at PORT_HOST on every address (the port may be
// taken again at once after a restart; Windows: no other socket may share it).
socket_t tcp_listen(std::uint16_t port_host, int backlog, int& err);
// Waits up to TIMEOUT_MS (negative: forever) for a connection: a blocking
// socket and the peer's ADDR and PORT (network order). no_socket on a
// timeout (ERR 0) or a failure.
socket_t tcp_accept(socket_t listener, int timeout_ms, std::uint32_t& addr, std::uint16_t& port,
                    int& err);
// Ends both directions, from any thread. POSIX wakes every call blocked on
// S and fails the later ones at once; under Wine a wait on S runs to its
// time limit, so callers that must stop wait in slices.
void socket_shutdown(socket_t s);
// Bulk transfer: buffers of BYTES each way, no Nagle delay, and a send that
// makes no progress for SEND_TIMEOUT_MS fails (0: never).
void tcp_tune(socket_t s, int bytes, int send_timeout_ms);

struct interface_address {
  std::uint32_t address;
  std::uint32_t netmask;
  bool loopback;
};
// Every IPv4 interface that is up, loopback included.
bool list_interfaces(std::vector<interface_address>& out, int& err);

}  // namespace plat
