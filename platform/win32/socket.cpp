/*
 * Wraps Winsock for IPv4 datagrams and streams. Receives, accepts, connects and udp_send_wait go
 * through wait_for, a select on one socket, which gives them a timeout in milliseconds; a negative
 * one waits without limit. Addresses are in network byte order, and so are the ports of peers and
 * of UDP sends, while parameters called port_host are in host order. Winsock must have been
 * started, as socket_startup does, before the other calls work.
 */
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace plat {

namespace {

SOCKET sock(socket_t s) { return static_cast<SOCKET>(s); }

// Both values are stored as given, so a port in host order has to pass through htons first.
sockaddr_in ipv4(std::uint32_t addr, std::uint16_t port_net) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = addr;
  sa.sin_port = port_net;
  return sa;
}

socket_t make_socket(int type, int protocol, int& err) {
  SOCKET s = socket(AF_INET, type, protocol);
  err = s == INVALID_SOCKET ? WSAGetLastError() : 0;
  return s == INVALID_SOCKET ? no_socket : static_cast<socket_t>(s);
}

// 1 ready, 0 timed out, -1 failed. Connect failures show in the except set.
int wait_for(socket_t s, bool write, int timeout_ms) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(sock(s), &ready);
  // Without this set a refused connect would look like a timeout.
  FD_SET(sock(s), &failed);
  // 1500 ms becomes 1 s and 500000 us. For a negative timeout this value is not used: select gets
  // a null pointer and waits on.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  int rc = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed,
                  timeout_ms < 0 ? nullptr : &tv);
  // 1 also covers a socket found only in the except set, so the caller learns from its next call
  // whether the operation worked.
  return rc == SOCKET_ERROR ? -1 : rc > 0 ? 1 : 0;
}

bool set_blocking(socket_t s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  // FIONBIO is an unsigned command code; ioctlsocket takes it as a long.
  return ioctlsocket(sock(s), static_cast<long>(FIONBIO), &non_blocking) == 0;
}

}  // namespace

// Returns the error code itself, 0 on success: after a failed WSAStartup, WSAGetLastError cannot
// be relied on.
int socket_startup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 0), &data);
}

int socket_error() { return WSAGetLastError(); }

socket_t udp_create(int& err) { return make_socket(SOCK_DGRAM, IPPROTO_UDP, err); }

// Exclusive: a second instance must fail to bind the same port, whatever
// options its socket carries.
bool udp_bind(socket_t s, std::uint16_t port_host, int& err) {
  BOOL on = TRUE;
  sockaddr_in sa = ipv4(htonl(INADDR_ANY), htons(port_host));
  // The option has to be set before bind to have effect; if it is refused, bind is not tried.
  bool ok = setsockopt(sock(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                       sizeof on) == 0 &&
            bind(sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  err = ok ? 0 : WSAGetLastError();
  return ok;
}

bool udp_allow_broadcast(socket_t s, int& err) {
  BOOL on = TRUE;
  bool ok = setsockopt(sock(s), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                       sizeof on) == 0;
  err = ok ? 0 : WSAGetLastError();
  return ok;
}

// The port in host order, or 0 on failure. After a bind to port 0 this tells which one the system
// chose.
std::uint16_t local_port(socket_t s) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(sock(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

// ADDR and PORT are in network order, as udp_receive gives them, so a reply needs no conversion.
bool udp_send_to(socket_t s, std::uint32_t addr, std::uint16_t port, const void* data,
                 std::size_t size) {
  sockaddr_in sa = ipv4(addr, port);
  int n = sendto(sock(s), static_cast<const char*>(data), static_cast<int>(size), 0,
                 reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return n != SOCKET_ERROR && static_cast<std::size_t>(n) == size;
}

send_result udp_send_wait(socket_t s, std::uint32_t addr, std::uint16_t port, const void* data,
                          std::size_t size, int timeout_ms) {
  int ready = wait_for(s, true, timeout_ms);
  if (ready < 0) return send_result::failed;
  if (ready == 0) return send_result::timed_out;
  return udp_send_to(s, addr, port, data, size) ? send_result::sent : send_result::failed;
}

// Returns the datagram's size, which is 0 for an empty one. ADDR and PORT are set only when a
// datagram was received.
int udp_receive(socket_t s, void* buf, std::size_t cap, std::uint32_t& addr, std::uint16_t& port,
                int timeout_ms) {
  int ready = wait_for(s, false, timeout_ms);
  if (ready <= 0) return ready == 0 ? recv_timeout : recv_error;
  sockaddr_in sa{};
  int len = sizeof sa;
  // A longer datagram fails with WSAEMSGSIZE and is gone.
  int n = recvfrom(sock(s), static_cast<char*>(buf), static_cast<int>(cap), 0,
                   reinterpret_cast<sockaddr*>(&sa), &len);
  if (n == SOCKET_ERROR) return recv_error;
  addr = sa.sin_addr.s_addr;
  port = sa.sin_port;
  return n;
}

// The system may grant another size than the one asked for, so the size is read back and returned;
// 0 means it could not be read.
int udp_set_receive_buffer(socket_t s, int bytes) {
  setsockopt(sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  int size = 0;
  int len = sizeof size;
  if (getsockopt(sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &len) != 0)
    return 0;
  return size;
}

// Fills SLOTS from the front without gaps and returns how many were filled. That can be 0 when the
// receives that were tried failed.
int udp_receive_batch(socket_t s, datagram_slot* slots, std::size_t count, int timeout_ms) {
  if (count == 0) return 0;
  int ready = wait_for(s, false, timeout_ms);
  if (ready <= 0) return ready == 0 ? recv_timeout : recv_error;
  std::size_t filled = 0;
  // Each further datagram only if one is already waiting. A failed receive
  // (a datagram too long, or the reset a port-unreachable answer leaves on a
  // UDP socket) costs that datagram alone.
  for (std::size_t tries = 0; tries < count && filled < count; ++tries) {
    // Asked of the socket itself first: under Wine a select is a round trip
    // to its server, dearer than the receive. No bytes waiting may still be
    // an empty datagram.
    u_long waiting = 0;
    if (tries > 0 && (ioctlsocket(sock(s), FIONREAD, &waiting) != 0 || waiting == 0) &&
        wait_for(s, false, 0) <= 0)
      break;
    // Indexed by FILLED, not TRIES: a failed receive leaves its slot to the next datagram. With 4
    // slots and one failure at most 3 are filled, since TRIES also stops at COUNT.
    datagram_slot& d = slots[filled];
    sockaddr_in sa{};
    int len = sizeof sa;
    int n = recvfrom(sock(s), d.buf, static_cast<int>(d.cap), 0, reinterpret_cast<sockaddr*>(&sa),
                     &len);
    if (n == SOCKET_ERROR) {
      int err = WSAGetLastError();
      // Other errors are reported only on the first try. Later ones are passed over, so that
      // datagrams already in the slots still reach the caller.
      if (tries == 0 && err != WSAEMSGSIZE && err != WSAECONNRESET) return recv_error;
      continue;
    }
    d.size = static_cast<std::size_t>(n);
    d.addr = sa.sin_addr.s_addr;
    d.port = sa.sin_port;
    ++filled;
  }
  return static_cast<int>(filled);
}

void socket_close(socket_t s) { closesocket(sock(s)); }

socket_t tcp_create(int& err) { return make_socket(SOCK_STREAM, IPPROTO_TCP, err); }

// Connects in non-blocking mode, since a blocking connect would not keep to TIMEOUT_MS, then sets
// the socket back to blocking. The socket stays open on failure, and closing it is up to the
// caller.
connect_result tcp_connect(socket_t s, std::uint32_t addr, std::uint16_t port_host, int timeout_ms,
                           int& err) {
  if (!set_blocking(s, false)) {
    err = WSAGetLastError();
    return connect_result::failed;
  }
  sockaddr_in sa = ipv4(addr, htons(port_host));
  connect_result result = connect_result::ok;
  err = 0;
  if (connect(sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    err = WSAGetLastError();
    // WSAEWOULDBLOCK means the connect is under way; any other code is final.
    if (err != WSAEWOULDBLOCK) {
      result = connect_result::failed;
    } else {
      int ready = wait_for(s, true, timeout_ms);
      int len = sizeof err;
      // Clears WSAEWOULDBLOCK, so that an ERR still 0 after a failed getsockopt shows that the
      // code must come from WSAGetLastError.
      err = 0;
      if (ready < 0) {
        err = WSAGetLastError();
        result = connect_result::failed;
      } else if (ready == 0) {
        err = WSAETIMEDOUT;
        // A finished wait means success or failure alike; SO_ERROR tells which and holds the
        // reason.
        result = connect_result::timed_out;
      } else if (getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) !=
                     0 ||
                 err != 0) {
        if (err == 0) err = WSAGetLastError();
        result = connect_result::failed;
      }
    }
  }
  // ERR already holds the connect's own code, so this call cannot disturb it.
  set_blocking(s, true);
  return result;
}

// Sends all of DATA or fails. One send may take only a part: if 4000 of 10000 bytes go, the loop
// goes on with the other 6000. After a failure some bytes may already be on their way, and their
// number is not reported.
bool tcp_send(socket_t s, const void* data, std::size_t size, int& err) {
  const char* p = static_cast<const char*>(data);
  err = 0;
  while (size > 0) {
    int n = send(sock(s), p, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) {
      err = WSAGetLastError();
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Returns the bytes read, which may be fewer than CAP; 0 means the peer has closed its side. A
// timeout leaves ERR at 0.
int tcp_receive(socket_t s, void* buf, std::size_t cap, int timeout_ms, int& err) {
  err = 0;
  int ready = wait_for(s, false, timeout_ms);
  if (ready == 0) return recv_timeout;
  int n =
      ready < 0 ? SOCKET_ERROR : recv(sock(s), static_cast<char*>(buf), static_cast<int>(cap), 0);
  if (n == SOCKET_ERROR) {
    err = WSAGetLastError();
    return recv_error;
  }
  return n;
}

// Exclusive, as the chat's UDP port is: no other program may take over
// connections meant for this one.
socket_t tcp_listen(std::uint16_t port_host, int backlog, int& err) {
  socket_t s = make_socket(SOCK_STREAM, IPPROTO_TCP, err);
  if (s == no_socket) return no_socket;
  BOOL on = TRUE;
  sockaddr_in sa = ipv4(htonl(INADDR_ANY), htons(port_host));
  if (setsockopt(sock(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0 ||
      bind(sock(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(sock(s), backlog) != 0) {
    // Read before closesocket, which may replace the last error.
    err = WSAGetLastError();
    closesocket(sock(s));
    return no_socket;
  }
  err = 0;
  return s;
}

// no_socket with ERR 0 means that nobody connected in time; with another ERR the wait or the
// accept failed.
socket_t tcp_accept(socket_t listener, int timeout_ms, std::uint32_t& addr, std::uint16_t& port,
                    int& err) {
  int ready = wait_for(listener, false, timeout_ms);
  if (ready <= 0) {
    err = ready < 0 ? WSAGetLastError() : 0;
    return no_socket;
  }
  sockaddr_in sa{};
  int len = sizeof sa;
  SOCKET c = accept(sock(listener), reinterpret_cast<sockaddr*>(&sa), &len);
  if (c == INVALID_SOCKET) {
    err = WSAGetLastError();
    return no_socket;
  }
  addr = sa.sin_addr.s_addr;
  port = sa.sin_port;
  err = 0;
  return static_cast<socket_t>(c);
}

// Ends both directions but keeps the handle, so socket_close is still needed.
void socket_shutdown(socket_t s) { shutdown(sock(s), SD_BOTH); }

// Results are ignored: a refused option leaves the system's setting and the connection still
// works. A negative SEND_TIMEOUT_MS becomes 0, which for SO_SNDTIMEO means no limit. TCP_NODELAY
// lets small writes go out without waiting for earlier ones to be acknowledged.
void tcp_tune(socket_t s, int bytes, int send_timeout_ms) {
  BOOL on = TRUE;
  DWORD timeout = static_cast<DWORD>(send_timeout_ms < 0 ? 0 : send_timeout_ms);
  setsockopt(sock(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  setsockopt(sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  setsockopt(sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  setsockopt(sock(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
}

// Appends to OUT without clearing it first. The socket serves only to carry the query and is
// closed before the results are read.
bool list_interfaces(std::vector<interface_address>& out, int& err) {
  socket_t s = make_socket(SOCK_DGRAM, IPPROTO_UDP, err);
  if (s == no_socket) return false;
  INTERFACE_INFO info[64];  // far more addresses than a desktop has
  DWORD bytes = 0;
  bool ok = WSAIoctl(sock(s), SIO_GET_INTERFACE_LIST, nullptr, 0, info, sizeof info, &bytes,
                     nullptr, nullptr) == 0;
  err = ok ? 0 : WSAGetLastError();
  socket_close(s);
  if (!ok) return false;
  // BYTES is what the call wrote, so the division gives the number of entries filled in.
  for (DWORD i = 0; i < bytes / sizeof info[0]; ++i) {
    if (!(info[i].iiFlags & IFF_UP)) continue;
    out.push_back({info[i].iiAddress.AddressIn.sin_addr.s_addr,
                   info[i].iiNetmask.AddressIn.sin_addr.s_addr,
                   (info[i].iiFlags & IFF_LOOPBACK) != 0});
  }
  return true;
}

}  // namespace plat
