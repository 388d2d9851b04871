// The console peer's command parser and the text sanitiser on any line.
// Parser: whatever it accepts holds non-empty names, and writing those names
// quoted gives the same command back. Sanitiser: no control character
// survives, and every line break it keeps starts a marked line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "conversation/safe_text.h"

namespace {

void check(bool ok) {
  // The trap stops the process on the spot, so the fuzzer records the input as a crash, and unlike
  // assert it stays in builds with NDEBUG.
  if (!ok) __builtin_trap();
}

std::string quoted(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ',';
    out += '"';
    // A quote inside a name is doubled, so a"b is written "a""b" and can't be taken for the end of
    // the name.
    for (char c : n) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    out += '"';
  }
  return out;
}

void check_names(const std::vector<std::string>& names) {
  check(!names.empty());
  for (const std::string& n : names) check(!n.empty());
}

// The line is tried twice, as a whole command and then as a bare name list. Each round trip
// compares parsed names, not spelling, so the input may have quoted them differently or not at
// all.
void check_parser(const std::string& line) {
  cli::command c = cli::parse_command(line);
  switch (c.kind) {
    case cli::command_kind::to: {
      check_names(c.names);
      check(!c.text.empty());
      cli::command again = cli::parse_command("/to " + quoted(c.names) + " " + c.text);
      check(again.kind == cli::command_kind::to && again.names == c.names && again.text == c.text);
      break;
    }
    case cli::command_kind::info: {
      check(c.names.size() == 1 && !c.names[0].empty());
      cli::command again = cli::parse_command("/info " + quoted(c.names));
      check(again.kind == cli::command_kind::info && again.names == c.names);
      break;
    }
    case cli::command_kind::bad: check(!c.error.empty()); break;
    default: break;
  }
  std::vector<std::string> names;
  std::string error;
  if (cli::parse_name_list(line, names, error)) {
    check_names(names);
    std::vector<std::string> again;
    check(cli::parse_name_list(quoted(names), again, error) && again == names);
  } else {
    check(!error.empty());
  }
}

void check_sanitiser(const std::string& text, bool utf8) {
  std::string v = conv::visible_controls(text, utf8);
  for (std::size_t i = 0; i < v.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    check(c >= 0x20 && c != 0x7F);
    // In UTF-8 the control characters U+0080 to U+009F are the byte C2 followed by 80 to 9F, which
    // the single-byte test above lets through. C2 A0, the no-break space, passes.
    if (utf8 && c == 0xC2 && i + 1 < v.size()) {
      unsigned char next = static_cast<unsigned char>(v[i + 1]);
      check(next < 0x80 || next > 0x9F);
    }
  }
  std::string lines = conv::visible_lines(text, "\n", utf8);
  const std::string mark = conv::continuation_mark;
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(lines[i]);
    if (c == '\n') {
      ++breaks;
      // This holds for a line feed at the very end too: i + 1 then equals the size, which compare
      // accepts as an empty remainder.
      check(lines.compare(i + 1, mark.size(), mark) == 0);
      continue;
    }
    check(c >= 0x20 && c != 0x7F);
  }
  std::size_t line_feeds = 0;
  for (char c : text) line_feeds += c == '\n';
  // Breaks are neither added nor dropped: a text with two line feeds in a row must still give two,
  // each with its own mark.
  check(breaks == line_feeds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  std::string line(reinterpret_cast<const char*>(data), size);
  check_parser(line);
  // The same bytes go through both modes, so the UTF-8 one also meets malformed sequences.
  check_sanitiser(line, false);
  check_sanitiser(line, true);
  return 0;
}
