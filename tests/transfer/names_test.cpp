// Names from a peer: what is refused, what is made safe, and where each
// entry of an offer lands below the chosen folder.
#include "transfer/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using xfer::name_verdict;

// Puts the components into one string so that a table row can hold its expected result as plain
// text, for example photos|_CON|a. The bar suits as a separator because a made-safe name holds
// none: the tables expect it to become an underscore.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "|") + p;
  return out;
}

// Takes one character at a time: the lead byte gives the length, then that many bytes less one
// must be continuation bytes. This checks the structure and not the encoded value, which is enough
// to show that a cut did not split a character.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The top bits give the length: 0xD0 >> 5 is 6, so two bytes; 0xF0 >> 3 is 30, so four. A
    // continuation byte such as 0xB6 matches no case and gets 0, as does 0xFF, so neither can
    // start a character.
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    // Must come before the loop, which reads up to s[i + len - 1]. A length of zero has to stop
    // here too, or i would not advance.
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string cyr = "\xD0\xB6";            // ж
const std::string smile = "\xF0\x9F\x98\x80";  // 😀

TEST(SafePath, RefusesNamesThatLeaveTheFolder) {
  // These are refused whole, not repaired. A dot component is refused wherever it stands, even in
  // a/../b, which would resolve to a place inside the folder, and so is the empty component that a
  // doubled or final slash makes. One letter and a colon at the start are refused as well, so a:b
  // is here while ab:c is among the names made safe.
  const std::string refused[] = {
      "",
      ".",
      "..",
      "a/../b",
      "a/./b",
      "../x",
      "a/..",
      "/etc/x",
      "/",
      "\\x",
      "\\\\server\\share\\x",
      "C:x",
      "c:\\x",
      "Z:",
      "a:b",
      "a//b",
      "a/",
      std::string("bad\xFF name"),
      std::string("\xC0\xAF"),          // an overlong '/'
      std::string("\xED\xA0\x80.txt"),  // a UTF-16 surrogate
      std::string("\xF4\x90\x80\x80"),  // past U+10FFFF
      std::string("cut \xD0"),          // a sequence cut short
      std::string(xfer::max_path_bytes + 1, 'a'),
  };
  for (const std::string& path : refused) {
    // Starts with a leftover element, so the check below shows that a refusal empties the caller's
    // vector and does not just leave it untouched.
    std::vector<std::string> parts{"stale"};
    EXPECT_EQ(xfer::safe_path(path, parts), name_verdict::refused) << path;
    EXPECT_TRUE(parts.empty()) << path;
  }
}

TEST(SafePath, MakesOddNamesSafe) {
  struct row {
    std::string in, out;
  };
  // A forbidden or control character becomes one underscore, so the two bytes of U+0085 give a
  // single one. Dots and blanks at the end are dropped, and a name with nothing left becomes an
  // underscore. A device name gets an underscore in front, judged by the part before the first dot
  // without its trailing blanks: "aux .txt" counts as aux. Backslashes are replaced and do not
  // split, so dir\..\x stays one component.
  const row rows[] = {
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"NUL", "_NUL"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"COM1", "_COM1"},
      {"LPT9.log", "_LPT9.log"},
      {"Con ", "_Con"},
      {"aux .txt", "_aux .txt"},
      {"CONOUT$", "_CONOUT$"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"},  // COM¹
      {"a.", "a"},
      {"a. . ", "a"},
      {"...", "_"},
      {" ", "_"},
      {std::string("x\x01y"), "x_y"},
      {std::string("n\0ul", 4), "n_ul"},
      {"tab\there", "tab_here"},
      {"del\x7F", "del_"},
      {"c1\xC2\x85line", "c1_line"},  // U+0085, a C1 control
      {"a<b>c", "a_b_c"},
      {"ab:c", "ab_c"},
      {"stream.txt:hidden", "stream.txt_hidden"},
      {"q?*|\"", "q____"},
      {"dir\\..\\x", "dir_.._x"},
      {"photos/CON/a.", "photos|_CON|a"},
      {"x/lpt1", "x|_lpt1"},
  };
  for (const row& r : rows) {
    std::vector<std::string> parts;
    EXPECT_EQ(xfer::safe_path(r.in, parts), name_verdict::made_safe) << r.in;
    EXPECT_EQ(joined(parts), r.out) << r.in;
  }
}

TEST(SafePath, KeepsOrdinaryNames) {
  // Near misses of the rules above: COM10 has a digit too many, LPT has none, CONSOLE and nullable
  // just begin like devices. Dots and blanks at the start stay, since trimming works at the end of
  // a name.
  const std::string kept[] = {
      "a",
      "photos/2026/a.jpg",
      "COM10",
      "CONSOLE.txt",
      "nullable",
      "LPT",
      ".profile",
      "..hidden",
      "a b",
      " leading blank",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80.txt",
      smile + " party/" + smile + ".png",
      "\xE4\xB8\xAD\xE6\x96\x87.doc",
  };
  for (const std::string& path : kept) {
    std::vector<std::string> parts;
    EXPECT_EQ(xfer::safe_path(path, parts), name_verdict::ok) << path;
    std::string back;
    for (const std::string& p : parts) back += (back.empty() ? "" : "/") + p;
    EXPECT_EQ(back, path);
  }
}

// A long name is cut at a character, never inside one, and keeps its
// extension; the path as a whole may be long.
TEST(SafePath, CutsLongComponentsAtACharacter) {
  struct row {
    std::string in, ext;
  };
  // The second row has 1 + 60 * 4 + 5 = 246 bytes. Keeping .jpeg leaves 195 for the rest, and x
  // with 48 whole characters takes 193, so at most 198 bytes can come out. In the fourth row the
  // text after the dot is 240 bytes long, too long to keep as an extension, so the cut falls
  // inside it.
  const row rows[] = {
      {repeat(cyr, 150) + ".txt", ".txt"},
      {"x" + repeat(smile, 60) + ".jpeg", ".jpeg"},
      {repeat(smile, 70), ""},
      {"a." + repeat(cyr, 120), ""},  // no extension worth keeping
      {repeat("b", 300) + ".tar.gz", ".gz"},
  };
  for (const row& r : rows) {
    std::vector<std::string> parts;
    ASSERT_EQ(xfer::safe_path("folder/" + r.in, parts), name_verdict::made_safe);
    ASSERT_EQ(parts.size(), 2u);
    const std::string& out = parts[1];
    EXPECT_LE(out.size(), 200u) << r.in;
    EXPECT_GT(out.size(), 190u) << r.in;
    EXPECT_TRUE(valid_utf8(out)) << out;
    // Has to end the test on failure, as the unsigned subtraction below would wrap round.
    ASSERT_GE(out.size(), r.ext.size());
    EXPECT_EQ(out.substr(out.size() - r.ext.size()), r.ext);
    // What stands before the extension must be an unchanged beginning of the input, so the cut
    // takes bytes just in front of the extension and replaces nothing.
    const std::string stem = out.substr(0, out.size() - r.ext.size());
    EXPECT_EQ(r.in.compare(0, stem.size(), stem), 0) << out;
  }
  // The whole path may be as long as the limit.
  std::string path;
  while (path.size() + 101 <= xfer::max_path_bytes) path += std::string(100, 'p') + "/";
  // The loop stops with at most 100 bytes to go, and this component fills them. No component is
  // longer than 100 bytes, which keeps the 200-byte cut out of play.
  path += std::string(xfer::max_path_bytes - path.size(), 'f');
  ASSERT_EQ(path.size(), xfer::max_path_bytes);
  std::vector<std::string> parts;
  EXPECT_EQ(xfer::safe_path(path, parts), name_verdict::ok);
}

// Whatever comes in, what goes out is a plain name: names built from the
// pieces hostile ones are made of.
TEST(SafePath, WhatComesOutIsAlwaysAPlainName) {
  const std::string pieces[] = {"a",
                                "CON",
                                "con",
                                "lpt1",
                                "COM\xC2\xB9",
                                ".",
                                "..",
                                "/",
                                "\\",
                                ":",
                                " ",
                                "\x01",
                                std::string(1, '\0'),
                                "\x7F",
                                "\xC2\x85",
                                "<",
                                "?",
                                "*",
                                "|",
                                "\"",
                                cyr,
                                smile,
                                "\xFF",
                                "\xC0\xAF",
                                std::string(120, 'x'),
                                "C",
                                ".txt",
                                "$"};
  // A fixed seed makes each run draw the same paths, so a failure can be repeated. The index below
  // uses the high half of x because the low bits of such a generator repeat quickly.
  std::uint32_t x = 2026;
  for (int round = 0; round < 20000; ++round) {
    std::string path;
    const int n = 1 + round % 12;
    for (int i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      path += pieces[(x >> 16) % (sizeof pieces / sizeof pieces[0])];
    }
    std::vector<std::string> parts;
    if (xfer::safe_path(path, parts) == name_verdict::refused) {
      EXPECT_TRUE(parts.empty());
      continue;
    }
    ASSERT_FALSE(parts.empty()) << path;
    for (const std::string& c : parts) {
      // Ends the test on failure, since back() below must not be called on an empty string.
      ASSERT_FALSE(c.empty()) << path;
      EXPECT_NE(c, ".");
      EXPECT_NE(c, "..");
      EXPECT_LE(c.size(), 200u) << path;
      EXPECT_TRUE(valid_utf8(c)) << path;
      // The ten characters include DEL, so the loop on the next line just has to cover the bytes
      // under 0x20. That loop reads them as unsigned, or UTF-8 bytes from 0x80 up could count as
      // negative and fail.
      EXPECT_EQ(c.find_first_of(std::string("<>:\"/\\|?*\x7F", 10)), std::string::npos) << c;
      for (unsigned char b : c) EXPECT_GE(b, 0x20) << path;
      EXPECT_EQ(c.find("\xC2\x85"), std::string::npos) << c;
      EXPECT_NE(c.back(), '.') << c;
      EXPECT_NE(c.back(), ' ') << c;
      // Reduces the component to the part that can name a device: up to the first dot, without
      // trailing blanks, in ASCII capitals. A component "con .txt" would become CON here and fail.
      std::string base = c.substr(0, c.find('.'));
      while (!base.empty() && base.back() == ' ') base.pop_back();
      for (char& ch : base) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
      for (const char* dev : {"CON", "PRN", "AUX", "NUL", "COM1", "LPT1", "COM\xC2\xB9"})
        EXPECT_NE(base, dev) << c;
    }
  }
}

TEST(NumberedName, GoesBeforeTheExtension) {
  struct row {
    std::string in;
    int n;
    std::string out;
  };
  // The number goes before the last dot, except that .tar.gz stays together as one extension. A
  // dot at the very start begins no extension, so .profile gets its number at the end while
  // .config.json is split at its second dot.
  const row rows[] = {
      {"archive.tar.gz", 2, "archive (2).tar.gz"},
      {".profile", 2, ".profile (2)"},
      {".config.json", 3, ".config (3).json"},
      {"photo.jpg", 3, "photo (3).jpg"},
      {"README", 2, "README (2)"},
      {"my.photo.jpg", 2, "my.photo (2).jpg"},
      {"v1.2.docx", 2, "v1.2 (2).docx"},
      {"\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE.png", 12, "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE (12).png"},
  };
  for (const row& r : rows) EXPECT_EQ(xfer::numbered_name(r.in, r.n), r.out) << r.in;
  EXPECT_EQ(xfer::part_name("photos/a.jpg"), "photos/a.jpg.part");
}

// Keeps the entries in the order given, which matters: of two names that clash, the earlier one
// keeps its plain form. A file gets a filler hash of full length; a folder keeps the default size
// and hash.
xfer::manifest offer(const std::vector<std::pair<std::string, bool>>& entries) {
  xfer::manifest m;
  for (const auto& [path, folder] : entries) {
    xfer::entry e;
    e.path = path;
    e.folder = folder;
    if (!folder) {
      e.size = 1;
      e.hash = std::string(xfer::hash_bytes, 'h');
    }
    m.entries.push_back(e);
  }
  return m;
}

struct planned {
  bool ok;
  std::vector<std::string> targets;
  std::string bad;
  int made_safe;
  std::vector<std::string> asked;
};

planned plan(const xfer::manifest& m, bool fold, const std::set<std::string>& there = {}) {
  planned p;
  // Starts at a value no count can have, so it shows if plan_targets leaves it unset.
  p.made_safe = -1;
  auto exists = [&](const std::string& name) {
    p.asked.push_back(name);
    return there.count(name) > 0;
  };
  p.ok = xfer::plan_targets(m, fold, exists, p.targets, p.bad, p.made_safe);
  return p;
}

const std::string file_cyr = "\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.txt";     // Файл.txt
const std::string file_cyr_up = "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.txt";  // ФАЙЛ.txt

TEST(PlanTargets, NamesThatDifferInCaseClashWhenFolded) {
  const auto m = offer({{"Readme.txt", false},
                        {"README.TXT", false},
                        {"readme.txt", false},
                        {"Docs", true},
                        {"Docs/a", false},
                        {"docs", true},
                        {"docs/A", false},
                        {file_cyr, false},
                        {file_cyr_up, false}});
  // README.TXT meets Readme.txt and takes 2, keeping its own capitals. For readme.txt the number 2
  // is then gone as well, since "readme (2).txt" folds to the same text, so it gets 3. The folder
  // docs becomes "docs (2)", and docs/A follows it there, where it no longer meets Docs/a.
  planned folded = plan(m, true);
  ASSERT_TRUE(folded.ok) << folded.bad;
  EXPECT_EQ(folded.targets,
            (std::vector<std::string>{"Readme.txt", "README (2).TXT", "readme (3).txt", "Docs",
                                      "Docs/a", "docs (2)", "docs (2)/A", file_cyr,
                                      "\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B (2).txt"}));
  EXPECT_EQ(folded.made_safe, 0);

  planned exact = plan(m, false);
  ASSERT_TRUE(exact.ok);
  std::vector<std::string> same;
  for (const auto& e : m.entries) same.push_back(e.path);
  EXPECT_EQ(exact.targets, same);
}

// Only the first component is looked for in the folder: what is below it
// is new with it. A file's part counts as taken too.
TEST(PlanTargets, WhatIsThereAlreadyGetsANumberedName) {
  const auto m = offer({{"a.txt", false},
                        {"b.txt", false},
                        {"photos", true},
                        {"photos/x.jpg", false},
                        {"c.txt", false},
                        {"new.txt", false}});
  // The name b.txt is free but its part name is not, so the file moves to "b (2).txt"; c.txt has
  // to pass over the 2 that exists already.
  planned p = plan(m, false, {"a.txt", "b.txt.part", "photos", "c.txt", "c (2).txt"});
  ASSERT_TRUE(p.ok) << p.bad;
  EXPECT_EQ(p.targets, (std::vector<std::string>{"a (2).txt", "b (2).txt", "photos (2)",
                                                 "photos (2)/x.jpg", "c (3).txt", "new.txt"}));
  for (const std::string& asked : p.asked)
    EXPECT_EQ(asked.find('/'), std::string::npos) << "looked below a new folder: " << asked;
}

TEST(PlanTargets, PartNamesAndSafeNamesStayUnique) {
  const auto m = offer({{"a.txt", false},
                        {"a.txt.part", false},
                        {"CON", true},
                        {"CON/x.", false},
                        {"_CON", true},
                        {"ab:c", false},
                        {"ab_c", false}});
  planned p = plan(m, false);
  ASSERT_TRUE(p.ok) << p.bad;
  ASSERT_EQ(p.targets.size(), m.entries.size());
  EXPECT_EQ(p.targets[0], "a.txt");
  EXPECT_NE(p.targets[1], "a.txt.part");  // the first one's part
  EXPECT_EQ(p.targets[2], "_CON");
  EXPECT_EQ(p.targets[3], "_CON/x");
  EXPECT_EQ(p.targets[4], "_CON (2)");
  EXPECT_EQ(p.targets[5], "ab_c");
  EXPECT_EQ(p.targets[6], "ab_c (2)");
  // CON, CON/x. and ab:c count once each, although CON/x. changes in both components. Getting a
  // number does not count.
  EXPECT_EQ(p.made_safe, 3);
  // One set holds targets and part names together, so a target equal to another file's part name
  // fails too.
  std::set<std::string> taken;
  for (std::size_t i = 0; i < p.targets.size(); ++i) {
    EXPECT_TRUE(taken.insert(p.targets[i]).second) << p.targets[i];
    if (!m.entries[i].folder) {
      EXPECT_TRUE(taken.insert(xfer::part_name(p.targets[i])).second) << p.targets[i];
    }
  }
}

TEST(PlanTargets, OneBadEntryRefusesTheOffer) {
  // The bad entry stands last in each offer, so back().first serves as the expected name. Good
  // entries before it must leave no targets behind.
  const std::vector<std::vector<std::pair<std::string, bool>>> offers = {
      {{"ok.txt", false}, {"../evil", false}},
      {{"ok.txt", false}, {"/etc/passwd", false}},
      {{"a/b.txt", false}},                // its folder is not in the offer
      {{"a", false}, {"a/b.txt", false}},  // in a file
      {{"a", true}, {"b", true}, {"c/d", false}},
      {{"C:autoexec.bat", false}},
  };
  for (const auto& entries : offers) {
    planned p = plan(offer(entries), true);
    EXPECT_FALSE(p.ok) << entries.back().first;
    EXPECT_EQ(p.bad, entries.back().first);
    EXPECT_TRUE(p.targets.empty());
  }
  // A folder where every name is taken: refused, not an endless search.
  auto everything = [](const std::string&) { return true; };
  std::vector<std::string> targets;
  std::string bad;
  int made_safe = 0;
  EXPECT_FALSE(
      xfer::plan_targets(offer({{"x", false}}), false, everything, targets, bad, made_safe));
  EXPECT_EQ(bad, "x");
}

}  // namespace
