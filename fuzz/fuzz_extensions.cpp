// Any bytes as the extension lines after an identity's client field: never
// a fault, an instance id only in its exact form, only known capability
// bits, and what was read announces and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/global_var.h"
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
  net::identity again;
  check(net::split_identity("n\no\n0\ni\nc\n" + lines, again));
  check(again.client == "c" && again.instance == id.instance && again.caps == id.caps);
  net::identity back;
  net::split_extensions(net::identity_extensions(id.instance, id.caps), back);
  check(back.instance == id.instance && back.caps == id.caps);
  return 0;
}
