#include "conversation/safe_text.h"

namespace conv {

namespace {

void append_escape(std::string& out, unsigned code) {
  static const char hex[] = "0123456789ABCDEF";
  out += "\\x";
  out += hex[(code >> 4) & 0xF];
  out += hex[code & 0xF];
}

// Bytes in a UTF-8 sequence that a lead byte announces, 0 for one that leads
// none (ASCII, a continuation byte, or a byte no UTF-8 text holds).
std::size_t continuation_count(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

}  // namespace

std::string visible_controls(const std::string& text, bool utf8) {
  std::string out;
  out.reserve(text.size());
  std::size_t owed = 0;  // continuation bytes still due in a UTF-8 sequence
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      append_escape(out, c);
      owed = 0;
      continue;
    }
    if (!utf8 || c < 0x80) {
      out += static_cast<char>(c);
      owed = 0;
      continue;
    }
    bool continuation = (c & 0xC0) == 0x80;
    if (continuation && owed > 0) {
      --owed;
      out += static_cast<char>(c);
      continue;
    }
    owed = 0;
    if (continuation) {
      // Outside any sequence: a terminal in an 8-bit mode would obey it.
      if (c <= 0x9F) append_escape(out, c);
      else out += static_cast<char>(c);
      continue;
    }
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        append_escape(out, next);
        ++i;
        continue;
      }
    }
    owed = continuation_count(c);
    out += static_cast<char>(c);
  }
  return out;
}

std::string visible_lines(const std::string& text, const std::string& line_end, bool utf8) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string::npos ? text.size() : lf;
    if (lf != std::string::npos && end > start && text[end - 1] == '\r') --end;
    out += visible_controls(text.substr(start, end - start), utf8);
    if (lf == std::string::npos) return out;
    out += line_end;
    out += continuation_mark;
    start = lf + 1;
  }
}

std::string listed_name(const std::string& name, bool utf8) {
  std::string shown = visible_controls(name, utf8);
  const std::size_t first = shown.find_first_not_of(' ');
  if (first != std::string::npos && shown[first] == '-') shown = '"' + shown + '"';
  return shown;
}

}  // namespace conv
