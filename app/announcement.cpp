/*
 * Decides when this instance may announce itself, and sends the announcement. The pacer only keeps
 * times and answers with an action; running the timer and sending are left to its caller, who
 * brings each expiry back through timer().
 */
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
  // With the last one at 5000 and a change at 5300, the wait is 700 ms.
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

int announce_identity(net::endpoint& ep, const core::global_var& g,
                      const net::target_list& targets) {
  if (ep.udp() == plat::no_socket) return 0;
  return ep.send_round(ep.identity(), g, targets);
}

}  // namespace app
