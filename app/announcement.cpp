#include "app/announcement.h"

#include "net/datagram.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace app {

announce_pacer::action announce_pacer::change(long long now_ms, unsigned& delay_ms) {
  if (waiting_) return action::none;
  if (!sent_ || now_ms - last_ >= spacing_ms) {
    sent_ = true;
    last_ = now_ms;
    return action::send;
  }
  waiting_ = true;
  delay_ms = static_cast<unsigned>(spacing_ms - (now_ms - last_));
  return action::wait;
}

announce_pacer::action announce_pacer::timer(long long now_ms, unsigned& delay_ms) {
  if (!waiting_) return action::none;
  // Coarse timers (Qt's default) may fire a little before their time.
  if (now_ms - last_ < spacing_ms) {
    delay_ms = static_cast<unsigned>(spacing_ms - (now_ms - last_));
    return action::wait;
  }
  waiting_ = false;
  last_ = now_ms;
  return action::send;
}

int announce_identity(net::endpoint& ep, const core::global_var& g) {
  if (ep.udp() == plat::no_socket) return 0;
  if (g.enableProxy && g.relayPort == 0) return 0;  // no relay (any more)
  const std::string identity = ep.identity();
  int sent = 0;
  for (int i = 0; i < g.Hosts.count(); ++i) {
    std::uint32_t addr = g.Hosts[i]->address;
    if (addr == core::unresolved_address) continue;
    bool ok;
    if (g.enableProxy) {
      // As a reply through the relay: the header names the target and the
      // port every instance listens on.
      ok = ep.queue_send(net::wrap_for_relay(identity, addr, g.Port), g.relayAddress, g.relayPort,
                         true);
    } else {
      ok = ep.queue_send(identity, addr, plat::to_net16(g.Port), true);
    }
    sent += ok;
  }
  return sent;
}

}  // namespace app
