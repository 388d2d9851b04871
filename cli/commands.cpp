#include "cli/commands.h"

namespace cli {

namespace {

// Reads names from TEXT at POS until the end or, with STOP_AT_BLANK, a blank
// outside quotes; POS is left there.
bool read_names(const std::string& text, std::size_t& pos, bool stop_at_blank,
                std::vector<std::string>& names, std::string& error) {
  names.clear();
  for (;;) {
    std::string name;
    bool quoted = pos < text.size() && text[pos] == '"';
    if (quoted) {
      ++pos;
      for (;;) {
        if (pos >= text.size()) {
          error = "a quoted name has no closing quote";
          return false;
        }
        if (text[pos] == '"') {
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            name += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        name += text[pos++];
      }
      if (name.empty()) {
        error = "an empty quoted name";
        return false;
      }
    } else {
      while (pos < text.size() && text[pos] != ',' && !(stop_at_blank && text[pos] == ' '))
        name += text[pos++];
    }
    if (!name.empty()) names.push_back(name);
    bool at_end = pos >= text.size() || (stop_at_blank && text[pos] == ' ');
    if (at_end) break;
    if (text[pos] != ',') {
      error = "a quoted name must be followed by a comma or the end of the names";
      return false;
    }
    ++pos;
  }
  if (names.empty()) {
    error = "no name given";
    return false;
  }
  return true;
}

command bad(const std::string& error) {
  command c;
  c.kind = command_kind::bad;
  c.error = error;
  return c;
}

command simple(command_kind kind) {
  command c;
  c.kind = kind;
  return c;
}

}  // namespace

bool parse_name_list(const std::string& list, std::vector<std::string>& names, std::string& error) {
  std::size_t pos = 0;
  return read_names(list, pos, false, names, error);
}

command parse_command(const std::string& line) {
  if (line.empty()) return simple(command_kind::none);
  if (line[0] != '/') {
    command c = simple(command_kind::message);
    c.text = line;
    return c;
  }
  std::size_t blank = line.find(' ');
  std::string word = line.substr(0, blank);
  std::string rest = blank == std::string::npos ? std::string() : line.substr(blank + 1);

  if (word == "/quit") return simple(command_kind::quit);
  if (word == "/to") {
    command c = simple(command_kind::to);
    std::size_t pos = 0;
    if (!read_names(rest, pos, true, c.names, c.error)) return bad(c.error);
    if (pos >= rest.size()) return bad("no text after the names");
    c.text = rest.substr(pos + 1);
    if (c.text.empty()) return bad("no text after the names");
    return c;
  }
  if (word == "/info" || word == "/trust") {
    command c = simple(word == "/info" ? command_kind::info : command_kind::trust);
    if (rest.empty()) return bad("no name given");
    if (rest[0] != '"') {
      // Plain: the whole rest, blanks and commas included.
      c.names.push_back(rest);
      return c;
    }
    std::size_t pos = 0;
    if (!read_names(rest, pos, false, c.names, c.error)) return bad(c.error);
    if (c.names.size() != 1) return bad(word + " takes one name");
    return c;
  }
  if (word == "/status") {
    command c = simple(command_kind::status);
    if (rest == "online") c.number = 0;
    else if (rest == "away") c.number = 1;
    else if (rest == "dnd") c.number = 2;
    else return bad("the status is online, away or dnd");
    return c;
  }
  if (word == "/name") {
    command c = simple(command_kind::name);
    if (rest == "1" || rest == "2") c.number = rest[0] - '0';
    else return bad("the name is 1 or 2");
    return c;
  }
  struct bare {
    const char* word;
    command_kind kind;
  } bare_words[] = {{"/refresh", command_kind::refresh},
                    {"/users", command_kind::users},
                    {"/clear", command_kind::clear},
                    {"/netcheck", command_kind::netcheck}};
  for (const bare& b : bare_words) {
    if (word != b.word) continue;
    if (!rest.empty()) return bad(std::string(b.word) + " takes nothing after it");
    return simple(b.kind);
  }
  return bad("unknown command " + word);
}

}  // namespace cli
