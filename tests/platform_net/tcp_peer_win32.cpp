/*
 * Opens, binds and accepts loopback TCP sockets through Winsock, which must already be started
 * when either function is called.
 */
#include "tcp_peer.h"

#include <winsock2.h>

plat::socket_t tcp_loopback(bool listening, std::uint16_t& port_host) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof sa;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      (listening && listen(s, 4) != 0) ||
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (s != INVALID_SOCKET) closesocket(s);
    return plat::no_socket;
  }
  port_host = ntohs(sa.sin_port);
  return static_cast<plat::socket_t>(s);
}

// Blocks until a connection is waiting; the system completes handshakes into the listen backlog,
// so one thread can connect first and accept afterwards.
plat::socket_t tcp_accept(plat::socket_t listener) {
  SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return s == INVALID_SOCKET ? plat::no_socket : static_cast<plat::socket_t>(s);
}
