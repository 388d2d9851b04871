// Arbitrary received bytes through the receiver's parser, direct and
// relayed, plus the promise that whatever parses can be built again and
// parses the same: the four datagrams, the identity's extension lines,
// MervokMsg and MervokAck.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/utf8.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > net::max_datagram) return -1;
  // Exactly the received bytes on the heap: any read past them is caught.
  std::unique_ptr<char[]> buf(new char[size]);
  if (size) std::memcpy(buf.get(), data, size);
  for (bool relayed : {false, true}) {
    net::event e;
    if (net::parse_event(buf.get(), size, 1, 2, relayed, e)) take(e);
  }
  return 0;
}
