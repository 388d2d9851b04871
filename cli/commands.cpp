/*
 * Turns one typed line into a command value: a kind plus whatever names, text or number that kind
 * carries. Lines that do not start with a slash become messages unchanged. The rest are split at
 * the first blank into a word and its arguments, which small readers consume by moving a shared
 * position forward, so what follows one argument is read from where the last one stopped. Nothing
 * is carried out here, and a line that cannot be read comes back as the bad kind with a translated
 * error.
 */
#include "cli/commands.h"

#include "core/texts.h"
#include "core/translate.h"

namespace cli {

namespace {

// Reads names from TEXT at POS until the end or, with STOP_AT_BLANK, a blank
// outside quotes; POS is left there.
bool read_names(const std::string& text, std::size_t& pos, bool stop_at_blank,
                std::vector<std::string>& names, std::string& error) {
  // Starts from an empty list, but a failure further on leaves the names read so far in it, so
  // NAMES counts only when true is returned.
  names.clear();
  for (;;) {
    std::string name;
    bool quoted = pos < text.size() && text[pos] == '"';
    if (quoted) {
      ++pos;
      for (;;) {
        if (pos >= text.size()) {
          error = core::tr("a quoted name has no closing quote");
          return false;
        }
        if (text[pos] == '"') {
          // A doubled quote stands for one quote inside the name: "a""b" gives a"b. Any other
          // quote closes the name.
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
        error = core::tr("an empty quoted name");
        return false;
      }
    } else {
      // Without STOP_AT_BLANK blanks belong to the name, so Ann Lee,Bob gives two names. A quote
      // that is not the first character is kept as it is.
      while (pos < text.size() && text[pos] != ',' && !(stop_at_blank && text[pos] == ' '))
        name += text[pos++];
    }
    // Empty unquoted names are skipped: a,,b gives a and b, and a comma at the end does no harm.
    if (!name.empty()) names.push_back(name);
    // With STOP_AT_BLANK a blank right after a comma also ends the list: "a, hi" gives the name a
    // and leaves POS at the blank before hi.
    bool at_end = pos >= text.size() || (stop_at_blank && text[pos] == ' ');
    if (at_end) break;
    // Only a quoted name gets here without a comma, since an unquoted one runs up to a comma or
    // the end.
    if (text[pos] != ',') {
      error = core::tr("a quoted name must be followed by a comma or the end of the names");
      return false;
    }
    ++pos;
  }
  if (names.empty()) {
    error = core::tr("no name given");
    return false;
  }
  return true;
}

// Builds a fresh command, so names or text read before the error do not travel with it.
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

// A transfer's number: 1 .. 2^32 - 1, digits only.
bool read_number(const std::string& text, int& n) {
  // Ten digits at most keep the sum below 10^10, far from overflowing V.
  if (text.empty() || text.size() > 10) return false;
  unsigned long long v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + static_cast<unsigned>(ch - '0');
  }
  // The result must fit an int: 2147483647 passes, 2147483648 does not. Leading zeros are
  // accepted, so 007 is 7.
  if (v == 0 || v > 0x7FFFFFFFULL) return false;
  n = static_cast<int>(v);
  return true;
}

// A path at POS: in double quotes (a quote inside doubled) or up to the
// next blank. POS is left after it.
bool read_path(const std::string& text, std::size_t& pos, std::string& path, std::string& error) {
  path.clear();
  if (pos < text.size() && text[pos] == '"') {
    for (++pos;; ++pos) {
      if (pos >= text.size()) {
        error = core::tr("a quoted path has no closing quote");
        return false;
      }
      if (text[pos] == '"') {
        if (pos + 1 < text.size() && text[pos + 1] == '"') {
          path += '"';
          // Steps onto the second quote of the pair; the loop's own step then passes it.
          ++pos;
          continue;
        }
        ++pos;
        break;
      }
      path += text[pos];
    }
    if (pos < text.size() && text[pos] != ' ') {
      error = core::tr("a quoted path must be followed by a blank or the end");
      return false;
    }
  } else {
    while (pos < text.size() && text[pos] != ' ') path += text[pos++];
  }
  if (path.empty()) {
    error = core::tr("no path given");
    return false;
  }
  return true;
}

}  // namespace

// Reads the whole string as names, so blanks outside quotes are part of a name.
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
    // POS stands on the blank that ended the names, or at the end if there was no text. Only that
    // one blank is dropped, so further blanks stay in the text.
    if (pos >= rest.size()) return bad(core::tr("no text after the names"));
    c.text = rest.substr(pos + 1);
    if (c.text.empty()) return bad(core::tr("no text after the names"));
    return c;
  }
  if (word == "/info" || word == "/trust") {
    command c = simple(word == "/info" ? command_kind::info : command_kind::trust);
    if (rest.empty()) return bad(core::tr("no name given"));
    if (rest[0] != '"') {
      // Plain: the whole rest, blanks and commas included.
      c.names.push_back(rest);
      return c;
    }
    std::size_t pos = 0;
    if (!read_names(rest, pos, false, c.names, c.error)) return bad(c.error);
    // A quoted start goes through the list reader, which would also take "a","b"; the count
    // refuses that.
    if (c.names.size() != 1) return bad(core::fill_text(core::tr("%s takes one name"), word));
    return c;
  }
  if (word == "/file") {
    command c = simple(command_kind::file);
    std::size_t pos = 0;
    if (!read_path(rest, pos, c.text, c.error)) return bad(c.error);
    // Names are optional: with the path alone the list stays empty. Once a blank follows the path,
    // at least one name is required. For "a b.txt" Ann,Bob Lee the path is a b.txt and the names
    // are Ann and Bob Lee.
    if (pos < rest.size()) {
      ++pos;
      if (!read_names(rest, pos, false, c.names, c.error)) return bad(c.error);
    }
    return c;
  }
  struct numbered {
    const char* word;
    command_kind kind;
  } numbered_words[] = {{"/accept", command_kind::accept},
                        {"/decline", command_kind::decline},
                        {"/cancel", command_kind::cancel},
                        {"/resume", command_kind::resume}};
  for (const numbered& w : numbered_words) {
    if (word != w.word) continue;
    command c = simple(w.kind);
    const std::size_t end = rest.find(' ');
    if (!read_number(rest.substr(0, end), c.number))
      return bad(core::fill_text(core::tr("%s takes the number of a transfer"), w.word));
    // With the number alone the text stays empty, also for /accept.
    if (end == std::string::npos) return c;
    if (w.kind != command_kind::accept)
      return bad(core::fill_text(core::tr("%s takes nothing after the number"), w.word));
    std::size_t pos = end + 1;
    if (!read_path(rest, pos, c.text, c.error)) return bad(c.error);
    if (pos < rest.size())
      return bad(core::tr("/accept takes one folder (in double quotes with blanks)"));
    return c;
  }
  if (word == "/status") {
    command c = simple(command_kind::status);
    if (rest == "online") c.number = 0;
    else if (rest == "away") c.number = 1;
    else if (rest == "dnd") c.number = 2;
    else return bad(core::tr("the status is online, away or dnd"));
    return c;
  }
  if (word == "/name") {
    command c = simple(command_kind::name);
    if (rest == "1" || rest == "2") c.number = rest[0] - '0';
    else return bad(core::tr("the name is 1 or 2"));
    return c;
  }
  struct bare {
    const char* word;
    command_kind kind;
  } bare_words[] = {{"/refresh", command_kind::refresh},
                    {"/users", command_kind::users},
                    {"/clear", command_kind::clear},
                    {"/netcheck", command_kind::netcheck},
                    {"/transfers", command_kind::transfers}};
  for (const bare& b : bare_words) {
    if (word != b.word) continue;
    // One blank after the word leaves REST empty and passes; a second one is refused.
    if (!rest.empty()) return bad(core::fill_text(core::tr("%s takes nothing after it"), b.word));
    return simple(b.kind);
  }
  return bad(core::fill_text(core::tr("unknown command %s"), word));
}

}  // namespace cli
