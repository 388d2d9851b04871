/*
 * Checks the settings store by opening small files through it, reading or changing them, and
 * comparing values, line indexes and the bytes on disk. A store parses its file when constructed,
 * answers from the lines in memory, and writes them back on Flush or when destroyed, if a write
 * has marked it modified. For that reason many tests keep the store in an inner block and read the
 * file after the block ends. Each test works in its own temporary folder. The last test runs
 * random operations on the store and on a simple list of lines side by side, and expects the two
 * to agree.
 */
#include "config/ini_file.h"

#include <climits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "config_helpers.h"

using config::QvoIniFile;
using test::file_text;
using test::fixture;
using test::temp_dir;
using test::write_file;

namespace {

// A copy of fixture NAME in DIR, returned by its path.
std::string copy_fixture(const temp_dir& dir, const std::string& name) {
  // An absent fixture reads as an empty string, which would make later comparisons misleading, so
  // it is reported here by name.
  std::string data = fixture(name);
  EXPECT_FALSE(data.empty()) << "fixture " << name;
  write_file(dir.file(name), data);
  return dir.file(name);
}

// The file name is fixed, so a second call in the same folder replaces the first text.
std::string with_content(const temp_dir& dir, const std::string& text) {
  write_file(dir.file("t.ini"), text);
  return dir.file("t.ini");
}

}  // namespace

// A store that is only marked modified writes back exactly what it parsed.
TEST(ini_file, write_back_matches_expected_files) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"spaces.ini", "spaces.out"},       {"duplicates.ini", "duplicates.out"},
      {"comments.ini", "comments.out"},   {"crlf.ini", "endings.out"},
      {"lf.ini", "endings.out"},          {"no_final_eol.ini", "no_final_eol.out"},
      {"eof_blank.ini", "eof_blank.out"}, {"neither.ini", "neither.out"},
      {"long_line.ini", "long_line.out"}, {"high_bytes.ini", "high_bytes.out"},
      {"binary.ini", "binary.out"},       {"bom.ini", "bom.out"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    std::string path = copy_fixture(dir, c.in);
    {
      QvoIniFile ini(path);
      // WriteDouble adds no line for its key; it only sets the modified mark. That forces a
      // write-back of the parsed lines without changing them.
      ini.WriteDouble("Any", "key", 1.5);
    }
    // The store has been destroyed by now, so the file holds the written text. crlf.ini and lf.ini
    // share one expected file because both kinds of line ending are written as CR LF.
    EXPECT_EQ(file_text(path), fixture(c.out)) << c.in;
    EXPECT_EQ(test::entries_in(dir.path()), 1u) << "no temporary file left: " << c.in;
  }
}

TEST(ini_file, reads_from_fixtures) {
  static const struct {
    const char* file;
    // These are std::string because some keys and values hold NUL bytes: std::string("k\0ey", 4)
    // keeps four bytes where a plain literal would end after the k.
    std::string section, key, expected;
  } cases[] = {
      // Blanks next to "=" belong to the key or the value.
      {"spaces.ini", "Main", "UserName", "(default)"},
      {"spaces.ini", "Main", "UserName ", " Fred"},
      {"spaces.ini", "Main", "x", "5"},
      {"spaces.ini", "Main", "y", " 7"},
      {"spaces.ini", "Main", "cx", "(default)"},
      // First key and first section of a name win; case matters.
      {"duplicates.ini", "Main", "a", "1"},
      {"duplicates.ini", "main", "a", "3"},
      {"duplicates.ini", "Main", "b", "(default)"},
      {"duplicates.ini", "MAIN", "a", "(default)"},
      {"comments.ini", "NotASection", "k", "(default)"},
      {"comments.ini", "S", "k", "v"},
      {"crlf.ini", "Network", "Host0", "127.0.0.1"},
      {"lf.ini", "Network", "Host0", "127.0.0.1"},
      {"no_final_eol.ini", "Main", "UserName", "Bob"},
      // A line without "=" is never a key, nor "[broken" a section.
      {"neither.ini", "Main", "just some words", "(default)"},
      {"neither.ini", "Main", "key", "(default)"},
      {"neither.ini", "Main", "UserName", "Carl"},
      {"neither.ini", "broken", "key", "(default)"},
      {"long_line.ini", "Main", "UserName", "Eve"},
      {"high_bytes.ini", "Se\xe7\xe3o", "\xa0Name", "\x8e\x99\xff\xa0"},
      {"high_bytes.ini", "Se\xe7\xe3o", "\xe9t\xe9", "caf\xe9"},
      {"binary.ini", "A", std::string("k\0ey", 4), std::string("va\0lue", 6)},
      {"binary.ini", "A", std::string("\xff\xfe\0", 3), ""},
      // A byte-order mark is part of the first line.
      {"bom.ini", "Main", "UserName", "(default)"},
  };
  temp_dir dir;
  for (const auto& c : cases) {
    QvoIniFile ini(copy_fixture(dir, c.file));
    EXPECT_EQ(ini.ReadString(c.section, c.key, "(default)"), c.expected)
        << c.file << " [" << c.section << "] " << c.key;
  }
  QvoIniFile ini(copy_fixture(dir, "long_line.ini"));
  // A value of 70,000 characters must come back whole, so a fixed line buffer of, say, 64 KB would
  // fail here.
  EXPECT_EQ(ini.ReadString("Main", "UserInfo", ""), std::string(70000, 'x'));
}

TEST(ini_file, line_kinds) {
  temp_dir dir;
  QvoIniFile ini(copy_fixture(dir, "neither.ini"));
  // Stops the test on a wrong count, since the loop below indexes five lines.
  ASSERT_EQ(ini.sl.count(), 5);
  EXPECT_EQ(ini.sl.step(), 100);
  const short kinds[] = {config::INI_SECTION, config::INI_OTHER, config::INI_KEY, config::INI_OTHER,
                         config::INI_OTHER};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ini.sl[i]->kind, kinds[i]) << i;
  EXPECT_EQ(ini.sl[1]->text, "just some words");
  EXPECT_EQ(ini.sl[1]->value, "");

  QvoIniFile c(copy_fixture(dir, "comments.ini"));
  ASSERT_EQ(c.sl.count(), 9);
  EXPECT_EQ(c.sl[0]->kind, config::INI_COMMENT);
  // A comment keeps its semicolon in the text, so the line can be written back from the text
  // alone.
  EXPECT_EQ(c.sl[0]->text, "; comment with blanks");
  EXPECT_EQ(c.sl[5]->kind, config::INI_BLANK);
  EXPECT_EQ(c.sl[5]->text, "");

  // "[]" is a section with an empty name; a lone "[" is not.
  QvoIniFile e(with_content(dir, "[]\nk=1\n[\n[ a b ]\nm=2\n"));
  EXPECT_EQ(e.ReadString("", "k", "-"), "1");
  EXPECT_EQ(e.sl[2]->kind, config::INI_OTHER);
  // Blanks inside the brackets belong to the name: "[ a b ]" is found as " a b " and not as "a b".
  EXPECT_EQ(e.ReadString(" a b ", "m", "-"), "2");
}

TEST(ini_file, new_keys_and_sections_are_placed_as_described) {
  static const struct {
    const char* in;
    const char* out;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(QvoIniFile&);
  } cases[] = {
      {"duplicates.ini", "duplicates_written.out",
       [](QvoIniFile& ini) {
         ini.WriteString("Main", "a", "9");
         // This key is not in the first [Main], so it is added there, while the write to "a" above
         // changes the first line of that name.
         ini.WriteInt("Main", "b", 5);
       }},
      // After the section's trailing blank and comment; a new section goes
      // to the end with no blank line before it.
      {"comments.ini", "comments_written.out",
       [](QvoIniFile& ini) {
         // A non-zero value is stored as 1, so the new line reads new=1.
         ini.WriteBool("S", "new", 7);
         ini.WriteInt("U", "z", 2);
       }},
      {"neither.ini", "neither_written.out",
       [](QvoIniFile& ini) { ini.WriteString("Main", "key", "1"); }},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    std::string path = copy_fixture(dir, c.in);
    {
      QvoIniFile ini(path);
      c.edit(ini);
    }
    EXPECT_EQ(file_text(path), fixture(c.out)) << c.in;
  }
}

TEST(ini_file, numbers_follow_strtol) {
  temp_dir dir;
  QvoIniFile ini(with_content(dir,
                              "[N]\n"
                              "a= 42\n"
                              "b=-7\n"
                              "c=+3\n"
                              "d=12abc\n"
                              "e=abc\n"
                              "f=\n"
                              "g=99999999999\n"
                              "h=-99999999999\n"
                              "i=0x10\n"
                              "j=2\n"
                              "k=ff\n"
                              "l=0xFF\n"
                              "m=ffffffff\n"
                              "n=-ff\n"
                              "o=7fffffff\n"));
  static const struct {
    const char* key;
    // The same text read three ways. Decimal reading stops at the first character that is no
    // decimal digit, so "0x10" gives 0, while base 16 takes the prefix and gives 16. The boolean
    // is 1 when the decimal reading is not zero: "12abc" gives 1 but "ff" gives 0.
    int dec, hex, boolean;
  } cases[] = {
      {"a", 42, 0x42, 1},         {"b", -7, -7, 1},     {"c", 3, 3, 1},
      {"d", 12, 0x12abc, 1},      {"e", 0, 0xabc, 0},   {"f", 0, 0, 0},
      {"g", INT_MAX, INT_MAX, 1},  // a 32-bit long saturates
      {"h", INT_MIN, INT_MIN, 1}, {"i", 0, 16, 0},      {"j", 2, 2, 1},
      {"k", 0, 255, 0},           {"l", 0, 255, 0},     {"m", 0, INT_MAX, 0},
      {"n", 0, -255, 0},          {"o", 7, INT_MAX, 1},
  };
  for (const auto& c : cases) {
    // No row expects -1, so a default returned by mistake would show. The empty value of "f" is
    // such a case: it reads as 0, not as the default.
    EXPECT_EQ(ini.ReadInt("N", c.key, -1), c.dec) << c.key;
    EXPECT_EQ(ini.ReadHex("N", c.key, -1), c.hex) << c.key;
    EXPECT_EQ(ini.ReadBool("N", c.key, -1), c.boolean) << c.key;
  }
  EXPECT_EQ(ini.ReadInt("N", "missing", 123), 123);
  EXPECT_EQ(ini.ReadHex("X", "a", 77), 77);
  // A default is handed back as given, 5 here, and is not turned into 1 as a stored value would
  // be.
  EXPECT_EQ(ini.ReadBool("N", "missing", 5), 5);
  // Read only from memory, never from the file.
  EXPECT_EQ(ini.ReadDouble("N", "a", 2.5), 2.5);
  EXPECT_EQ(ini.ReadString("N", "f", "def"), "") << "an empty value is not the default";
  EXPECT_EQ(ini.modified, 0);
}

TEST(ini_file, write_forms) {
  temp_dir dir;
  std::string path = dir.file("w.ini");
  {
    QvoIniFile ini(path);
    ini.WriteHex("W", "h1", 16777215);
    ini.WriteHex("W", "h2", 255);
    ini.WriteHex("W", "h3", 10);
    ini.WriteHex("W", "h4", 0);
    // Negative numbers are written as their 32-bit pattern, here ffffffff. ReadHex saturates on
    // that text and gives INT_MAX, so this form does not read back as -1.
    ini.WriteHex("W", "h5", -1);
    ini.WriteInt("W", "i1", -5);
    ini.WriteInt("W", "i2", INT_MIN);
    ini.WriteBool("W", "b1", 7);
    ini.WriteBool("W", "b2", 0);
    // The bytes 0x00 and 0x10 show that each byte takes two digits, unlike WriteHex, which writes
    // 0 as a single digit.
    const unsigned char bytes[] = {0x00, 0xab, 0x10};
    ini.WriteBytes("W", "y", bytes, 3);
    // Leaves no line behind: the expected text goes from y straight to s.
    ini.WriteDouble("W", "d", 1.25);
    ini.WriteString("W", "s", "a = b");
  }
  EXPECT_EQ(file_text(path),
            "[W]\r\nh1=ffffff\r\nh2=ff\r\nh3=a\r\nh4=0\r\nh5=ffffffff\r\ni1=-5\r\n"
            "i2=-2147483648\r\nb1=1\r\nb2=0\r\ny=00ab10\r\ns=a = b\r\n");
}

TEST(ini_file, bytes_are_read_only_at_the_exact_length) {
  temp_dir dir;
  QvoIniFile ini(with_content(dir, "[B]\nok=00ab10\nshort=0a\nodd=zz1g-f\n"));
  // Filled with 9 so that a byte left untouched can be told from one set to zero.
  unsigned char buf[3] = {9, 9, 9};
  ini.ReadBytes("B", "ok", buf, 3);
  EXPECT_EQ(buf[0], 0x00);
  EXPECT_EQ(buf[1], 0xab);
  EXPECT_EQ(buf[2], 0x10);
  unsigned char kept[3] = {9, 9, 9};
  // Three bytes need six digits and "0a" has two, so the buffer stays as it was. A missing key is
  // different: the next call sets the bytes to zero.
  ini.ReadBytes("B", "short", kept, 3);
  EXPECT_EQ(kept[0], 9);
  EXPECT_EQ(kept[2], 9);
  ini.ReadBytes("B", "missing", kept, 3);
  EXPECT_EQ(kept[0], 0);
  EXPECT_EQ(kept[2], 0);
  ini.ReadBytes("B", "odd", kept, 3);  // pairs that strtol reads as 0, 1, -15
  EXPECT_EQ(kept[0], 0);
  EXPECT_EQ(kept[1], 1);
  // The pair "-f" is -15, which as an unsigned byte is 256 - 15 = 241, or 0xf1.
  EXPECT_EQ(kept[2], 0xf1);
}

TEST(ini_file, section_operations) {
  temp_dir dir;
  // Indexes count lines from 0, headers and comments included: top is 0, [A] 1, a 2, the note 3,
  // [B] 4, b 5, [C] 6 and c 7. The expectations below follow from this as lines come and go.
  std::string path = with_content(dir, "top=1\n[A]\na=1\n; note\n[B]\nb=2\n[C]\nc=3\n");
  {
    QvoIniFile ini(path);
    EXPECT_EQ(ini.ReadString("", "top", "-"), "-")
        << "keys above the first header are in no section";
    EXPECT_TRUE(ini.SectionExists("B"));
    EXPECT_FALSE(ini.SectionExists("b"));
    EXPECT_EQ(ini.FindSection("C", false), 6);
    EXPECT_EQ(ini.FindSection("D", false), -1);
    EXPECT_EQ(ini.FindKey("A", "a", false), 2);
    EXPECT_EQ(ini.FindKey("A", "b", false), -1);
    EXPECT_EQ(ini.FindKey("D", "d", false), -1);
    EXPECT_EQ(ini.sl.count(), 8) << "lookups without create add nothing";
    EXPECT_EQ(ini.modified, 0);

    EXPECT_EQ(ini.DeleteSection("B"), 0);
    EXPECT_EQ(ini.DeleteSection("B"), -1);
    // Deleting [B] removed its header and its one key, so [C] moved up from 6 to 4.
    EXPECT_EQ(ini.FindSection("C", false), 4);
    EXPECT_EQ(ini.FindKey("A", "x", true), 4) << "created before the next header";
    EXPECT_EQ(ini.sl[4]->kind, config::INI_KEY);
    // AddSection does not look for an existing name. It appends a second [A] after the seven lines
    // there are now, at index 7.
    EXPECT_EQ(ini.AddSection("A"), 7);
    EXPECT_EQ(ini.FindSection("A", true), 1) << "the first header of a name";
    // Index 0 lies above the first header, so this key is in no section, and the lines after it
    // move down by one.
    EXPECT_EQ(ini.InsertKey(0, "first"), 0);
    EXPECT_EQ(ini.DeleteSection("C"), 0);
    EXPECT_EQ(ini.modified, 0) << "structure changes are not writes";
    // Without this write the modified mark would stay 0 and none of the changes above would reach
    // the file. It sets the x created earlier under the first [A].
    ini.WriteString("A", "x", "5");
  }
  EXPECT_EQ(file_text(path), "first=\r\ntop=1\r\n[A]\r\na=1\r\n; note\r\nx=5\r\n[A]\r\n");
}

TEST(ini_file, read_only_use_leaves_the_file_alone) {
  temp_dir dir;
  std::string path = copy_fixture(dir, "lf.ini");
  {
    QvoIniFile ini(path);
    ini.ReadString("Main", "UserName", "");
    ini.ReadInt("Network", "Hosts", 0);
  }
  EXPECT_EQ(file_text(path), fixture("lf.ini")) << "LF endings would have become CR LF";
}

TEST(ini_file, every_write_marks_modified) {
  temp_dir dir;
  std::string path = with_content(dir, "[A]\nk=v\n");
  QvoIniFile ini(path);
  // The value is the one already stored, yet the store counts as modified: writes do not compare
  // old and new.
  ini.WriteString("A", "k", "v");
  EXPECT_EQ(ini.modified, 1);
  ini.Flush();
  EXPECT_EQ(ini.modified, 0);
  EXPECT_EQ(ini.Failed(), 0);
  // Read while the store is still open, so it is Flush that wrote the file and not the destructor.
  EXPECT_EQ(file_text(path), "[A]\r\nk=v\r\n");
}

TEST(ini_file, missing_file_is_created_empty) {
  temp_dir dir;
  std::string path = dir.file("new.ini");
  {
    QvoIniFile ini(path.c_str());
    EXPECT_EQ(ini.fileName, path);
    EXPECT_EQ(ini.sl.count(), 0);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(file_text(path), "");
  {
    // The store is now marked modified but holds no lines, which tests the write-back of an empty
    // store.
    QvoIniFile ini(path);
    ini.WriteDouble("A", "b", 0);
  }
  EXPECT_EQ(file_text(path), "") << "no lines, nothing written";
}

TEST(ini_file, files_that_cannot_be_opened_throw) {
  temp_dir dir;
  std::filesystem::create_directory(dir.file("sub.ini"));
  // Two different failures: the first path is a folder, the second lies in a folder that does not
  // exist.
  for (const std::string& path : {dir.file("sub.ini"), dir.file("none/x.ini")}) {
    try {
      QvoIniFile ini(path);
      ADD_FAILURE() << path << " opened";
    } catch (const std::string& text) {
      // The constructor throws a std::string, so a handler for std::exception would not catch it.
      // Searching backwards from position 0 can match only at the start, so this checks the prefix
      // and leaves the reason after the colon open.
      EXPECT_EQ(text.rfind("Could not open ini file " + path + ": ", 0), 0u) << text;
    }
  }
  // A failed open must not create the missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
}

// The platform refuses to replace a file marked read-only, for root too.
TEST(ini_file, read_only_file_is_not_written) {
  temp_dir dir;
  std::string path = copy_fixture(dir, "lf.ini");
  // Must come after the copy, which has to write the file first.
  test::make_read_only(path);
  {
    QvoIniFile ini(path);
    EXPECT_EQ(ini.ReadString("Main", "UserName", ""), "Ann");
    ini.WriteString("Main", "UserName", "Zoe");
    ini.Flush();
    EXPECT_EQ(ini.Failed(), 1);
    // Changes the store again after the failed Flush, so the end of the block is covered too: the
    // destructor must leave the file as it was and not throw.
    ini.WriteString("Main", "UserName", "Max");
  }
  EXPECT_EQ(file_text(path), fixture("lf.ini"));
  EXPECT_EQ(test::entries_in(dir.path()), 1u);
}

// Write-back after a reload: the text written once is a fixed point.
TEST(ini_file, written_files_reload_to_the_same_text) {
  temp_dir dir;
  for (const char* name : {"binary.ini", "comments.ini", "high_bytes.ini", "neither.ini"}) {
    std::string path = copy_fixture(dir, name);
    { QvoIniFile(path).WriteDouble("", "", 0); }
    // The unnamed store is destroyed at the end of its own statement, so the file is already
    // written. The first round may change line endings, which is why the second round is compared
    // with this text and not with the fixture.
    std::string once = file_text(path);
    { QvoIniFile(path).WriteDouble("", "", 0); }
    EXPECT_EQ(file_text(path), once) << name;
  }
}

namespace {

// The store's lookups as plain scans over a list of lines: what the indexed
// lookups must agree with.
struct plain_store {
  // The lines in file order; an index into this vector means the same as an index into the store's
  // list.
  std::vector<config::ini_line> lines;

  int find_section(const std::string& s, bool create) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].kind == config::INI_SECTION && lines[i].text == s) return static_cast<int>(i);
    return create ? add_section(s) : -1;
  }
  int add_section(const std::string& s) {
    lines.push_back({s, "", config::INI_SECTION});
    return static_cast<int>(lines.size()) - 1;
  }
  // Searches only the first section of that name, so a key that stands only under a second [A] is
  // not found. With create set, a missing section is added as well.
  int find_key(const std::string& s, const std::string& k, bool create) {
    int h = find_section(s, create);
    if (h < 0) return -1;
    std::size_t i = static_cast<std::size_t>(h) + 1;
    // Only lines of kind INI_OTHER are passed over. Comments and blank lines match by their text,
    // so the key "; c" finds the comment line and an empty key can find a blank one.
    for (; i < lines.size() && lines[i].kind != config::INI_SECTION; ++i)
      if (lines[i].kind != config::INI_OTHER && lines[i].text == k) return static_cast<int>(i);
    // The scan stopped at the next header or at the end, so the new key becomes the last line of
    // its section.
    return create ? insert_key(static_cast<int>(i), k) : -1;
  }
  int insert_key(int at, const std::string& k) {
    lines.insert(lines.begin() + at, {k, "", config::INI_KEY});
    return at;
  }
  // Removes the first section of the name up to the next header; a later duplicate stays and
  // becomes the one that lookups find.
  int delete_section(const std::string& s) {
    int h = find_section(s, false);
    if (h < 0) return -1;
    auto b = lines.begin() + h, e = b + 1;
    while (e != lines.end() && e->kind != config::INI_SECTION) ++e;
    lines.erase(b, e);
    return 0;
  }
};

}  // namespace

// Random runs of every lookup and change, over duplicate sections and keys,
// comments, blank and odd lines: the same indexes and the same bytes.
TEST(ini_file, indexed_lookups_agree_with_plain_scans) {
  const std::string start =
      "top=0\n[A]\nk=1\n; c\nk=2\n\nodd line\n[B]\nx=1\n[A]\nk=3\n[a]\nK=4\n[]\n=e\n";
  const char* sections[] = {"A", "B", "a", "", "C", "D"};
  const char* keys[] = {"k", "K", "x", "", "; c", "odd line", "n1", "n2", "top"};
  temp_dir dir;
  // The seed is fixed, so a failure comes back on the next run with the same standard library. The
  // generator is not reset between runs, so the 40 runs take different steps.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int run = 0; run < 40; ++run) {
    std::string path = with_content(dir, start);
    plain_store ref;
    std::string expected;
    {
      QvoIniFile ini(path);
      // The reference starts from the lines the store parsed, so this test checks lookups and
      // changes, not the parsing.
      for (int i = 0; i < ini.sl.count(); ++i) ref.lines.push_back(*ini.sl[i]);
      for (int step = 0; step < 300; ++step) {
        // The arguments are the lengths of the two arrays and must change with them.
        const std::string s = sections[pick(6)], k = keys[pick(9)];
        SCOPED_TRACE(std::to_string(run) + "/" + std::to_string(step) + " [" + s + "] " + k);
        switch (pick(8)) {
          case 0: {
            const bool create = pick(2);
            ASSERT_EQ(ini.FindSection(s, create), ref.find_section(s, create));
            break;
          }
          case 1: ASSERT_EQ(ini.FindKey(s, k, false), ref.find_key(s, k, false)); break;
          case 2: {
            const std::string v = std::to_string(step);
            ini.WriteString(s, k, v);
            // The reference creates a missing section or key in the same call, as WriteString
            // does, and the index it returns is then valid for storing the value.
            ref.lines[static_cast<std::size_t>(ref.find_key(s, k, true))].value = v;
            break;
          }
          case 3: {
            // The added 1 allows the position just past the last line, so appending is tried as
            // well as inserting.
            const int at = pick(static_cast<int>(ref.lines.size()) + 1);
            ASSERT_EQ(ini.InsertKey(at, k), ref.insert_key(at, k));
            break;
          }
          case 4:
            // Adding a section happens on one in four of these picks, so on about 1 step in 32, or
            // some nine times in a run of 300. Deleting below has the same odds.
            if (pick(4) == 0) {
              ASSERT_EQ(ini.AddSection(s), ref.add_section(s));
            }
            break;
          case 5:
            if (pick(4) == 0) {
              ASSERT_EQ(ini.DeleteSection(s), ref.delete_section(s));
            }
            break;
          case 6:
            ASSERT_EQ(ini.ReadString(s, k, "?"), ref.find_key(s, k, false) < 0
                                                     ? "?"
                                                     : ref.lines[ref.find_key(s, k, false)].value);
            break;
          default: ASSERT_EQ(ini.SectionExists(s), ref.find_section(s, false) >= 0);
        }
        // Compared after each step, so a line too many or too few is caught at the step that
        // caused it.
        ASSERT_EQ(ini.sl.count(), static_cast<int>(ref.lines.size()));
      }
      // Builds the file text from the reference. A value is written for keys only: one that
      // WriteString stored on a comment or blank line does not appear in the file.
      for (const auto& e : ref.lines) {
        expected += e.kind == config::INI_SECTION ? "[" + e.text + "]"
                    : e.kind == config::INI_KEY   ? e.text + "=" + e.value
                                                  : e.text;
        expected += "\r\n";
      }
      // Makes sure the store is written when the block ends, even if a run happened to contain no
      // WriteString.
      ini.WriteDouble("", "", 0);
    }
    ASSERT_EQ(file_text(path), expected) << run;
  }
}
