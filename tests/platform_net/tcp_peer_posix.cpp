/*
 * Makes the server side of a loopback TCP connection with POSIX socket calls; the caller owns and
 * closes each socket it gets.
 */
#include "tcp_peer.h"

#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

plat::socket_t tcp_loopback(bool listening, std::uint16_t& port_host) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  // The zeroed sin_port lets bind pick a free port, which getsockname then writes back into sa.
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      (listening && ::listen(s, 4) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (s >= 0) ::close(s);
    return plat::no_socket;
  }
  port_host = ntohs(sa.sin_port);
  return s;
}

plat::socket_t tcp_accept(plat::socket_t listener) {
  int s = ::accept(static_cast<int>(listener), nullptr, nullptr);
  return s < 0 ? plat::no_socket : s;
}
