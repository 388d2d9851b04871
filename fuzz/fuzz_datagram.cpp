// Arbitrary received bytes through the receiver's parser, direct and
// relayed, plus the promise that whatever parses can be built again and
// parses the same: the four datagrams, the identity's extension lines,
// MervokMsg and MervokAck. The receiver has a keyring that knows one peer:
// the bytes sealed by that peer in a MervokBox parse exactly as they do in
// clear (when they are a MervokMsg or MervokAck, and not at all otherwise),
// marked sealed and from that peer, and once only; an identity the peer
// signs is verified, and with any byte changed it never is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/utf8.h"
#include "crypto/keyring.h"
#include "crypto/sodium.h"
#include "net/datagram.h"
#include "net/event.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// What one parse gave must build again and parse the same.
void take(const net::event& e) {
  if (e.kind == net::datagram_kind::identity) {
    const net::identity& id = e.id;
    std::string d = net::build_identity(id.name, id.os, id.status, id.info, id.client);
    check(d.size() <= net::max_datagram);
    net::event again;
    check(net::parse_event(d.data(), d.size(), 0, 0, false, again));
    check(again.kind == net::datagram_kind::identity && again.id.status == id.status);
    if (d.size() - 1 == 15 + id.name.size() + id.os.size() + std::to_string(id.status).size() +
                            (id.info.empty() ? 1 : id.info.size()) + id.client.size()) {
      check(again.id.name == id.name && again.id.os == id.os && again.id.client == id.client);
      check(again.id.info == (id.info.empty() ? " " : id.info));
    }
    // What the extension lines said, announced again, reads the same.
    const std::string ext = net::identity_extensions(id.instance, id.caps);
    d = net::build_identity(id.name, id.os, id.status, id.info, id.client, ext);
    check(d.size() <= net::max_datagram);
    check(net::parse_event(d.data(), d.size(), 0, 0, false, again));
    if (d.size() > net::build_identity(id.name, id.os, id.status, id.info, id.client).size())
      check(again.id.instance == id.instance && again.id.caps == id.caps);
  }
  if (e.kind == net::datagram_kind::tracked) {
    const net::built_message b =
        net::build_tracked(e.msg_id, e.to_selected, e.user, e.text, e.utf8);
    check(b.bytes.size() <= net::max_datagram);
    // A UTF-8 line is cut between characters only.
    if (e.utf8) check(core::valid_utf8(b.user) && core::valid_utf8(b.text));
    net::event again;
    check(net::parse_event(b.bytes.data(), b.bytes.size(), 0, 0, false, again));
    check(again.kind == e.kind && again.msg_id == e.msg_id && again.to_selected == e.to_selected);
    check(again.utf8 == e.utf8 && again.user == b.user && again.text == b.text);
  }
  if (e.kind == net::datagram_kind::ack) {
    const std::string d = net::build_ack(e.msg_id);
    net::event again;
    check(net::parse_event(d.data(), d.size(), 0, 0, false, again));
    check(again.kind == e.kind && again.msg_id == e.msg_id);
  }
  if (e.kind == net::datagram_kind::message || e.kind == net::datagram_kind::to_message) {
    const net::built_message b = net::build_message(e.kind, e.user, e.text);
    const std::string& d = b.bytes;
    check(d.size() <= net::max_datagram);
    net::event again;
    check(net::parse_event(d.data(), d.size(), 0, 0, false, again));
    check(again.kind == e.kind);
    check(again.user == b.user && again.text == b.text);
    if (d.size() - 1 == std::strlen(e.kind == net::datagram_kind::message ? net::SEND_USER_MSG
                                                                          : net::SEND_USER_TO_MSG) +
                            2 + e.user.size() + e.text.size())
      check(again.user == e.user && again.text == e.text);
  }
}

// The receiver's keys, and the one peer they have learnt.
crypto::keyring receiver, peer;
std::string peer_key;

bool parse_on_heap(const std::string& d, bool relayed, net::event& e) {
  std::unique_ptr<char[]> buf(new char[d.size()]);
  if (!d.empty()) std::memcpy(buf.get(), d.data(), d.size());
  return net::parse_event(buf.get(), d.size(), 1, 2, relayed, e, &receiver);
}

bool same_line(const net::event& a, const net::event& b) {
  return a.kind == b.kind && a.msg_id == b.msg_id && a.to_selected == b.to_selected &&
         a.user == b.user && a.text == b.text && a.utf8 == b.utf8;
}

// TEXT sealed by the peer opens to what TEXT says in clear, or to nothing.
void sealed_like_clear(const std::string& text) {
  const std::string inner = text.substr(0, net::max_sealed_text);
  net::event clear;
  const bool clear_ok =
      parse_on_heap(inner + '\0', false, clear) &&
      (clear.kind == net::datagram_kind::tracked || clear.kind == net::datagram_kind::ack);
  for (bool relayed : {false, true}) {
    std::string body;
    check(peer.seal(receiver.public_key(), inner, body));
    std::string d = net::build_box(body);
    check(d.size() <= net::max_datagram);
    if (relayed) d = net::wrap_for_relay(d, 1, 2);
    net::event e;
    const bool ok = parse_on_heap(d, relayed, e);
    check(e.kind != net::datagram_kind::box || !ok);
    check(ok == clear_ok);
    if (ok) {
      check(same_line(e, clear) && e.sealed && e.sender_key == peer_key);
      check(!parse_on_heap(d, relayed, e));  // once only
    }
  }
}

// TEXT, an identity, signed by the peer's key.
void signed_identity(const std::string& text, std::uint8_t bend) {
  net::event plain;
  if (!parse_on_heap(text + '\0', false, plain) || plain.kind != net::datagram_kind::identity)
    return;
  const std::string eph = peer.current_eph();
  const std::string body = text + "\n" + net::signed_lines(peer_key, eph, 42);
  const std::string sig = peer.sign_identity(body);
  const std::string d = body + net::signature_line + crypto::to_base64(sig) + '\0';
  if (d.size() > net::max_datagram) return;
  net::event e;
  const bool ok = parse_on_heap(d, false, e);
  // Without a client field the lines are not read as extensions.
  if (ok && !e.id.key.empty()) {
    check(e.id.verified && e.id.key == peer_key && e.id.eph == eph && e.id.seq == 42);
  }
  if (!ok) check(plain.id.client.empty());
  // Any byte of what the signature covers changed: never verified.
  std::string bent = d;
  const std::size_t at = bend % body.size();
  bent[at] = static_cast<char>(bent[at] ^ (bend | 1));
  if (parse_on_heap(bent, false, e)) check(!e.id.verified);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  crypto::signing_key a, b;
  if (!crypto::ready() || !a.generate() || !b.generate()) std::abort();
  peer_key = b.public_key();
  const std::string receiver_key = a.public_key();
  receiver.start(std::move(a), 0);
  peer.start(std::move(b), 0);
  receiver.learn_peer(peer_key, peer.current_eph(), 1, 0);
  peer.learn_peer(receiver_key, receiver.current_eph(), 1, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > net::max_datagram) return -1;
  // Exactly the received bytes on the heap: any read past them is caught.
  std::unique_ptr<char[]> buf(new char[size]);
  if (size) std::memcpy(buf.get(), data, size);
  for (bool relayed : {false, true}) {
    net::event e;
    if (net::parse_event(buf.get(), size, 1, 2, relayed, e, &receiver)) {
      // Nothing but the peer's own boxes opens, and its key signs only what
      // it signed.
      check(!e.sealed && e.kind != net::datagram_kind::box);
      check(e.id.key.empty() || e.id.verified);
      if (e.id.verified) check(e.id.key.size() == crypto::key_bytes && !e.id.eph.empty());
      take(e);
    }
  }
  const std::string text = net::received_text(buf.get(), size);
  sealed_like_clear(text);
  signed_identity(text, size ? data[size - 1] : 0);
  return 0;
}
