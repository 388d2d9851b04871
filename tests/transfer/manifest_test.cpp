// What an offer carries: gathered from real folders, links and devices left
// out, hashed with BLAKE2b-256.
#include "transfer/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {

namespace fs = std::filesystem;

// Both names are spelled as escaped UTF-8 bytes, so they don't depend on the character set the
// compiler assumes for the source.
const std::string photos = "\xD0\xA4\xD0\xBE\xD1\x82\xD0\xBE";  // Фото
// The emoji takes four bytes in UTF-8 and a surrogate pair in UTF-16, which exercises the name
// conversion on Windows.
const std::string smile = "\xF0\x9F\x98\x80 smile.txt";         // 😀 smile.txt

// The loop variable is unsigned so that bytes from 0x80 up can't give a negative index. 0xBD gives
// 11 and 13, hence "bd".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Adds a separator without looking for one, so DIR must come without a trailing separator. The
// expected source and skipped paths are built with it too.
std::string join(const std::string& dir, const std::string& name) {
  return dir + plat::path_separator() + name;
}

// Made through the platform's calls, so that UTF-8 names are the same
// names on Windows.
void put(const std::string& path, const std::string& data) {
  // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test runs
  // on.
  int err = 0;
  plat::big_file* f = plat::file_create_new(path, err);
  ASSERT_NE(f, nullptr) << path << ": " << plat::error_text(err);
  ASSERT_TRUE(plat::file_write(f, data.data(), data.size(), err));
  plat::file_close(f);
}

void folder(const std::string& path) {
  int err = 0;
  ASSERT_TRUE(plat::make_folder(path, err)) << path << ": " << plat::error_text(err);
}

// A symbolic link where one can be made (Wine's calls say yes and make none).
bool make_link(const std::string& target, const std::string& at, bool to_folder) {
  // With an error code the calls report failure instead of throwing, so a system that refuses
  // links gives false, not an aborted test.
  std::error_code ec;
  if (to_folder) fs::create_directory_symlink(fs::u8path(target), fs::u8path(at), ec);
  else fs::create_symlink(fs::u8path(target), fs::u8path(at), ec);
  // The path is looked at again because a clear error code alone doesn't prove that a link exists.
  int err = 0;
  return !ec && plat::path_kind(at, nullptr, err) == plat::entry_kind::link;
}

// The same bytes on every run, from a generator that wraps at 32 bits. A shorter result is a
// prefix of a longer one.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short cycles.
    // The first x is 3554416254, which gives 0xD3.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The hash of a whole string in one go, the reference that hash_file and gather are measured
// against below.
std::string hash_of(const std::string& data) {
  xfer::hasher h;
  h.update(data.data(), data.size());
  return h.finish();
}

TEST(Hasher, IsBlake2b256) {
  EXPECT_EQ(hex(hash_of("")), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  EXPECT_EQ(hex(hash_of("abc")),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  // Fed in pieces, and again after a finish.
  xfer::hasher h;
  h.update("a", 1);
  h.update("bc", 2);
  EXPECT_EQ(h.finish(), hash_of("abc"));
  // Nothing resets the hasher in between, so the equality below holds only if finish leaves it
  // ready for new input.
  h.update("abc", 3);
  EXPECT_EQ(h.finish(), hash_of("abc"));
}

TEST(HashFile, HashesTheFirstBytesAndTellsOfShortFiles) {
  test::temp_dir dir;
  const std::string path = join(dir.path(), smile);
  const std::string data = pattern((9u << 20) + 3);  // past two progress steps
  put(path, data);
  std::string hash;
  // Starts at a value that is neither success nor the short-file code, so the zero checked below
  // must have been set by the call.
  int err = -5;
  std::vector<std::uint64_t> told;
  ASSERT_TRUE(
      xfer::hash_file(path, data.size(), hash, err, [&](std::uint64_t n) { told.push_back(n); }));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(hash, hash_of(data));
  ASSERT_GE(told.size(), 2u);
  // Progress is a running total that must rise with each call. The last figure may stay below the
  // size here.
  for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i], told[i - 1]);
  EXPECT_LE(told.back(), data.size());

  // The size says how many bytes to hash and need not be the file's length: a longer file is fine,
  // and zero gives the hash of no data.
  ASSERT_TRUE(xfer::hash_file(path, 1000, hash, err));
  EXPECT_EQ(hash, hash_of(data.substr(0, 1000)));
  ASSERT_TRUE(xfer::hash_file(path, 0, hash, err));
  EXPECT_EQ(hash, hash_of(""));

  // One byte more than the file holds. A short file is told by -1, while a missing file or a
  // folder only has to give some nonzero error.
  EXPECT_FALSE(xfer::hash_file(path, data.size() + 1, hash, err));
  EXPECT_EQ(err, -1);
  EXPECT_FALSE(xfer::hash_file(join(dir.path(), "missing"), 1, hash, err));
  EXPECT_NE(err, 0);
  EXPECT_FALSE(xfer::hash_file(dir.path(), 1, hash, err));
  EXPECT_NE(err, 0);

  // Set before the call, so the hashing stops early. It returns false with err 0, which tells a
  // stop from a failure.
  std::atomic<bool> stop{true};
  err = -5;
  EXPECT_FALSE(xfer::hash_file(path, data.size(), hash, err, {}, &stop));
  EXPECT_EQ(err, 0);
}

// Every folder before what it holds, and nothing whose folder is missing.
void expect_folders_first(const xfer::manifest& m) {
  // Maps each path already passed to whether it is a folder. One pass is enough, since a parent
  // must have come earlier.
  std::map<std::string, bool> seen;
  for (const xfer::entry& e : m.entries) {
    // For "top/sub/inner/deep.txt" the parent looked up is "top/sub/inner". A path with no slash
    // is a top-level entry and needs none.
    const std::size_t slash = e.path.rfind('/');
    if (slash != std::string::npos) {
      auto it = seen.find(e.path.substr(0, slash));
      EXPECT_TRUE(it != seen.end() && it->second) << e.path;
    }
    // The insertion fails for a path seen before, so this also catches duplicates.
    EXPECT_TRUE(seen.emplace(e.path, e.folder).second) << e.path;
  }
}

TEST(Gather, WalksFoldersWithoutFollowingLinks) {
  test::temp_dir dir;
  const std::string top = join(dir.path(), "top");
  const std::string big = pattern((1u << 20) + 17);
  folder(top);
  put(join(top, "b.bin"), big);
  folder(join(top, "empty"));
  folder(join(top, "sub"));
  folder(join(join(top, "sub"), "inner"));
  put(join(join(join(top, "sub"), "inner"), "deep.txt"), "deep");
  folder(join(top, photos));
  put(join(join(top, photos), smile), "abc");
  const std::string outside = join(dir.path(), "outside");
  folder(outside);
  put(join(outside, "secret"), "not to be sent");
  const std::string single = join(dir.path(), "single.txt");
  put(single, "");

  std::vector<std::string> left_out;
  if (make_link(join(outside, "secret"), join(top, "link"), false) &&
      make_link(outside, join(top, "folder-link"), true))
    left_out = {join(top, "folder-link"), join(top, "link")};
#ifndef _WIN32
  // Outside Windows links have to work; otherwise the link checks would be passed over unnoticed.
  ASSERT_FALSE(left_out.empty());
  // Opening a fifo to read normally blocks until a writer comes, so gather has to leave it out by
  // its kind.
  ASSERT_EQ(::mkfifo(join(top, "fifo").c_str(), 0600), 0);
  // Skipped paths are expected in walking order: "fifo" sorts before "folder-link" and "link", and
  // the bad name inside "sub" comes after them.
  left_out.insert(left_out.begin(), join(top, "fifo"));
  // A name that is no UTF-8 would make the peer refuse the whole offer.
  put(join(join(top, "sub"), "bad\xFF"), "x");
  left_out.push_back(join(join(top, "sub"), "bad\xFF"));
#endif

  xfer::gathered g;
  std::string error;
  std::vector<std::uint64_t> told;
  // The trailing separator must not cost the folder its name: its entry is still "top". The chosen
  // paths keep their given order, so "single.txt" comes last.
  ASSERT_TRUE(xfer::gather({top + plat::path_separator(), single}, g, error, [&](std::uint64_t n) {
    told.push_back(n);
  })) << error;
  std::vector<std::string> paths;
  for (const xfer::entry& e : g.m.entries) paths.push_back(e.path);
  // Sorted by bytes within a folder: ASCII before Cyrillic.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"top", "top/b.bin", "top/empty", "top/sub", "top/sub/inner",
                                      "top/sub/inner/deep.txt", "top/" + photos,
                                      "top/" + photos + "/" + smile, "single.txt"}));
  expect_folders_first(g.m);
  EXPECT_EQ(g.skipped, left_out);
  // Sources run parallel to the entries: the same index gives the path on disk. Skipped items take
  // no place in either.
  ASSERT_EQ(g.sources.size(), g.m.entries.size());
  EXPECT_EQ(g.sources[1], join(top, "b.bin"));
  EXPECT_EQ(g.sources[7], join(join(top, photos), smile));
  EXPECT_EQ(g.sources[8], single);

  for (std::size_t i = 0; i < g.m.entries.size(); ++i) {
    const xfer::entry& e = g.m.entries[i];
    if (e.folder) {
      EXPECT_EQ(e.size, 0u);
      EXPECT_TRUE(e.hash.empty());
      continue;
    }
    std::string hash;
    int err = 0;
    ASSERT_TRUE(xfer::hash_file(g.sources[i], e.size, hash, err));
    EXPECT_EQ(e.hash, hash) << e.path;
  }
  EXPECT_EQ(g.m.entries[1].size, big.size());
  EXPECT_EQ(g.m.entries[1].hash, hash_of(big));
  EXPECT_EQ(hex(g.m.entries[7].hash),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  EXPECT_EQ(g.m.entries[8].hash, hash_of(""));
  EXPECT_EQ(g.m.file_count(), 4u);
  // 1048593 bytes of b.bin, 4 of "deep" and 3 of "abc" make 1048600; single.txt adds nothing.
  EXPECT_EQ(g.m.total_bytes(), big.size() + 4 + 3);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), g.m.total_bytes());
}

TEST(Gather, RefusesWhatCannotBeOffered) {
  test::temp_dir dir;
  put(join(dir.path(), "x"), "1");
  folder(join(dir.path(), "a"));
  put(join(join(dir.path(), "a"), "x"), "2");
  xfer::gathered g;
  std::string error;

  // Both files would become a top-level entry called "x", and two entries can't share a path.
  EXPECT_FALSE(xfer::gather({join(dir.path(), "x"), join(join(dir.path(), "a"), "x")}, g, error));
  EXPECT_NE(error.find("x"), std::string::npos) << error;

  const std::string missing = join(dir.path(), "missing");
  EXPECT_FALSE(xfer::gather({missing}, g, error));
  EXPECT_NE(error.find(missing), std::string::npos) << error;

  // A root has no last name that could serve as the entry's path.
  EXPECT_FALSE(xfer::gather({plat::is_windows_build() ? "C:\\" : "/"}, g, error));
  EXPECT_FALSE(error.empty());

  // A link chosen by itself is left out, not followed.
  if (make_link(join(dir.path(), "x"), join(dir.path(), "l"), false)) {
    ASSERT_TRUE(xfer::gather({join(dir.path(), "l"), join(dir.path(), "a")}, g, error)) << error;
    EXPECT_EQ(g.skipped, std::vector<std::string>{join(dir.path(), "l")});
    // Just "a" and "a/x": the link adds no entry, and nothing stays in g from the calls before.
    EXPECT_EQ(g.m.entries.size(), 2u);
  }

  std::atomic<bool> stop{true};
  EXPECT_FALSE(xfer::gather({join(dir.path(), "a")}, g, error, {}, &stop));
}

#ifdef MERVOK_LINK_FIXTURE
// Links made on the host (Wine makes none): a link to a folder is left out
// under Wine too, and so is one pointing nowhere.
TEST(Gather, LeavesOutHostLinksUnderWine) {
  const std::string top = MERVOK_LINK_FIXTURE;
  int err = 0;
  if (plat::path_kind(join(top, "folder"), nullptr, err) != plat::entry_kind::folder)
    GTEST_SKIP() << "no links made (run through ctest)";
  xfer::gathered g;
  std::string error;
  ASSERT_TRUE(xfer::gather({top}, g, error)) << error;
  std::vector<std::string> paths;
  for (const xfer::entry& e : g.m.entries) paths.push_back(e.path);
  // The exact list shows that nothing else in the fixture got in.
  EXPECT_EQ(paths, (std::vector<std::string>{"big-links", "big-links/folder"}));
  EXPECT_NE(std::find(g.skipped.begin(), g.skipped.end(), join(top, "folder-link")),
            g.skipped.end());
}
#endif

#ifndef _WIN32
// More entries than an offer may hold fail before anything is hashed.
TEST(Gather, StopsAtTheEntryLimit) {
  test::temp_dir dir;
  const std::string top = join(dir.path(), "many");
  folder(top);
  for (std::size_t i = 0; i < xfer::max_entries; ++i) {  // with the folder: one too many
    int err = 0;
    plat::big_file* f = plat::file_create_new(join(top, std::to_string(i)), err);
    ASSERT_NE(f, nullptr) << plat::error_text(err);
    plat::file_close(f);
  }
  xfer::gathered g;
  std::string error;
  EXPECT_FALSE(xfer::gather({top}, g, error));
  // The message must name the limit, which tells this failure from an ordinary file error.
  EXPECT_NE(error.find(std::to_string(xfer::max_entries)), std::string::npos) << error;
}
#endif

}  // namespace
