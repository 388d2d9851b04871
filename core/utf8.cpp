/*
 * Checks, counts and cuts UTF-8 text by its bytes, and pairs a text's OEM form with a UTF-8 form
 * where the OEM one loses something. keep_text() fills both forms and shown_text() picks between
 * them: an empty UTF-8 form means that the OEM form is enough.
 */
#include "core/utf8.h"

#include "platform/platform.h"

namespace core {

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could start only overlong forms of ASCII, and bytes from 0xF5 up only code
  // points above U+10FFFF, so they get 0.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool valid_utf8(const std::string& text) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = utf8_sequence_length(b);
    if (len == 0 || n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    if (len > 2) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      // Overlong forms, surrogates, above U+10FFFF.
      if ((b == 0xE0 && c1 < 0xA0) || (b == 0xED && c1 > 0x9F) || (b == 0xF0 && c1 < 0x90) ||
          (b == 0xF4 && c1 > 0x8F))
        return false;
    }
    i += len;
  }
  return true;
}

bool printable_utf8(const std::string& text) {
  if (!valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // C1 controls are U+0080 to U+009F, encoded as C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

std::size_t utf8_chars(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string utf8_head(const std::string& text, std::size_t chars) {
  // Counted as utf8_chars counts: a stray continuation byte belongs to the
  // character before it.
  std::size_t end = 0;
  // Stops at the lead byte of the character after the last wanted one: for the bytes 61 C3 A9 62
  // and 2 characters, it breaks at the 62 with end at 3.
  for (std::size_t seen = 0; end < text.size(); ++end)
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == chars) break;
  return text.substr(0, end);
}

bool plain_ascii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string shown_text(const std::string& oem, const std::string& utf8) {
  return utf8.empty() ? plat::oem_to_display(oem) : utf8;
}

std::string utf8_beside_oem(const std::string& display) {
  if (plain_ascii(display)) return std::string();
  // A round trip that changes the text shows the loss.
  return plat::oem_to_display(plat::display_to_oem(display)) == display ? std::string() : display;
}

void keep_text(const std::string& display, std::string& oem, std::string& utf8) {
  oem = plat::display_to_oem(display);
  utf8 = utf8_beside_oem(display);
}

}  // namespace core
