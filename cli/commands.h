// The console peer's typed commands, parsed apart from running them.
//
// Names: a plain name runs up to the next comma (in /to also up to the next
// blank). A name that holds blanks or commas, or begins with a quote, is
// written in double quotes, a quote inside it doubled: "John Smith",
// "Smith, John", "say ""hi""". Backslashes are plain characters, so
// DOMAIN\user needs no quoting.
#pragma once

#include <string>
#include <vector>

namespace cli {

enum class command_kind {
  none,     // an empty line
  message,  // text to all users
  to,       // /to NAMES TEXT
  refresh,
  status,  // /status online|away|dnd: number 0, 1 or 2
  name,    // /name 1|2: number
  users,
  info,   // /info NAME: names holds the one name
  trust,  // /trust NAME: accept the changed key of that user; names as /info
  clear,
  netcheck,   // /netcheck: the network check's report once its answers are in
  file,       // /file PATH [NAME,...]: text is the path (quoted when it holds blanks)
  accept,     // /accept N [FOLDER]: number, text the folder (empty: the download folder)
  decline,    // /decline N
  cancel,     // /cancel N
  resume,     // /resume N
  transfers,  // /transfers: the transfers as they stand
  quit,
  bad,  // error says what is wrong
};

struct command {
  command_kind kind = command_kind::none;
  std::vector<std::string> names;
  std::string text;
  int number = 0;
  std::string error;
};

// One typed line, without its line end.
command parse_command(const std::string& line);

// A list NAME[,NAME...] as --to takes it: plain names run up to the next
// comma. Empty plain entries are skipped; false with ERROR for a list that
// is malformed or names nobody.
bool parse_name_list(const std::string& list, std::vector<std::string>& names, std::string& error);

}  // namespace cli
