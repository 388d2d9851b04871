/*
 * Feeds command lines, written as literals, to the command parser and compares what comes back
 * with tables of expected results. One table holds lines that parse, and each row fixes the kind,
 * names, text and number together, so a value that lands in the wrong field shows. The other holds
 * lines that must come back as bad with an exact message. The last test calls the name-list parser
 * alone, with no command word in front. The tests share no state and can run in any order.
 */
#include "cli/commands.h"

#include <gtest/gtest.h>

namespace {

using cli::command_kind;
using names = std::vector<std::string>;

}  // namespace

TEST(commands, parsed_lines) {
  struct row {
    const char* line;
    command_kind kind;
    // Unquoted commas split the names after /to and /file, and empty items are dropped: "a,,b,"
    // gives a and b. /info and /trust take one name, so there an unquoted "Smith, John" stays
    // whole.
    names who;
    // One blank ends the names and the rest is kept as typed: "/to bob,carol  two", with two
    // blanks, gives " two".
    const char* text;
    // Zero where a command has no number, but also the value of "/status online", so the kind must
    // be looked at first.
    int number;
  } rows[] = {
      {"", command_kind::none, {}, "", 0},
      {"hello  all ", command_kind::message, {}, "hello  all ", 0},
      {"/to bob hi there", command_kind::to, {"bob"}, "hi there", 0},
      {"/to bob,carol  two", command_kind::to, {"bob", "carol"}, " two", 0},
      {"/to a,,b, x", command_kind::to, {"a", "b"}, "x", 0},
      {"/to \"John Smith\",bob hi", command_kind::to, {"John Smith", "bob"}, "hi", 0},
      {"/to \"Smith, John\" hi", command_kind::to, {"Smith, John"}, "hi", 0},
      {"/to \"say \"\"hi\"\"\" x", command_kind::to, {"say \"hi\""}, "x", 0},
      {"/to DOMAIN\\user,\"a\\\" x", command_kind::to, {"DOMAIN\\user", "a\\"}, "x", 0},
      {"/to bob,\"Smith, John\" \"quoted\" text",
       command_kind::to,
       {"bob", "Smith, John"},
       "\"quoted\" text",
       0},
      {"/info bob", command_kind::info, {"bob"}, "", 0},
      {"/info Smith, John", command_kind::info, {"Smith, John"}, "", 0},
      {"/info \"say \"\"hi\"\"\"", command_kind::info, {"say \"hi\""}, "", 0},
      {"/info \" lead\"", command_kind::info, {" lead"}, "", 0},
      {"/trust bob", command_kind::trust, {"bob"}, "", 0},
      {"/trust Smith, John", command_kind::trust, {"Smith, John"}, "", 0},
      {"/trust \"say \"\"hi\"\"\"", command_kind::trust, {"say \"hi\""}, "", 0},
      {"/status online", command_kind::status, {}, "", 0},
      {"/status dnd", command_kind::status, {}, "", 2},
      {"/name 2", command_kind::name, {}, "", 2},
      {"/refresh", command_kind::refresh, {}, "", 0},
      {"/users ", command_kind::users, {}, "", 0},
      {"/clear", command_kind::clear, {}, "", 0},
      {"/netcheck", command_kind::netcheck, {}, "", 0},
      {"/quit", command_kind::quit, {}, "", 0},
      {"/file big.iso", command_kind::file, {}, "big.iso", 0},
      {"/file /tmp/a b,Smith, John", command_kind::file, {"b", "Smith", " John"}, "/tmp/a", 0},
      {"/file \"My \"\"best\"\" photos\" anna,\"Smith, John\"",
       command_kind::file,
       {"anna", "Smith, John"},
       "My \"best\" photos",
       0},
      {"/accept 3", command_kind::accept, {}, "", 3},
      {"/accept 12 /srv/in", command_kind::accept, {}, "/srv/in", 12},
      {"/accept 1 \"C:\\My Files\"", command_kind::accept, {}, "C:\\My Files", 1},
      {"/decline 2", command_kind::decline, {}, "", 2},
      {"/cancel 2147483647", command_kind::cancel, {}, "", 2147483647},
      {"/resume 7", command_kind::resume, {}, "", 7},
      {"/transfers", command_kind::transfers, {}, "", 0},
  };
  for (const auto& r : rows) {
    cli::command c = cli::parse_command(r.line);
    // The parser's own message is printed with a mismatch, since a row that fails to parse
    // explains itself there.
    EXPECT_EQ(c.kind, r.kind) << r.line << ": " << c.error;
    EXPECT_EQ(c.names, r.who) << r.line;
    EXPECT_EQ(c.text, r.text) << r.line;
    EXPECT_EQ(c.number, r.number) << r.line;
  }
}

// The limits sit next to lines that parse: 2147483647 is taken as a transfer number and 2147483648
// is not, and "/trusted" is unknown although it begins with "/trust". In "/to  bob hi" the second
// blank ends an empty list of names, hence "no name given".
TEST(commands, errors_say_what_is_wrong) {
  struct row {
    const char* line;
    const char* error;
  } rows[] = {
      {"/to bob", "no text after the names"},
      {"/to bob ", "no text after the names"},
      {"/to  bob hi", "no name given"},
      {"/to , hi", "no name given"},
      {"/to \"John Smith hi", "a quoted name has no closing quote"},
      {"/to \"\" hi", "an empty quoted name"},
      {"/to \"a\"b hi", "a quoted name must be followed by a comma or the end of the names"},
      {"/info", "no name given"},
      {"/info \"a\" b", "a quoted name must be followed by a comma or the end of the names"},
      {"/info \"a\",\"b\"", "/info takes one name"},
      {"/trust", "no name given"},
      {"/trust \"a\",\"b\"", "/trust takes one name"},
      {"/trust \"open", "a quoted name has no closing quote"},
      {"/trusted bob", "unknown command /trusted"},
      {"/status busy", "the status is online, away or dnd"},
      {"/name 3", "the name is 1 or 2"},
      {"/users all", "/users takes nothing after it"},
      {"/netcheck now", "/netcheck takes nothing after it"},
      {"/file", "no path given"},
      {"/file \"open", "a quoted path has no closing quote"},
      {"/file \"a\"b bob", "a quoted path must be followed by a blank or the end"},
      {"/file a ,", "no name given"},
      {"/accept", "/accept takes the number of a transfer"},
      {"/accept 0", "/accept takes the number of a transfer"},
      {"/accept -1", "/accept takes the number of a transfer"},
      {"/accept 2147483648", "/accept takes the number of a transfer"},
      {"/accept 1 a b", "/accept takes one folder (in double quotes with blanks)"},
      {"/decline x", "/decline takes the number of a transfer"},
      {"/cancel 1 now", "/cancel takes nothing after the number"},
      {"/resume", "/resume takes the number of a transfer"},
      {"/transfers all", "/transfers takes nothing after it"},
      {"/frobnicate", "unknown command /frobnicate"},
      {"/", "unknown command /"},
  };
  for (const auto& r : rows) {
    cli::command c = cli::parse_command(r.line);
    EXPECT_EQ(c.kind, command_kind::bad) << r.line;
    EXPECT_EQ(c.error, r.error) << r.line;
  }
}

TEST(commands, name_lists_for_the_command_line) {
  names got;
  std::string error;
  ASSERT_TRUE(cli::parse_name_list("John Smith,bob", got, error));
  EXPECT_EQ(got, (names{"John Smith", "bob"}));
  // The vector still holds two names from the call before. Expecting exactly two again shows that
  // the parser replaces the old contents; appending would leave four.
  ASSERT_TRUE(cli::parse_name_list("\"Smith, John\",x y", got, error));
  EXPECT_EQ(got, (names{"Smith, John", "x y"}));
  EXPECT_FALSE(cli::parse_name_list("\"open", got, error));
  EXPECT_EQ(error, "a quoted name has no closing quote");
  EXPECT_FALSE(cli::parse_name_list(",", got, error));
  EXPECT_EQ(error, "no name given");
}
