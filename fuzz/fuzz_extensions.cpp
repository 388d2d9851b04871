// Any bytes as the extension lines after an identity's client field: never
// a fault, an instance id only in its exact form, only known capability
// bits, names and info in UTF-8 only printable and within their length, and
// what was read announces and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/global_var.h"
#include "core/utf8.h"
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
  check((id.caps & ~(net::CAP_ACK | net::CAP_UTF8)) == 0);
  check(id.name8.empty() ||
        (core::printable_utf8(id.name8) && core::utf8_chars(id.name8) <= net::name8_chars));
  check(id.info8.empty() ||
        (core::printable_utf8(id.info8) && core::utf8_chars(id.info8) <= net::info8_chars));
  net::identity again;
  check(net::split_identity("n\no\n0\ni\nc\n" + lines, again));
  check(again.client == "c" && again.instance == id.instance && again.caps == id.caps &&
        again.name8 == id.name8 && again.info8 == id.info8);
  net::identity back;
  net::split_extensions(net::identity_extensions(id.instance, id.caps, id.name8, id.info8), back);
  check(back.instance == id.instance && back.caps == id.caps);
  // A plain ASCII name needs no second form and is not sent.
  check(back.name8 == (core::plain_ascii(id.name8) ? "" : id.name8));
  check(back.info8 == (core::plain_ascii(id.info8) ? "" : id.info8));
  return 0;
}
