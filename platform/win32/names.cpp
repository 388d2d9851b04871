/*
 * Turns IPv4 text or a host name into an address and back. An address is held with its bytes in
 * network order, the first decimal part lowest in memory, ready for sin_addr.s_addr. resolve_host
 * tries parse_dotted first and asks the system only when that gives no_address.
 */
#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <cstring>

namespace plat {

namespace {

// Name lookup needs Winsock started; the socket code may not have done it yet.
bool winsock_ready() {
  // Started once, on the first call; the result is kept, so a failed start is not tried again.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 0), &data) == 0;
  }();
  return ready;
}

}  // namespace

// Strict: four decimal parts of 0..255, no leading zeros, nothing else.
std::uint32_t parse_dotted(const std::string& text) {
  unsigned char bytes[4];
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (i >= text.size() || text[i++] != '.')) return no_address;
    std::size_t start = i;
    unsigned value = 0;
    // Three digits at most, so VALUE cannot overflow. In "1234" the 4 is left over and fails the
    // next check.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    std::size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && text[start] == '0')) return no_address;
    bytes[part] = static_cast<unsigned char>(value);
  }
  if (i != text.size()) return no_address;
  std::uint32_t a;
  std::memcpy(&a, bytes, 4);
  return a;
}

std::uint32_t resolve_host(const std::string& name) {
  if (name.empty()) return no_address;
  std::uint32_t a = parse_dotted(name);
  if (a != no_address || !winsock_ready()) return a;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return no_address;
  // The first result is taken, any others are ignored.
  a = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  return a;
}

std::string dotted(std::uint32_t address) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

}  // namespace plat
