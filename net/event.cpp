#include "net/event.h"

#include <string>

namespace net {

bool parse_event(const char* buf, std::size_t n, std::uint32_t from_addr, std::uint16_t from_port,
                 bool relayed, event& out) {
  out = event();
  std::string text;
  out.addr = from_addr;
  out.port = from_port;
  if (relayed) {
    if (!unwrap_from_relay(buf, n, out.addr, out.port, text)) return false;
  } else {
    text = received_text(buf, n);
  }
  out.kind = classify(text);
  switch (out.kind) {
    case datagram_kind::query: return true;
    case datagram_kind::identity: {
      // The fields start after the command and the one byte that follows it.
      constexpr std::size_t skip = sizeof SEND_USER_ID;
      if (text.size() <= skip) return false;
      text.erase(0, skip);
      return split_identity(text, out.id);
    }
    case datagram_kind::message:
    case datagram_kind::to_message: return split_message(text, out.user, out.text);
    case datagram_kind::tracked:
      return split_tracked(text, out.msg_id, out.to_selected, out.user, out.text);
    case datagram_kind::ack: return split_ack(text, out.msg_id);
    case datagram_kind::none: break;
  }
  return false;
}

}  // namespace net
