/*
 * Exercises the calls for small files: reading one whole, creating, replacing and appending, along
 * with the read-only check, the program's own path, making folders and reading the environment.
 * Tests that touch the disk work in a temp_dir of their own, set up with write_file, and compare
 * contents afterwards through file_text or read_whole_file. Output variables often start with a
 * wrong value, such as "old", or -1 where success must give 0, so a passing check proves that the
 * call set them. Failure checks ask only for a non-zero err, since the codes differ between
 * systems.
 */
#include "platform/platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

namespace {

// Bytes a text-mode layer would change or cut at.
const std::string binary_bytes("a\r\nb\n\0c\x1a\xff\x80", 10);

TEST(ReadWholeFile, ReadsEveryByteUnchanged) {
  temp_dir dir;
  write_file(dir.file("bin"), binary_bytes);
  std::string out = "old";
  int err = -1;
  EXPECT_EQ(plat::read_whole_file(dir.file("bin"), out, err), plat::read_result::ok);
  EXPECT_EQ(out, binary_bytes);
  EXPECT_EQ(err, 0);

  write_file(dir.file("empty"), "");
  EXPECT_EQ(plat::read_whole_file(dir.file("empty"), out, err), plat::read_result::ok);
  EXPECT_EQ(out, "");
}

TEST(ReadWholeFile, LargeFileIsReadCompletely) {
  temp_dir dir;
  std::string big;
  // 7 shares no factor with 256, so the values run through all 256 bytes before repeating: 0, 7,
  // 14 and so on. A lost or doubled block therefore shifts the pattern, unless its length is a
  // multiple of 256.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>(i * 7);
  write_file(dir.file("big"), big);
  std::string out;
  int err;
  ASSERT_EQ(plat::read_whole_file(dir.file("big"), out, err), plat::read_result::ok);
  EXPECT_EQ(out, big);
}

// Many megabytes are no settings file: refused before they are read.
TEST(ReadWholeFile, RefusesFilesBeyondTheLimit) {
  temp_dir dir;
  const std::string path = dir.file("huge.ini");
  write_file(path, "");
  // Growing the file by resize saves writing the content. A file of exactly the limit must still
  // be read; only one byte more is refused.
  std::filesystem::resize_file(path, plat::max_whole_file);
  std::string out;
  int err = -1;
  ASSERT_EQ(plat::read_whole_file(path, out, err), plat::read_result::ok);
  EXPECT_EQ(out.size(), plat::max_whole_file);
  // Just past 4 GiB: a size cut to 32 bits would read as 1 byte. No larger:
  // under Wine a resize past the free disk space fails.
  for (std::uintmax_t size :
       {std::uintmax_t(plat::max_whole_file) + 1, (std::uintmax_t(1) << 32) + 1}) {
    std::filesystem::resize_file(path, size);
    out = "old";
    err = 0;
    EXPECT_EQ(plat::read_whole_file(path, out, err), plat::read_result::too_large) << size;
    EXPECT_NE(err, 0);
    // The old text is cleared on refusal, so a caller that overlooks the result does not go on
    // with stale data.
    EXPECT_EQ(out, "");
  }
}

// Opens like a file but is a device; nothing here may block on it or write it.
TEST(Files, TheNullDeviceIsNoFile) {
  const std::string dev = plat::is_windows_build() ? "NUL" : "/dev/null";
  std::string out = "old";
  int err = 0;
  EXPECT_EQ(plat::read_whole_file(dev, out, err), plat::read_result::not_regular);
  EXPECT_NE(err, 0);
  EXPECT_EQ(out, "");
  // Reset before the next call, so that each failure has to set its own code and can't pass on the
  // one left by the call before.
  err = 0;
  EXPECT_FALSE(plat::create_if_missing(dev, err));
  EXPECT_NE(err, 0);
  err = 0;
  EXPECT_EQ(plat::open_append(dev, err), nullptr);
  EXPECT_NE(err, 0);
}

TEST(ReadWholeFile, ReportsMissingFilesAndDirectories) {
  temp_dir dir;
  std::string out;
  int err = 0;
  EXPECT_EQ(plat::read_whole_file(dir.file("none"), out, err), plat::read_result::not_found);
  EXPECT_NE(err, 0);
  // A missing folder on the way counts as not_found, the same as a missing file, while a folder at
  // the path itself has its own result.
  EXPECT_EQ(plat::read_whole_file(dir.file("nodir") + plat::path_separator() + "x", out, err),
            plat::read_result::not_found);
  EXPECT_EQ(plat::read_whole_file(dir.path(), out, err), plat::read_result::is_directory);
  EXPECT_NE(err, 0);
}

TEST(CreateIfMissing, CreatesEmptyFileAndLeavesExistingOnesAlone) {
  temp_dir dir;
  int err = -1;
  EXPECT_TRUE(plat::create_if_missing(dir.file("new"), err));
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("new")));
  EXPECT_EQ(file_text(dir.file("new")), "");

  write_file(dir.file("old"), "keep me");
  EXPECT_TRUE(plat::create_if_missing(dir.file("old"), err));
  EXPECT_EQ(file_text(dir.file("old")), "keep me");

  write_file(dir.file("ro"), "read only");
  make_read_only(dir.file("ro"));
  // Success means that the file is there, not that it can be written: a read-only one passes and
  // keeps its content.
  EXPECT_TRUE(plat::create_if_missing(dir.file("ro"), err));
  EXPECT_EQ(file_text(dir.file("ro")), "read only");
}

TEST(CreateIfMissing, FailsInMissingDirectoryAndOnDirectories) {
  temp_dir dir;
  int err = 0;
  EXPECT_FALSE(plat::create_if_missing(dir.file("nodir") + plat::path_separator() + "x", err));
  EXPECT_NE(err, 0);
  err = 0;
  EXPECT_FALSE(plat::create_if_missing(dir.path(), err));
  EXPECT_NE(err, 0);
}

TEST(IsReadOnly, OnlyForExistingFilesThatMayNotBeWritten) {
  temp_dir dir;
  // A missing file is not read-only, so false does not prove that there is a file to write.
  EXPECT_FALSE(plat::is_read_only(dir.file("none")));
  write_file(dir.file("rw"), "x");
  EXPECT_FALSE(plat::is_read_only(dir.file("rw")));
  write_file(dir.file("ro"), "x");
  make_read_only(dir.file("ro"));
  EXPECT_TRUE(plat::is_read_only(dir.file("ro")));
}

TEST(ReplaceFileAtomic, WritesNewAndReplacesOldLeavingNoTemporaryFile) {
  temp_dir dir;
  const std::string path = dir.file("mervok.ini");
  int err = -1;
  ASSERT_TRUE(plat::replace_file_atomic(path, binary_bytes, err));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(file_text(path), binary_bytes);

  // The old content is longer than the new, so writing over it in place without cutting would
  // leave a tail of 'o'.
  write_file(path, std::string(5000, 'o'));
  ASSERT_TRUE(plat::replace_file_atomic(path, "short", err));
  EXPECT_EQ(file_text(path), "short");
  ASSERT_TRUE(plat::replace_file_atomic(path, "", err));
  EXPECT_EQ(file_text(path), "");
  // One entry means that three saves left only the target, with no temporary file beside it.
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplaceFileAtomic, ReadOnlyTargetIsLeftAsItWas) {
  temp_dir dir;
  const std::string path = dir.file("mervok.ini");
  write_file(path, "original");
  make_read_only(path);
  int err = 0;
  // On POSIX a rename needs rights to the folder, not to the file it replaces, so a read-only
  // target has to be refused by an explicit check.
  EXPECT_FALSE(plat::replace_file_atomic(path, "new", err));
  EXPECT_NE(err, 0);
  EXPECT_EQ(file_text(path), "original");
  EXPECT_TRUE(plat::is_read_only(path));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplaceFileAtomic, FailsWhenTheDirectoryIsMissing) {
  temp_dir dir;
  int err = 0;
  EXPECT_FALSE(
      plat::replace_file_atomic(dir.file("nodir") + plat::path_separator() + "x.ini", "data", err));
  EXPECT_NE(err, 0);
  EXPECT_EQ(entries_in(dir.path()), 0u);
}

// A save killed before its rename leaves its temporary file; the next save
// removes those of processes that are gone and nothing else.
TEST(ReplaceFileAtomic, RemovesTemporaryFilesOfProcessesThatAreGone) {
  temp_dir dir;
  // No process has this id: beyond the POSIX limit, and odd (Windows ids are
  // multiples of four).
  const char* stale[] = {".mervok-9999999-0.tmp", ".mervok-9999999-17.tmp"};
  // Near misses of the temporary name: something after .tmp, no leading dot, an id that is no
  // number, an empty counter, an empty id, and a plain file. A looser pattern would delete one of
  // them.
  const char* others[] = {".mervok-9999999-0.tmp.bak",
                          "mervok-9999999-0.tmp",
                          ".mervok-x-0.tmp",
                          ".mervok-9999999-.tmp",
                          ".mervok--0.tmp",
                          ".mervok-9999999-0.tmpx",
                          "other.ini"};
  for (const char* name : stale) write_file(dir.file(name), "stale");
  for (const char* name : others) write_file(dir.file(name), "keep");
  // The name matches in full, but this is a folder, and the clean-up removes files only.
  std::filesystem::create_directory(dir.file(".mervok-9999999-5.tmp"));
  int err = 0;
  ASSERT_TRUE(plat::replace_file_atomic(dir.file("mervok.ini"), "new", err)) << err;
  for (const char* name : stale) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
  for (const char* name : others) EXPECT_EQ(file_text(dir.file(name)), "keep") << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file(".mervok-9999999-5.tmp")));
  EXPECT_EQ(file_text(dir.file("mervok.ini")), "new");
}

TEST(AppendFile, CreatesOrKeepsContentAndWritesAtTheEnd) {
  temp_dir dir;
  const std::string path = dir.file("mervok.log");
  int err = -1;
  plat::append_file* f = plat::open_append(path, err);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(plat::append_write(f, "one\r\n", 5));
  plat::close_append(f);

  f = plat::open_append(path, err);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(plat::append_write(f, "two\r\n", 5));
  EXPECT_TRUE(plat::append_write(f, binary_bytes.data(), binary_bytes.size()));
  // Nothing is buffered: a reader sees every line at once.
  std::string seen;
  // The file is still open for appending here, so the lock that keeps out a second writer must let
  // readers in.
  EXPECT_EQ(plat::read_whole_file(path, seen, err), plat::read_result::ok);
  EXPECT_EQ(seen, "one\r\ntwo\r\n" + binary_bytes);
  plat::close_append(f);
}

TEST(AppendFile, SecondWriterIsRefusedUntilTheFirstCloses) {
  temp_dir dir;
  const std::string path = dir.file("mervok.log");
  int err = 0;
  plat::append_file* first = plat::open_append(path, err);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(plat::open_append(path, err), nullptr);
  EXPECT_NE(err, 0);
  // Closing releases the claim on the file, so the same path can be opened again at once.
  plat::close_append(first);
  plat::append_file* again = plat::open_append(path, err);
  EXPECT_NE(again, nullptr);
  plat::close_append(again);
}

TEST(AppendFile, FailsInMissingDirectory) {
  temp_dir dir;
  int err = 0;
  EXPECT_EQ(plat::open_append(dir.file("nodir") + plat::path_separator() + "x.log", err), nullptr);
  EXPECT_NE(err, 0);
}

TEST(ExecutablePath, NamesThisTestProgram) {
  std::string exe = plat::executable_path();
  ASSERT_FALSE(exe.empty());
  // Depends on the name of the test binary: renaming the build target means changing this text
  // too.
  EXPECT_NE(exe.find("platform_tests"), std::string::npos) << exe;
  EXPECT_NE(exe.find(plat::path_separator()), std::string::npos) << exe;
  EXPECT_TRUE(std::filesystem::is_regular_file(exe)) << exe;
}

TEST(MakeDirs, CreatesParentsAndAcceptsExistingDirectories) {
  temp_dir dir;
  const char sep = plat::path_separator();
  const std::string deep = dir.file("a") + sep + "b" + sep + "c";
  EXPECT_TRUE(plat::make_dirs(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(plat::make_dirs(deep));
  // A trailing separator must not be taken for one more folder with an empty name.
  EXPECT_TRUE(plat::make_dirs(deep + sep));

  write_file(dir.file("file"), "x");
  // Something existing at the path is enough only if it is a folder; a file there is a failure, as
  // the last part or on the way.
  EXPECT_FALSE(plat::make_dirs(dir.file("file")));
  EXPECT_FALSE(plat::make_dirs(dir.file("file") + sep + "sub"));
}

TEST(Env, ReadsSetVariablesAndGivesEmptyForUnset) {
  EXPECT_FALSE(plat::env("PATH").empty());
  // An unset variable gives an empty string, so callers can't tell it from one that is set to
  // nothing.
  EXPECT_EQ(plat::env("MERVOK_SURELY_UNSET_VARIABLE"), "");
}

}  // namespace
