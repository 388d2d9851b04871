// Arbitrary received bytes through every step a receiver takes, plus the
// promise that whatever splits can be built again and splits the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "net/datagram.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void take(const std::string& text) {
  net::datagram_kind kind = net::classify(text);
  net::identity id;
  if (net::split_identity(net::identity_text(text), id)) {
    std::string d = net::build_identity(id.name, id.os, id.status, id.info, id.client);
    check(d.size() <= net::max_datagram);
    net::identity again;
    check(net::split_identity(net::identity_text(net::received_text(d.data(), d.size())), again));
    check(again.status == id.status);
    if (d.size() - 1 == 15 + id.name.size() + id.os.size() + std::to_string(id.status).size() +
                            (id.info.empty() ? 1 : id.info.size()) + id.client.size()) {
      check(again.name == id.name && again.os == id.os && again.client == id.client);
      check(again.info == (id.info.empty() ? " " : id.info));
    }
  }
  std::string user, message;
  if (net::split_message(text, user, message)) {
    net::datagram_kind k =
        kind == net::datagram_kind::to_message ? kind : net::datagram_kind::message;
    const net::built_message b = net::build_message(k, user, message);
    const std::string& d = b.bytes;
    check(d.size() <= net::max_datagram);
    std::string t = net::received_text(d.data(), d.size());
    check(net::classify(t) == k);
    std::string user2, message2;
    check(net::split_message(t, user2, message2));
    check(user2 == b.user && message2 == b.text);
    if (t.size() ==
        std::strlen(k == net::datagram_kind::message ? net::SEND_USER_MSG : net::SEND_USER_TO_MSG) +
            2 + user.size() + message.size())
      check(user2 == user && message2 == message);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > net::max_datagram) return -1;
  // Exactly the received bytes on the heap: any read past them is caught.
  std::unique_ptr<char[]> buf(new char[size]);
  if (size) std::memcpy(buf.get(), data, size);
  take(net::received_text(buf.get(), size));
  std::uint32_t addr;
  std::uint16_t port;
  std::string text;
  if (net::unwrap_from_relay(buf.get(), size, addr, port, text)) take(text);
  return 0;
}
