// Standard input and output of the console peer, in the display form (the
// one oem_to_display gives). Windows: a console is read and written in
// UTF-16 through the wide console calls, whatever the console's own code
// pages are; a pipe or file carries ANSI code-page bytes (a character the
// ANSI code page lacks goes out in its nearest form). POSIX: the bytes as
// they are (UTF-8).
#pragma once

#include <string>

namespace plat {

// Reads one line of standard input without its line end; false at the end
// of input or once console_stop_reading was called. One thread reads.
bool console_read_line(std::string& line);

// From any thread: makes console_read_line return false from now on. True
// when a read that is waiting returns at once; false where it cannot be
// woken (Windows: it returns after its next line).
bool console_stop_reading();

enum class console_stream { out, err };

// Writes TEXT to standard output or standard error at once.
void console_write(console_stream stream, const std::string& text);

}  // namespace plat
