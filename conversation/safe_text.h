// Text from the network made safe for a terminal and the log. Control
// characters never pass: each shows as \xNN (NN its code in upper-case hex),
// so an escape sequence cannot clear the screen or set a title. The lines of
// a multi-line text after the first begin with a mark, so that none of them
// can pass for a line of its own, such as one from another sender.
#pragma once

#include <string>

namespace conv {

// What every continuation line begins with; no composed line begins so.
constexpr char continuation_mark[] = "  | ";

// TEXT with each control character shown as \xNN: bytes 0x00-0x1F and 0x7F
// always; with UTF8 also U+0080-U+009F (the C1 controls, which terminals
// obey in UTF-8 too) and stray bytes 0x80-0x9F outside a UTF-8 sequence.
// Any other byte from 0x80 up is kept: in the OEM and ANSI code pages it is
// text, and in UTF-8 part of a character.
std::string visible_controls(const std::string& text, bool utf8);

// TEXT with its line breaks (a line feed, with or without a carriage return
// before it) replaced by LINE_END and continuation_mark, and every line as
// visible_controls gives it.
std::string visible_lines(const std::string& text, const std::string& line_end, bool utf8);

// A peer's name as the user list shows it (OEM bytes in and out, or with
// UTF8 UTF-8): controls visible, and a name that begins as the section
// headings do ("-") put in double quotes, so that no entry can pass for a
// heading.
std::string listed_name(const std::string& name, bool utf8 = false);

}  // namespace conv
