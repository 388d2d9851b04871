// UTF-8 beside the OEM code page. A user text (a name, the info) is held in
// the OEM form that old peers and old programs read; where that form cannot
// hold it, its UTF-8 form is held beside it.
#pragma once

#include <cstddef>
#include <string>

namespace core {

// The length of the UTF-8 sequence a lead byte starts; 0 for a byte that
// starts none.
std::size_t utf8_sequence_length(unsigned char lead);

// Whether TEXT is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool valid_utf8(const std::string& text);

// Well-formed, with no control character (C0, DEL or C1): fit for a name
// or an info shown as it came.
bool printable_utf8(const std::string& text);

// Characters in a well-formed UTF-8 TEXT.
std::size_t utf8_chars(const std::string& text);

// The first CHARS characters of TEXT, as utf8_chars counts them.
std::string utf8_head(const std::string& text, std::size_t chars);

// No byte from 0x80 up: the same in every code page.
bool plain_ascii(const std::string& text);

// What the user sees of a text held as OEM and, where needed, UTF8.
std::string shown_text(const std::string& oem, const std::string& utf8);

// The UTF-8 form to hold beside display_to_oem(DISPLAY): DISPLAY when the
// OEM form loses some of it, else empty.
std::string utf8_beside_oem(const std::string& display);

// A text as the user sees it kept as OEM and UTF8 (see utf8_beside_oem).
void keep_text(const std::string& display, std::string& oem, std::string& utf8);

}  // namespace core
