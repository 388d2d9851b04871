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
constexpr unsigned char no_acceptable_method = 255;
constexpr unsigned char user_password_method = 2;
constexpr std::size_t max_credential = 255;

// The text for a failing REP: 45..52 for codes 1..8, 44 for any other.
int reply_code_text(unsigned char rep) { return rep >= 1 && rep <= 8 ? 44 + rep : 44; }

// Sends MSG; reports text 38 on failure.
bool send_all(plat::socket_t s, const void* msg, std::size_t size) {
  int err = 0;
  if (plat::tcp_send(s, msg, size, err)) return true;
  core::report_text_code(38, err);
  return false;
}

// Reads until NEED bytes are in BUF (HAVE of them already are): TCP may deliver
// a reply in pieces, and the limit covers the whole reply. Reports text 56 when
// the reply is late, 44 when the server closes or resets before it is whole.
bool receive(plat::socket_t s, unsigned char* buf, std::size_t have, std::size_t need,
             int limit_ms) {
  const std::uint64_t deadline = plat::monotonic_ms() + static_cast<std::uint64_t>(limit_ms);
  while (have < need) {
    std::uint64_t now = plat::monotonic_ms();
    int err = 0;
    int n = now >= deadline ? plat::recv_timeout
                            : plat::tcp_receive(s, buf + have, need - have,
                                                static_cast<int>(deadline - now), err);
    if (n == plat::recv_timeout) {
      core::report_text(56);
      return false;
    }
    if (n <= 0) {
      core::report_text(44);
      return false;
    }
    have += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool negotiate_relay(core::global_var& g, plat::socket_t& control, const socks_limits& limits) {
  std::uint32_t addr = plat::parse_dotted(g.proxyServer);
  if (addr == plat::no_address) {
    core::error_box(g.proxyServer);
    addr = plat::resolve_host(g.proxyServer);
    if (addr == plat::no_address) {
      // The resolver gives no error code through the platform interface.
      core::report_text_code(35, 0);
      return false;
    }
  }
  g.proxyAddress = addr;

  int err = 0;
  control = plat::tcp_create(err);
  if (control == plat::no_socket) {
    core::report_text_code(31, err);
    return false;
  }
  switch (plat::tcp_connect(control, addr, g.proxyPort, limits.connect_ms, err)) {
    case plat::connect_result::ok: break;
    case plat::connect_result::timed_out: core::report_text(56); return false;
    case plat::connect_result::failed: core::report_text_code(40, err); return false;
  }

  unsigned char reply[10];
  if (!send_all(control, method_selection, sizeof method_selection) ||
      !receive(control, reply, 0, 2, limits.reply_ms))
    return false;
  if (reply[1] == no_acceptable_method) {
    core::report_text(42);
    return false;
  }
  if (reply[1] == user_password_method) {
    // The request holds each length in one byte; a cut name would be a wrong one.
    if (g.proxyUsername.size() > max_credential || g.proxyPassword.size() > max_credential) {
      core::report_text(57);
      return false;
    }
    std::string auth(1, '\1');
    auth += static_cast<char>(g.proxyUsername.size());
    auth += g.proxyUsername;
    auth += static_cast<char>(g.proxyPassword.size());
    auth += g.proxyPassword;
    if (!send_all(control, auth.data(), auth.size()) ||
        !receive(control, reply, 0, 2, limits.reply_ms))
      return false;
    if (reply[1] != 0) {
      core::report_text(43);
      return false;
    }
  }

  if (!send_all(control, udp_associate, sizeof udp_associate) ||
      !receive(control, reply, 0, 2, limits.reply_ms))
    return false;
  if (reply[1] != 0) {
    core::report_text(reply_code_text(reply[1]));
    return false;
  }
  if (!receive(control, reply, 2, 10, limits.reply_ms)) return false;
  std::memcpy(&g.relayAddress, reply + 4, 4);
  std::memcpy(&g.relayPort, reply + 8, 2);
  // 0.0.0.0 stands for the server's own address; datagrams sent there go nowhere.
  if (g.relayAddress == 0) g.relayAddress = addr;
  return true;
}

}  // namespace net
