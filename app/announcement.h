// Telling the others at once who this instance is: the identity reply that a
// query would get, sent unasked to the targets of the host list, at most one
// a second.
#pragma once

#include "core/global_var.h"
#include "net/network.h"

namespace app {

// Spaces announcements at least a second apart. A change within the second
// after the last one waits for the second to end, and every further change
// in that time rides along: the one that then goes out says the latest.
class announce_pacer {
 public:
  static constexpr long long spacing_ms = 1000;
  enum class action {
    send,  // announce now
    wait,  // (re)start the one-shot timer for the delay given
    none,  // nothing to do: one already waits, or nothing does
  };
  // A change at NOW (milliseconds of a steady clock).
  action change(long long now_ms, unsigned& delay_ms);
  // The timer fired at NOW. A timer that fires early is set again for the
  // rest of the second.
  action timer(long long now_ms, unsigned& delay_ms);
  bool waiting() const { return waiting_; }
  // One went out at NOW by another way (a round's): the next waits.
  void sent(long long now_ms) {
    sent_ = true;
    last_ = now_ms;
  }
  void reset() { *this = announce_pacer(); }

 private:
  bool sent_ = false;
  bool waiting_ = false;
  long long last_ = 0;
};

// Sends the identity, built from G as the receiver builds its replies, to
// TARGETS, the same targets a discovery round queries; through the relay
// while the proxy is on. Returns the number of datagrams handed to the
// socket.
int announce_identity(net::endpoint& ep, const core::global_var& g,
                      const net::target_list& targets);

}  // namespace app
