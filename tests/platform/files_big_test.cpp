// The calls file transfers read and write with: never over anything, never
// through a link, 64-bit offsets, and UTF-8 names through the wide calls.
#include "platform/platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include "posix_env.h"
#endif

namespace {

namespace fs = std::filesystem;

// The bytes are written as escapes, so the name does not depend on the character set the compiler
// assumes for the source.
const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt";  // Привет.txt
// The first character lies beyond U+FFFF: four bytes in UTF-8 and a surrogate pair in UTF-16, so a
// conversion that handles one wide unit at a time would spoil it.
const std::string emoji = "\xF0\x9F\x98\x80 smile.txt";  // 😀 smile.txt

// The separator is added unconditionally, so DIR must come without a trailing one.
std::string join(const std::string& dir, const std::string& name) {
  return dir + plat::path_separator() + name;
}

// Writes DATA as a new file through the calls under test.
void create_with(const std::string& path, const std::string& data) {
  int err = 0;
  plat::big_file* f = plat::file_create_new(path, err);
  // A fatal assertion returns from this helper only. The calling test is marked as failed but runs
  // on, so later failures in it may just follow from this one.
  ASSERT_NE(f, nullptr) << path << ": " << plat::error_text(err);
  ASSERT_TRUE(plat::file_write(f, data.data(), data.size(), err)) << plat::error_text(err);
  EXPECT_TRUE(plat::file_sync(f, err));
  plat::file_close(f);
}

// Everything from the start of the file at PATH, through the calls under test.
std::string read_all(const std::string& path) {
  int err = 0;
  plat::big_file* f = plat::file_open_read(path, err);
  // The failure is returned as if it were content, so a comparison in the caller fails and prints
  // the system's error text.
  if (!f) return "<cannot open: " + plat::error_text(err) + ">";
  std::string out;
  char buf[7];  // small, so that reads end in the middle of the data
  for (;;) {
    long long n = plat::file_read(f, buf, sizeof buf, err);
    // Zero is the end of the file and a negative count a failure. "hello world" arrives as 7
    // bytes, then 4, then 0.
    if (n <= 0) {
      if (n < 0) out += "<read failed>";
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  plat::file_close(f);
  return out;
}

// A symbolic link, where this system and account can make one.
bool make_link(const std::string& target, const std::string& link, bool folder) {
  // The error_code overloads report a refusal instead of throwing, so a Windows account without
  // the right to make links leads to a skipped test and not a failed one.
  std::error_code ec;
  // Windows has separate kinds of links for files and folders, so the caller has to say which one
  // the target is.
  if (folder) fs::create_directory_symlink(fs::u8path(target), fs::u8path(link), ec);
  else fs::create_symlink(fs::u8path(target), fs::u8path(link), ec);
  return !ec;
}

void remove_folder(const std::string& path) {
#ifdef _WIN32
  // UTF-16 never needs more units than UTF-8 needs bytes, so the byte length is always enough
  // room.
  std::wstring w(path.size(), L'\0');
  // The conversion is an argument of resize and so runs first, while the buffer still has its full
  // length. Its result, the number of units written, then cuts the string to fit.
  w.resize(static_cast<std::size_t>(MultiByteToWideChar(
      CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &w[0], static_cast<int>(w.size()))));
  // The prefix lifts the usual path length limit but also turns off path clean-up by the system,
  // so the path must be absolute and use backslashes only. Like rmdir, the call removes empty
  // folders only.
  RemoveDirectoryW((L"\\\\?\\" + w).c_str());
#else
  ::rmdir(path.c_str());
#endif
}

// Covers the collisions of a file or folder with what is already there. The error has to be
// recognised by exists_error, because callers can tell a taken name from other failures only that
// way.
TEST(BigFiles, CreateNewNeverReplacesAnything) {
  temp_dir dir;
  const std::string path = join(dir.path(), "a.bin");
  create_with(path, "first");
  int err = 0;
  EXPECT_EQ(plat::file_create_new(path, err), nullptr);
  EXPECT_TRUE(plat::exists_error(err)) << plat::error_text(err);
  // Reading the old text back shows that the refused create did not empty the file on its way to
  // failing.
  EXPECT_EQ(read_all(path), "first");

  // A folder is "something there" as well.
  ASSERT_TRUE(plat::make_folder(join(dir.path(), "sub"), err));
  EXPECT_EQ(plat::file_create_new(join(dir.path(), "sub"), err), nullptr);
  EXPECT_TRUE(plat::exists_error(err)) << plat::error_text(err);
  EXPECT_FALSE(plat::make_folder(join(dir.path(), "sub"), err));
  EXPECT_TRUE(plat::exists_error(err)) << plat::error_text(err);
  EXPECT_FALSE(plat::make_folder(path, err));
  EXPECT_TRUE(plat::exists_error(err)) << plat::error_text(err);

  // Missing folders on the way are no "exists".
  EXPECT_EQ(plat::file_create_new(join(join(dir.path(), "none"), "x"), err), nullptr);
  EXPECT_NE(err, 0);
  EXPECT_FALSE(plat::exists_error(err));
}

TEST(BigFiles, ResumeWritesAtTheEndAndTruncateCuts) {
  temp_dir dir;
  const std::string path = join(dir.path(), "part");
  create_with(path, "hello");
  int err = 0;
  // 99 is a wrong answer on purpose: only a call that fills in the size can turn it into 5.
  std::uint64_t size = 99;
  plat::big_file* f = plat::file_open_resume(path, size, err);
  ASSERT_NE(f, nullptr) << plat::error_text(err);
  EXPECT_EQ(size, 5u);
  // There is no seek before this write, so the text lands after "hello" only if opening for resume
  // puts the position at the end.
  ASSERT_TRUE(plat::file_write(f, " world", 6, err));
  plat::file_close(f);
  EXPECT_EQ(read_all(path), "hello world");

  f = plat::file_open_resume(path, size, err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(size, 11u);
  // The position follows the cut: the next write goes right after it.
  ASSERT_TRUE(plat::file_truncate(f, 2, err)) << plat::error_text(err);
  // The cut leaves "he" and the write makes it "hey". Had the position stayed at 11, the file
  // would be 12 bytes long with a gap of zeros in the middle.
  ASSERT_TRUE(plat::file_write(f, "y", 1, err));
  plat::file_close(f);
  EXPECT_EQ(read_all(path), "hey");

  EXPECT_EQ(plat::file_open_resume(join(dir.path(), "missing"), size, err), nullptr);
  EXPECT_NE(err, 0);
  // A folder is refused by both ways of opening, even though the path exists.
  EXPECT_EQ(plat::file_open_resume(dir.path(), size, err), nullptr);
  EXPECT_NE(err, 0);
  EXPECT_EQ(plat::file_open_read(dir.path(), err), nullptr);
  EXPECT_NE(err, 0);
}

// A 32-bit offset or size anywhere on the way would land near the start.
TEST(BigFiles, OffsetsPastFourGigabytesOnASparseFile) {
  temp_dir dir;
  const std::string path = join(dir.path(), "sparse");
  // This is 4294967298. Cut to 32 bits it becomes 2, which falls inside "head", so a truncated
  // offset does visible damage there.
  const std::uint64_t beyond = (std::uint64_t(1) << 32) + 2;
  int err = 0;
  plat::big_file* f = plat::file_create_new(path, err);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(plat::file_write(f, "head", 4, err));
  // Truncating to a larger size extends the file. The new stretch reads as zeros, and on file
  // systems with sparse files it takes hardly any disk space.
  ASSERT_TRUE(plat::file_truncate(f, beyond + 10, err)) << plat::error_text(err);
  ASSERT_TRUE(plat::file_seek(f, beyond, err)) << plat::error_text(err);
  ASSERT_TRUE(plat::file_write(f, "xyz", 3, err)) << plat::error_text(err);
  plat::file_close(f);

  std::uint64_t size = 0;
  EXPECT_EQ(plat::path_kind(path, &size, err), plat::entry_kind::file);
  // The three bytes end at beyond + 3, inside the extended size, so the write must not have
  // changed the length.
  EXPECT_EQ(size, beyond + 10);
  std::vector<plat::folder_entry> list;
  ASSERT_TRUE(plat::list_folder(dir.path(), list, err));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].size, beyond + 10);

  f = plat::file_open_read(path, err);
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  ASSERT_TRUE(plat::file_seek(f, beyond - 1, err));
  ASSERT_EQ(plat::file_read(f, buf, 5, err), 5);
  // One zero from the gap, the three bytes written, and one zero after them. The explicit length
  // is needed because the literal starts with a NUL, which would otherwise end the string at once.
  EXPECT_EQ(std::string(buf, 5), std::string("\0xyz\0", 5));
  ASSERT_TRUE(plat::file_seek(f, beyond + 8, err));
  // Only two bytes are left between beyond + 8 and the end at beyond + 10, so a request for eight
  // gives 2, and the next one gives 0 for the end of the file.
  EXPECT_EQ(plat::file_read(f, buf, sizeof buf, err), 2);
  EXPECT_EQ(plat::file_read(f, buf, sizeof buf, err), 0);
  ASSERT_TRUE(plat::file_seek(f, 1, err));
  ASSERT_EQ(plat::file_read(f, buf, 3, err), 3);
  // Had the write landed at offset 2, the file would start with "hexyz" and this would read "exy".
  EXPECT_EQ(std::string(buf, 3), "ead");
  plat::file_close(f);

  f = plat::file_open_resume(path, size, err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(size, beyond + 10);
  // Cuts from above 4 GiB down to 4 bytes, so the size passes through the call in both directions:
  // growing earlier, shrinking here.
  ASSERT_TRUE(plat::file_truncate(f, 4, err));
  plat::file_close(f);
  EXPECT_EQ(read_all(path), "head");
}

TEST(BigFiles, RenameNeverReplaces) {
  temp_dir dir;
  const std::string a = join(dir.path(), "a.part"), b = join(dir.path(), "b");
  create_with(a, "new");
  create_with(b, "old");
  int err = 0;
  // A refused rename must leave both sides alone: the source keeps its name and the target its
  // content.
  EXPECT_FALSE(plat::rename_no_replace(a, b, err));
  EXPECT_TRUE(plat::exists_error(err)) << plat::error_text(err);
  EXPECT_EQ(read_all(a), "new");
  EXPECT_EQ(read_all(b), "old");

  const std::string c = join(dir.path(), cyrillic);
  ASSERT_TRUE(plat::rename_no_replace(a, c, err)) << plat::error_text(err);
  EXPECT_EQ(plat::path_kind(a, nullptr, err), plat::entry_kind::missing);
  // A missing path is an answer and not a failure, so err is 0 and the caller has to look at the
  // kind.
  EXPECT_EQ(err, 0);
  EXPECT_EQ(read_all(c), "new");

  ASSERT_TRUE(plat::remove_file(c, err));
  EXPECT_EQ(plat::path_kind(c, nullptr, err), plat::entry_kind::missing);
  EXPECT_FALSE(plat::remove_file(c, err));
  EXPECT_NE(err, 0);
}

// The names are made by the wide calls: the system's own tools must see
// the same characters, not the UTF-8 bytes read in some code page.
TEST(BigFiles, ListsUnicodeNamesSortedWithKinds) {
  temp_dir dir;
  int err = 0;
  create_with(join(dir.path(), emoji), "12345");
  create_with(join(dir.path(), cyrillic), "");
  ASSERT_TRUE(plat::make_folder(join(dir.path(), "folder"), err));
  create_with(join(join(dir.path(), "folder"), "inner"), "x");

  // The list starts with a made-up entry to show that list_folder replaces the content: appending
  // would give four entries instead of three.
  std::vector<plat::folder_entry> list{{"stale", plat::entry_kind::other, 1}};
  ASSERT_TRUE(plat::list_folder(dir.path(), list, err)) << plat::error_text(err);
  ASSERT_EQ(list.size(), 3u);
  // The files were created emoji first, so this order comes from the call. It agrees with the
  // order of the UTF-8 bytes: 'f' is 0x66, the Cyrillic name starts with 0xD0 and the emoji with
  // 0xF0. "inner" is not among them, as subfolders are not entered.
  EXPECT_EQ(list[0].name, "folder");
  EXPECT_EQ(list[0].kind, plat::entry_kind::folder);
  EXPECT_EQ(list[1].name, cyrillic);
  EXPECT_EQ(list[1].kind, plat::entry_kind::file);
  EXPECT_EQ(list[1].size, 0u);
  EXPECT_EQ(list[2].name, emoji);
  EXPECT_EQ(list[2].size, 5u);

  for (const std::string& name : {cyrillic, emoji})
    EXPECT_TRUE(fs::exists(fs::path(dir.path()) / fs::u8path(name))) << name;
  EXPECT_EQ(read_all(join(dir.path(), emoji)), "12345");

  ASSERT_TRUE(plat::list_folder(join(dir.path(), "folder"), list, err));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "inner");

  EXPECT_FALSE(plat::list_folder(join(dir.path(), "missing"), list, err));
  EXPECT_NE(err, 0);
  EXPECT_FALSE(plat::list_folder(join(dir.path(), emoji), list, err));
  EXPECT_NE(err, 0);

  std::uint64_t size = 7;
  EXPECT_EQ(plat::path_kind(join(dir.path(), "folder"), &size, err), plat::entry_kind::folder);
  // For a folder the size is set to 0 and not left at the 7 from before, so callers need not clear
  // it first.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(plat::path_kind(join(dir.path(), "nothing"), &size, err), plat::entry_kind::missing);
  EXPECT_EQ(err, 0);
}

// Beyond the old 260-character limit of Windows paths.
TEST(BigFiles, LongPaths) {
  temp_dir dir;
  // The temporary folder's own clean-up knows no long paths: the deep
  // folders go first, deepest first.
  struct remover {
    std::vector<std::string> folders;
    // Locals are destroyed in reverse order, so this runs before the clean-up of dir, also when an
    // assertion leaves the test early. Parents were added before their children, and walking
    // backwards empties each folder before its own turn comes.
    ~remover() {
      for (auto f = folders.rbegin(); f != folders.rend(); ++f) remove_folder(*f);
    }
  } made;
  std::string path = dir.path();
  // With its digit and the separator each level adds 62 characters, so six levels add 372 to the
  // length of the temporary folder's path.
  const std::string part(60, 'd');
  int err = 0;
  for (int i = 0; i < 6; ++i) {
    path = join(path, part + std::to_string(i));
    ASSERT_TRUE(plat::make_folder(path, err)) << path.size() << ": " << plat::error_text(err);
    // Recorded only after it was made, so the clean-up has no folder to remove that this test did
    // not create.
    made.folders.push_back(path);
  }
  ASSERT_GT(path.size(), 300u);
  const std::string file = join(path, cyrillic);
  create_with(file, "deep");
  EXPECT_EQ(read_all(file), "deep");
  std::vector<plat::folder_entry> list;
  ASSERT_TRUE(plat::list_folder(path, list, err)) << plat::error_text(err);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, cyrillic);
  ASSERT_TRUE(plat::rename_no_replace(file, join(path, "moved"), err)) << plat::error_text(err);
  EXPECT_EQ(plat::path_kind(join(path, "moved"), nullptr, err), plat::entry_kind::file);
  std::uint64_t free_bytes = 0;
  EXPECT_TRUE(plat::free_space(path, free_bytes, err)) << plat::error_text(err);
  // The deepest folder must be empty again before the remover runs, since neither system call
  // removes a folder with something in it.
  EXPECT_TRUE(plat::remove_file(join(path, "moved"), err));
}

TEST(BigFiles, LinksAreNeverFollowed) {
  temp_dir dir;
  int err = 0;
  const std::string target = join(dir.path(), "target");
  const std::string folder = join(dir.path(), "folder");
  create_with(target, "secret");
  ASSERT_TRUE(plat::make_folder(folder, err));
  const std::string link = join(dir.path(), "link");
  const std::string dangling = join(dir.path(), "dangling");
  const std::string folder_link = join(dir.path(), "folder-link");
  // The three links are needed together, so the first one that can't be made ends the test as
  // skipped.
  if (!make_link(target, link, false) || !make_link(join(dir.path(), "nowhere"), dangling, false) ||
      !make_link(folder, folder_link, true))
    GTEST_SKIP() << "no symbolic links here";

  EXPECT_EQ(plat::file_open_read(link, err), nullptr);
  EXPECT_NE(err, 0);
  std::uint64_t size = 0;
  EXPECT_EQ(plat::file_open_resume(link, size, err), nullptr);
  EXPECT_NE(err, 0);
  // Creating through a link pointing nowhere would make its target.
  EXPECT_EQ(plat::file_create_new(dangling, err), nullptr);
  EXPECT_TRUE(plat::exists_error(err)) << plat::error_text(err);
  // Shows that the refused create did not make the link's target as a side effect.
  EXPECT_EQ(plat::path_kind(join(dir.path(), "nowhere"), nullptr, err), plat::entry_kind::missing);
  EXPECT_EQ(read_all(target), "secret");

  for (const std::string& l : {link, dangling, folder_link})
    EXPECT_EQ(plat::path_kind(l, &size, err), plat::entry_kind::link) << l;
  // Unlike path_kind, which describes the link itself, folder_exists looks through it: true for a
  // link to a folder, false for one to a file or to nothing.
  EXPECT_TRUE(plat::folder_exists(folder_link));
  EXPECT_FALSE(plat::folder_exists(link));
  EXPECT_FALSE(plat::folder_exists(dangling));
  std::vector<plat::folder_entry> list;
  // Listing does not go through the link, even though folder_exists accepts the same path.
  EXPECT_FALSE(plat::list_folder(folder_link, list, err));
  EXPECT_NE(err, 0);
  ASSERT_TRUE(plat::list_folder(dir.path(), list, err));
  // In order: dangling, folder, folder-link, link, target. "nowhere" is absent because nothing may
  // have created it.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].name, "dangling");
  EXPECT_EQ(list[0].kind, plat::entry_kind::link);
  EXPECT_EQ(list[2].name, "folder-link");
  EXPECT_EQ(list[2].kind, plat::entry_kind::link);
  EXPECT_EQ(list[3].name, "link");
  EXPECT_EQ(list[3].kind, plat::entry_kind::link);
  // A link is listed with size 0, neither the 6 bytes of its target nor the length of the path it
  // holds.
  EXPECT_EQ(list[3].size, 0u);

  // A finished part never lands on a link's target.
  const std::string part = join(dir.path(), "p.part");
  create_with(part, "data");
  EXPECT_FALSE(plat::rename_no_replace(part, dangling, err));
  EXPECT_TRUE(plat::exists_error(err)) << plat::error_text(err);
  EXPECT_EQ(plat::path_kind(join(dir.path(), "nowhere"), nullptr, err), plat::entry_kind::missing);
}

#ifdef MERVOK_LINK_FIXTURE
// Links made on the host, as Wine shows them: a link to a folder is a
// reparse point, one pointing nowhere is seen only by a create.
TEST(BigFiles, HostLinksUnderWine) {
  const std::string dir = MERVOK_LINK_FIXTURE;
  int err = 0;
  // Without the prepared folder there is nothing to test, and the later checks would fail for the
  // wrong reason.
  if (plat::path_kind(join(dir, "folder"), nullptr, err) != plat::entry_kind::folder)
    GTEST_SKIP() << "no links made (run through ctest)";
  const std::string folder_link = join(dir, "folder-link");
  EXPECT_EQ(plat::path_kind(folder_link, nullptr, err), plat::entry_kind::link);
  EXPECT_TRUE(plat::folder_exists(folder_link));
  std::vector<plat::folder_entry> list;
  EXPECT_FALSE(plat::list_folder(folder_link, list, err));
  EXPECT_NE(err, 0);
  EXPECT_EQ(plat::file_open_read(folder_link, err), nullptr);
  ASSERT_TRUE(plat::list_folder(dir, list, err));
  bool listed = false;
  // The flag stays false both when the entry is absent and when it has another kind, so the check
  // below covers both.
  for (const auto& e : list)
    if (e.name == "folder-link") listed = e.kind == plat::entry_kind::link;
  EXPECT_TRUE(listed);

  const std::string dangling = join(dir, "dangling");
  EXPECT_EQ(plat::file_create_new(dangling, err), nullptr);
  EXPECT_TRUE(plat::exists_error(err)) << plat::error_text(err);
  const std::string part = join(dir, "p.part");
  // This folder outlives the test, so an earlier run may have left the file behind and create_with
  // would then refuse. The result is ignored because finding nothing is the normal case.
  plat::remove_file(part, err);
  create_with(part, "data");
  EXPECT_FALSE(plat::rename_no_replace(part, dangling, err));
  EXPECT_TRUE(plat::exists_error(err)) << plat::error_text(err);
  EXPECT_TRUE(plat::remove_file(part, err));
  // A second refusal shows that the link is still in place: had the rename taken its name away,
  // this create could succeed.
  EXPECT_EQ(plat::file_create_new(dangling, err), nullptr) << "the link was replaced";
}
#endif

// Opens like a file but is none: never read, written or sent.
TEST(BigFiles, DevicesAreRefused) {
  const std::string device = plat::is_windows_build() ? "NUL" : "/dev/null";
  int err = 0;
  EXPECT_EQ(plat::file_open_read(device, err), nullptr);
  EXPECT_NE(err, 0);
  std::uint64_t size = 0;
  EXPECT_EQ(plat::file_open_resume(device, size, err), nullptr);
  EXPECT_NE(err, 0);
  EXPECT_EQ(plat::file_create_new(device, err), nullptr);
  // The kind of the device is checked only outside Windows; the refusals above hold on both.
  if (!plat::is_windows_build()) {
    EXPECT_EQ(plat::path_kind(device, &size, err), plat::entry_kind::other);
  }
}

// Folding has to work on whole characters, not on bytes: U+0420 is D0 A0 and its small letter D1
// 80, so both bytes change. Characters without case must come back as they were.
TEST(BigFiles, FoldName) {
  // ПРИВЕТ Ёж.TXT -> привет ёж.txt
  EXPECT_EQ(
      plat::fold_name("\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2 \xD0\x81\xD0\xB6.TXT"),
      "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD1\x91\xD0\xB6.txt");
  // ÄÖÜ Ω -> äöü ω
  EXPECT_EQ(plat::fold_name("\xC3\x84\xC3\x96\xC3\x9C \xCE\xA9"),
            "\xC3\xA4\xC3\xB6\xC3\xBC \xCF\x89");
  EXPECT_EQ(plat::fold_name(emoji), emoji);
  EXPECT_EQ(plat::fold_name("already lower 123"), "already lower 123");
  // fold_name gives lower case on either system, while names_fold_case is true on Windows only. A
  // caller comparing file names needs both.
  EXPECT_EQ(plat::names_fold_case(), plat::is_windows_build());
}

TEST(BigFiles, FreeSpaceAndDownloadFolder) {
  temp_dir dir;
  std::uint64_t bytes = 0;
  int err = 0;
  ASSERT_TRUE(plat::free_space(dir.path(), bytes, err)) << plat::error_text(err);
  EXPECT_GT(bytes, 0u);
  // The path must exist: the call does not fall back to the nearest parent that does.
  EXPECT_FALSE(plat::free_space(join(join(dir.path(), "no"), "such"), bytes, err));
  EXPECT_NE(err, 0);
  const std::string downloads = plat::download_folder();
  ASSERT_FALSE(downloads.empty());
  EXPECT_TRUE(plat::folder_exists(downloads)) << downloads;
  EXPECT_TRUE(plat::folder_exists(dir.path()));
  EXPECT_FALSE(plat::folder_exists(join(dir.path(), "none")));
  // Wine's is a link to the Unix one.
  plat::entry_kind kind = plat::path_kind(downloads, nullptr, err);
  EXPECT_TRUE(kind == plat::entry_kind::folder || kind == plat::entry_kind::link) << downloads;
}

#ifndef _WIN32

// A plain blocking open of a FIFO waits for the other end, and nobody opens it here, so a wrong
// open would hang this test instead of failing it.
TEST(BigFiles, FifoIsOtherAndNeverBlocks) {
  temp_dir dir;
  const std::string fifo = join(dir.path(), "fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int err = 0;
  EXPECT_EQ(plat::path_kind(fifo, nullptr, err), plat::entry_kind::other);
  EXPECT_EQ(plat::file_open_read(fifo, err), nullptr);
  EXPECT_NE(err, 0);
  std::uint64_t size = 0;
  EXPECT_EQ(plat::file_open_resume(fifo, size, err), nullptr);
  std::vector<plat::folder_entry> list;
  ASSERT_TRUE(plat::list_folder(dir.path(), list, err));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, plat::entry_kind::other);
}

// The user-dirs file as its tools write it; what it names must be a folder.
TEST(BigFiles, DownloadFolderFromUserDirs) {
  temp_dir home;
  // Both variables are set for the test, because the real settings of the account running it would
  // otherwise decide the result.
  test::scoped_env h("HOME", home.path().c_str());
  test::scoped_env c("XDG_CONFIG_HOME", nullptr);
  // With neither a user-dirs file nor a Downloads folder, the answer is the home folder itself.
  EXPECT_EQ(plat::download_folder(), home.path());
  ASSERT_TRUE(plat::make_dirs(home.path() + "/Downloads"));
  EXPECT_EQ(plat::download_folder(), home.path() + "/Downloads");

  ASSERT_TRUE(plat::make_dirs(home.path() + "/.config"));
  const std::string name = "\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8";
  write_file(home.path() + "/.config/user-dirs.dirs",
             "# This file is written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
             "XDG_DOWNLOAD_DIR=\"$HOME/" +
                 name + "\"\n");
  // Named but not there: the plain one.
  EXPECT_EQ(plat::download_folder(), home.path() + "/Downloads");
  ASSERT_TRUE(plat::make_dirs(home.path() + "/" + name));
  EXPECT_EQ(plat::download_folder(), home.path() + "/" + name);

  temp_dir other;
  write_file(home.path() + "/.config/user-dirs.dirs",
             "XDG_DOWNLOAD_DIR=\"" + other.path() + "/\"\n");
  // An absolute path is accepted as well as one under $HOME, and its trailing slash is dropped.
  EXPECT_EQ(plat::download_folder(), other.path());
  // "$HOME/" alone means none.
  write_file(home.path() + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(plat::download_folder(), home.path() + "/Downloads");

  temp_dir config;
  // Declared after c, so it is destroyed first and the two settings of the same variable are
  // undone in reverse order.
  test::scoped_env c2("XDG_CONFIG_HOME", config.path().c_str());
  write_file(config.path() + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/" + name + "\"\n");
  // The file under .config still names "$HOME/" alone, which would give Downloads, so this result
  // can only come from the folder in XDG_CONFIG_HOME.
  EXPECT_EQ(plat::download_folder(), home.path() + "/" + name);
}

#endif

}  // namespace
