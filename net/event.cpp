#include "net/event.h"

#include <cstring>
#include <string>

#include "crypto/keyring.h"

namespace net {

namespace {

// The signature line must be the last: nothing unsigned may follow it.
bool check_signature(const std::string& text, identity& id) {
  const std::size_t at = text.rfind(signature_line);
  if (at == std::string::npos) return false;
  const std::string value = text.substr(at + sizeof signature_line - 1);
  std::string sig;
  if (!crypto::from_base64(value, crypto::signature_bytes, sig)) return false;
  return crypto::verify_identity(id.key, text.substr(0, at), sig);
}

bool parse_text(std::string text, event& out) {
  out.kind = classify(text);
  switch (out.kind) {
    case datagram_kind::query: return true;
    case datagram_kind::identity: {
      const std::string whole = text;
      // The fields start after the command and the one byte that follows it.
      constexpr std::size_t skip = sizeof SEND_USER_ID;
      if (text.size() <= skip) return false;
      text.erase(0, skip);
      if (!split_identity(text, out.id)) return false;
      // A key that does not sign the identity is a forgery, or a damaged
      // one: nothing of it is taken.
      if (!out.id.key.empty()) {
        if (out.id.eph.empty() || !check_signature(whole, out.id)) return false;
        out.id.verified = true;
      }
      return true;
    }
    case datagram_kind::message:
    case datagram_kind::to_message: return split_message(text, out.user, out.text);
    case datagram_kind::tracked:
      return split_tracked(text, out.msg_id, out.to_selected, out.user, out.text, out.utf8);
    case datagram_kind::ack: return split_ack(text, out.msg_id);
    case datagram_kind::ask_peers: return split_ask_peers(text, out.peer_start);
    case datagram_kind::peers:
      return split_peers(text, out.peer_start, out.peer_total, out.peer_list);
    case datagram_kind::ping: return split_ping(text, out.msg_id);
    case datagram_kind::pong: return split_pong(text, out.msg_id, out.seen);
    case datagram_kind::box:
    case datagram_kind::none: break;
  }
  return false;
}

}  // namespace

bool parse_event(const char* buf, std::size_t n, std::uint32_t from_addr, std::uint16_t from_port,
                 bool relayed, event& out, crypto::keyring* keys) {
  out = event();
  out.addr = from_addr;
  out.port = from_port;
  if (relayed) {
    if (n < relay_header_size) return false;
    std::memcpy(&out.addr, buf + 4, 4);
    std::memcpy(&out.port, buf + 8, 2);
    buf += relay_header_size;
    n -= relay_header_size;
  }
  n = n < max_datagram ? n : max_datagram;
  constexpr std::size_t box_name = sizeof MERVOK_BOX;  // with its line feed
  if (n >= box_name && std::memcmp(buf, MERVOK_BOX, box_name - 1) == 0 &&
      buf[box_name - 1] == '\n') {
    out.kind = datagram_kind::box;
    // It ends with its NUL whichever way it came: through the relay too,
    // where other datagrams lose theirs.
    std::size_t body = n - box_name;
    if (body == 0 || buf[n - 1] != '\0') return false;
    --body;
    std::string inner, sender;
    if (!keys) return false;
    const crypto::keyring::open_result r = keys->open(buf + box_name, body, inner, sender);
    out.unknown_key = r == crypto::keyring::open_result::unknown_key;
    if (r != crypto::keyring::open_result::opened) return false;
    // Only what a peer acknowledges travels sealed.
    const datagram_kind k = classify(inner);
    if (k != datagram_kind::tracked && k != datagram_kind::ack) return false;
    if (!parse_text(std::move(inner), out)) return false;
    out.sealed = true;
    out.sender_key = std::move(sender);
    return true;
  }
  return parse_text(received_text(buf, n), out);
}

}  // namespace net
