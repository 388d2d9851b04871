/*
 * Turns host names and dotted IPv4 text into 32-bit addresses in network byte order, and such
 * addresses back into text.
 */
#include "platform/platform.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace plat {

std::uint32_t parse_dotted(const std::string& text) {
  in_addr a;
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return no_address;
  return a.s_addr;
}

std::uint32_t resolve_host(const std::string& name) {
  if (name.empty()) return no_address;
  std::uint32_t a = parse_dotted(name);
  if (a != no_address) return a;
  addrinfo hints{};
  // With AF_INET alone asked for, the cast of ai_addr to sockaddr_in below holds; only the first
  // result is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return no_address;
  a = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return a;
}

std::string dotted(std::uint32_t address) {
  in_addr a;
  a.s_addr = address;
  char buf[INET_ADDRSTRLEN];
  return ::inet_ntop(AF_INET, &a, buf, sizeof buf) ? std::string(buf) : std::string();
}

}  // namespace plat
