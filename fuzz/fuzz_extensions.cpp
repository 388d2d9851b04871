// Any bytes as the extension lines after an identity's client field: never
// a fault, an instance id only in its exact form, only known capability
// bits, names and info in UTF-8 only printable and within their length, keys
// only of their exact size, and what was read announces and reads back the
// same. An identity is verified only by parse_event, never by the split.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/global_var.h"
#include "core/utf8.h"
#include "crypto/sodium.h"
#include "net/datagram.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string lines(reinterpret_cast<const char*>(data), size);
  net::identity id;
  net::split_extensions(lines, id);
  check(id.instance.empty() || core::valid_instance_id(id.instance));
  check((id.caps & ~(net::CAP_ACK | net::CAP_UTF8 | net::CAP_BOX | net::CAP_PEERS | net::CAP_PING |
                     net::CAP_ROUND | net::CAP_FILES)) == 0);
  check(id.key.empty() || id.key.size() == crypto::key_bytes);
  check(id.eph.empty() || id.eph.size() == crypto::key_bytes);
  check(!id.verified);
  check(id.name8.empty() ||
        (core::printable_utf8(id.name8) && core::utf8_chars(id.name8) <= net::name8_chars));
  check(id.info8.empty() ||
        (core::printable_utf8(id.info8) && core::utf8_chars(id.info8) <= net::info8_chars));
  net::identity again;
  check(net::split_identity("n\no\n0\ni\nc\n" + lines, again));
  check(again.client == "c" && again.instance == id.instance && again.caps == id.caps &&
        again.name8 == id.name8 && again.info8 == id.info8 && again.hello == id.hello);
  check(again.key == id.key && again.eph == id.eph && again.seq == id.seq && !again.verified);
  net::identity back;
  std::string announced =
      net::identity_extensions(id.instance, id.caps, id.name8, id.info8, id.hello);
  // The signed lines as an identity with both keys sends them; a lone key or
  // number as plain lines.
  if (!id.key.empty() && !id.eph.empty()) {
    announced += "\n" + net::signed_lines(id.key, id.eph, id.seq);
  } else {
    if (!id.key.empty()) announced += "\nkey=" + crypto::to_base64(id.key);
    if (!id.eph.empty()) announced += "\neph=" + crypto::to_base64(id.eph);
    if (id.seq) announced += "\nseq=" + std::to_string(id.seq);
  }
  net::split_extensions(announced, back);
  check(back.instance == id.instance && back.caps == id.caps && back.hello == id.hello);
  check(back.key == id.key && back.eph == id.eph && back.seq == id.seq);
  // A plain ASCII name needs no second form and is not sent.
  check(back.name8 == (core::plain_ascii(id.name8) ? "" : id.name8));
  check(back.info8 == (core::plain_ascii(id.info8) ? "" : id.info8));
  return 0;
}
