// The code-page conversions for the usual OEM code pages: every byte string
// becomes well-formed UTF-8 of the same number of characters, and the
// single-byte pages turn it back into the same bytes; any UTF-8 input
// (well-formed or not) becomes OEM text without a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool valid_utf8(const std::string& s, std::size_t& chars) {
  chars = 0;
  for (std::size_t i = 0; i < s.size(); ++chars) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80                ? 1
                      : c >= 0xC2 && c < 0xE0 ? 2
                      : c >= 0xE0 && c < 0xF0 ? 3
                      : c >= 0xF0 && c < 0xF5 ? 4
                                              : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Pages where each of the 256 bytes is one character that converts back.
const int single_byte[] = {437, 850, 852, 866};
// Pages with unmapped bytes or lead bytes: only the fault-free promise holds.
const int other[] = {737, 857, 862, 874, 932, 936, 949, 950, 1258, 720};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  for (int cp : single_byte) {
    plat::set_oem_codepage(cp);
    std::string shown = plat::oem_to_display(bytes);
    std::size_t chars = 0;
    check(valid_utf8(shown, chars) && chars == bytes.size());
    check(plat::display_to_oem(shown) == bytes);
    plat::display_to_oem(bytes);
  }
  for (int cp : other) {
    plat::set_oem_codepage(cp);
    std::size_t chars = 0;
    check(valid_utf8(plat::oem_to_display(bytes), chars));
    plat::display_to_oem(bytes);
  }
  plat::set_oem_codepage(0);
  return 0;
}
