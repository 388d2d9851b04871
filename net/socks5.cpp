#include "net/socks5.h"

#include <cstring>
#include <string>

#include "core/texts.h"
#include "platform/platform.h"

namespace net {

namespace {

// RFC 1928 / RFC 1929 message bytes.
const unsigned char method_selection[] = {5, 2, 0, 2};
const unsigned char udp_associate[] = {5, 3, 0, 1, 0, 0, 0, 0, 0, 0};
constexpr unsigned char socks_version = 5;
constexpr unsigned char no_acceptable_method = 255;
constexpr unsigned char user_password_method = 2;
constexpr std::size_t max_credential = 255;
constexpr unsigned char atyp_ipv4 = 1, atyp_domain = 3, atyp_ipv6 = 4;
// VER REP RSV ATYP, a domain's length byte and 255 bytes of name, BND.PORT.
constexpr std::size_t longest_reply = 4 + 1 + 255 + 2;

// The text for a failing REP: the eight texts after the request's own follow
// the reply codes 1..8; any other code gets the request's.
int reply_code_text(unsigned char rep) {
  return rep >= 1 && rep <= 8 ? core::TEXT_SOCKS_REQUEST + rep : core::TEXT_SOCKS_REQUEST;
}

reply_verdict verdict(std::size_t need, int text) {
  reply_verdict v;
  v.need = need;
  v.text = text;
  return v;
}

// The associate reply's length follows from its ATYP; 0 for a type we cannot
// measure.
std::size_t associate_length(const unsigned char* d, std::size_t size) {
  switch (d[3]) {
    case atyp_ipv4: return 4 + 4 + 2;
    case atyp_ipv6: return 4 + 16 + 2;
    case atyp_domain: return size < 5 ? 5 : 4 + 1 + d[4] + 2;
    default: return 0;
  }
}

// Sends MSG; reports text 38 on failure.
bool send_all(core::reporter& r, plat::socket_t s, const void* msg, std::size_t size) {
  int err = 0;
  if (plat::tcp_send(s, msg, size, err)) return true;
  core::report_text_code(r, core::TEXT_SEND, err);
  return false;
}

// Reads until NEED bytes are in BUF (HAVE of them already are): TCP may deliver
// a reply in pieces, and the deadline covers the whole reply. Reports text 56
// when the reply is late, the request's text when the server closes or resets before it is whole.
bool receive(core::reporter& r, plat::socket_t s, unsigned char* buf, std::size_t have,
             std::size_t need, std::uint64_t deadline) {
  while (have < need) {
    std::uint64_t now = plat::monotonic_ms();
    int err = 0;
    int n = now >= deadline ? plat::recv_timeout
                            : plat::tcp_receive(s, buf + have, need - have,
                                                static_cast<int>(deadline - now), err);
    if (n == plat::recv_timeout) {
      core::report_text(r, core::TEXT_SOCKS_TIMEOUT);
      return false;
    }
    if (n <= 0) {
      core::report_text(r, core::TEXT_SOCKS_REQUEST);
      return false;
    }
    have += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly one reply, as long as its own bytes say, then makes sure the
// server sent nothing beyond it. False after one report.
bool read_reply(core::reporter& r, plat::socket_t s, socks_reply kind, reply_verdict& v,
                int limit_ms) {
  const std::uint64_t deadline = plat::monotonic_ms() + static_cast<std::uint64_t>(limit_ms);
  unsigned char buf[longest_reply];
  std::size_t have = 0;
  for (v = parse_reply(kind, buf, have); !v.complete(have); v = parse_reply(kind, buf, have)) {
    if (!receive(r, s, buf, have, v.need, deadline)) return false;
    have = v.need;
  }
  if (v.text == 0) {
    // The server speaks only when asked; a byte already waiting would be
    // read as the start of the next reply.
    unsigned char extra;
    int err = 0;
    int n = plat::tcp_receive(s, &extra, 1, 0, err);
    if (n > 0) v.text = core::TEXT_SOCKS_MALFORMED;
    else if (n != plat::recv_timeout) v.text = core::TEXT_SOCKS_CLOSED;
  }
  if (v.text == 0) return true;
  core::report_text(r, v.text);
  return false;
}

}  // namespace

reply_verdict parse_reply(socks_reply kind, const unsigned char* d, std::size_t size) {
  if (size < 2) return verdict(2, 0);
  reply_verdict v;
  switch (kind) {
    case socks_reply::method:
      if (d[0] != socks_version) return verdict(2, core::TEXT_SOCKS_MALFORMED);
      if (d[1] == no_acceptable_method) return verdict(2, core::TEXT_SOCKS_NO_METHOD);
      v = verdict(2, 0);
      v.method = d[1];
      break;
    case socks_reply::authentication:
      // RFC 1929 says version 1, but servers that answer 5 are about; only
      // the status counts.
      if (d[1] != 0) return verdict(2, core::TEXT_SOCKS_AUTH);
      v = verdict(2, 0);
      break;
    case socks_reply::associate: {
      if (d[0] != socks_version) return verdict(2, core::TEXT_SOCKS_MALFORMED);
      if (d[1] != 0) return verdict(2, reply_code_text(d[1]));
      if (size < 4) return verdict(4, 0);
      std::size_t need = associate_length(d, size);
      if (need == 0) return verdict(4, core::TEXT_SOCKS_MALFORMED);
      if (size < need) return verdict(need, 0);
      if (d[3] != atyp_ipv4) return verdict(need, core::TEXT_SOCKS_NOT_IPV4);
      v = verdict(need, 0);
      std::memcpy(&v.relay_address, d + 4, 4);
      std::memcpy(&v.relay_port, d + 8, 2);
      // Every datagram sent to port 0 would fail.
      if (v.relay_port == 0) v.text = core::TEXT_SOCKS_PORT_ZERO;
      break;
    }
  }
  if (v.text == 0 && size > v.need) v.text = core::TEXT_SOCKS_MALFORMED;
  return v;
}

bool control_connection_open(plat::socket_t control) {
  if (control == plat::no_socket) return false;
  char buf[256];
  // Bounded: a server that keeps talking must not hold the caller here.
  for (int reads = 0; reads < 16; ++reads) {
    int err = 0;
    int n = plat::tcp_receive(control, buf, sizeof buf, 0, err);
    if (n == plat::recv_timeout) return true;
    if (n <= 0) return false;
  }
  return true;
}

bool negotiate_relay(core::global_var& g, core::reporter& r, plat::socket_t& control,
                     const socks_limits& limits) {
  std::uint32_t addr = plat::parse_dotted(g.proxyServer);
  if (addr == plat::no_address) {
    core::error_box(r, plat::native_to_display(g.proxyServer));
    addr = plat::resolve_host(g.proxyServer);
    if (addr == plat::no_address) {
      // The resolver gives no error code through the platform interface.
      core::report_text_code(r, core::TEXT_SOCKS_NOT_FOUND, 0);
      return false;
    }
  }
  g.proxyAddress = addr;

  int err = 0;
  control = plat::tcp_create(err);
  if (control == plat::no_socket) {
    core::report_text_code(r, core::TEXT_SOCKET, err);
    return false;
  }
  switch (plat::tcp_connect(control, addr, g.proxyPort, limits.connect_ms, err)) {
    case plat::connect_result::ok: break;
    case plat::connect_result::timed_out:
      core::report_text(r, core::TEXT_SOCKS_TIMEOUT);
      return false;
    case plat::connect_result::failed:
      core::report_text_code(r, core::TEXT_PROXY_CONNECT, err);
      return false;
  }

  reply_verdict v;
  if (!send_all(r, control, method_selection, sizeof method_selection) ||
      !read_reply(r, control, socks_reply::method, v, limits.reply_ms))
    return false;
  if (v.method == user_password_method) {
    // The request holds each length in one byte; a cut name would be a wrong one.
    if (g.proxyUsername.size() > max_credential || g.proxyPassword.size() > max_credential) {
      core::report_text(r, core::TEXT_SOCKS_CREDENTIALS);
      return false;
    }
    std::string auth(1, '\1');
    auth += static_cast<char>(g.proxyUsername.size());
    auth += g.proxyUsername;
    auth += static_cast<char>(g.proxyPassword.size());
    auth += g.proxyPassword;
    if (!send_all(r, control, auth.data(), auth.size()) ||
        !read_reply(r, control, socks_reply::authentication, v, limits.reply_ms))
      return false;
  }

  if (!send_all(r, control, udp_associate, sizeof udp_associate) ||
      !read_reply(r, control, socks_reply::associate, v, limits.reply_ms))
    return false;
  g.relayAddress = v.relay_address;
  g.relayPort = v.relay_port;
  // 0.0.0.0 stands for the server's own address; datagrams sent there go nowhere.
  if (g.relayAddress == 0) g.relayAddress = addr;
  return true;
}

}  // namespace net
