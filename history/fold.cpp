/*
 * Lowers text one code point at a time: fold decodes a sequence, lower maps it and put encodes it
 * again. Bytes that do not decode are copied through singly. The store folds both the stored
 * sender and the searched one this way, so the two compare as equal bytes.
 */
#include "history/fold.h"

#include <cstdint>

#include "core/utf8.h"

namespace hist {
namespace {

std::uint32_t lower(std::uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  if (c <= 0xDE && c != 0xD7) return c + 32;  // Latin-1, not the multiplication sign
  // Capitals are even here, each followed by its small letter: 0x100 and 0x101 both give 0x101.
  if (c >= 0x100 && c <= 0x137) return c | 1;
  // The pairs start on odd numbers here, so 0x139 becomes 0x13A and 0x13A stays.
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x400 && c <= 0x40F) return c + 80;                // Cyrillic Ѐ..Џ
  if (c >= 0x410 && c <= 0x42F) return c + 32;                // А..Я
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF)) return c | 1;
  return c;
}

void put(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string fold(const std::string& text) {
  std::string out;
  // No mapping in lower lengthens a letter's encoding, so this is room enough.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = core::utf8_sequence_length(lead);
    // A sequence cut off by the end stops here, which keeps text[i + k] below in bounds.
    if (n == 0 || i + n > text.size()) {
      out += text[i++];
      continue;
    }
    // The shift leaves the lead's payload bits: for C3 89, n is 2, the mask 0x1F, and c goes from
    // 3 to 0xC9.
    std::uint32_t c = n == 1 ? lead : (lead & (0x7Fu >> n));
    bool ok = true;
    for (std::size_t k = 1; k < n; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (b & 0x3Fu);
    }
    // Only the lead is passed over, so the byte that broke the sequence is tried as a lead itself:
    // C3 41 gives C3, then 'a'.
    if (!ok) {
      out += text[i++];
      continue;
    }
    put(out, lower(c));
    i += n;
  }
  return out;
}

}  // namespace hist
