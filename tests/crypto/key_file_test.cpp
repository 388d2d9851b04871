// The key file: made once readable by the user alone, loaded back, refused
// when others may read it, and never replaced when damaged.
#include "crypto/key_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "test_files.h"

#ifndef _WIN32
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace {

using test::file_text;
using test::temp_dir;

// Writes a file with the permissions load_key_file accepts, so that a test can then spoil just one
// thing about it. The name must be new in the folder, because create_private_file refuses an
// existing path. EXPECT is used because ASSERT cannot return from a function that has a result.
std::string private_file(const temp_dir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  int err = 0;
  EXPECT_TRUE(plat::create_private_file(path, text, err)) << plat::error_text(err);
  return path;
}

TEST(KeyFilePath, ReplacesTheExtensionOfTheLastName) {
  const char sep = plat::path_separator();
  // The folder name has a dot of its own: without an extension in the file name, a search for the
  // last dot in the whole path would cut at conf.
  const std::string dir = std::string("conf.d") + sep;
  EXPECT_EQ(crypto::key_file_path(dir + "mervok.ini"), dir + "mervok.key");
  EXPECT_EQ(crypto::key_file_path(dir + "mervok"), dir + "mervok.key");
  // A dot at the start of the name does not begin an extension, so .key is added to the full name.
  EXPECT_EQ(crypto::key_file_path(dir + ".mervokrc"), dir + ".mervokrc.key");
  EXPECT_EQ(crypto::key_file_path("a.b.ini"), "a.b.key");
}

TEST(KeyFile, CreatedPrivateAndLoadedBack) {
  temp_dir dir;
  const std::string path = dir.file("mervok.key");
#ifndef _WIN32
  // A umask that would leave the user unable to read it again.
  const mode_t old_mask = ::umask(0277);
#endif
  crypto::signing_key made;
  // Starts at -1, so the 0 expected below can only have been written by load_key_file.
  int err = -1;
  EXPECT_EQ(crypto::load_key_file(path, made, err), crypto::key_file_status::created);
#ifndef _WIN32
  ::umask(old_mask);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Creating a file with mode 0600 under umask 0277 would leave 0600 & ~0277 = 0400. Exactly 0600
  // is expected, so the mode has to be set regardless of the umask. The mask 07777 includes the
  // setuid, setgid and sticky bits in the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
#endif
  EXPECT_EQ(err, 0);
  ASSERT_TRUE(made.valid());
  EXPECT_EQ(plat::private_file_state(path, err), plat::private_state::private_to_user);

  const std::string text = file_text(path);
  EXPECT_EQ(text, crypto::key_file_text(made));
  EXPECT_EQ(text.compare(0, 17, "MervokKey 1\nseed="), 0) << text;

  crypto::signing_key loaded;
  EXPECT_EQ(crypto::load_key_file(path, loaded, err), crypto::key_file_status::loaded);
  EXPECT_EQ(loaded.public_key(), made.public_key());
  // Loading must not write: the file is compared byte for byte with what it held before.
  EXPECT_EQ(file_text(path), text);

  // Another new file is another key.
  crypto::signing_key other;
  EXPECT_EQ(crypto::load_key_file(dir.file("other.key"), other, err),
            crypto::key_file_status::created);
  EXPECT_NE(other.public_key(), made.public_key());
}

TEST(KeyFile, TextOfAKnownSeed) {
  // Worked out apart from this code, with Python's base64 and hashlib.
  std::string seed;
  // The seed is the bytes 0 to 31. Its 256 bits take 43 base64 characters of 6 bits each, written
  // without padding.
  for (int i = 0; i < 32; ++i) seed += static_cast<char>(i);
  crypto::signing_key key;
  ASSERT_TRUE(key.from_seed(seed));
  const std::string want =
      "MervokKey 1\nseed=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\ncheck=yy9RYPwffgU\n";
  EXPECT_EQ(crypto::key_file_text(key), want);
  crypto::signing_key back;
  ASSERT_TRUE(crypto::parse_key_file(want, back));
  EXPECT_EQ(back.seed(), seed);
  // A key that was never generated or given a seed has no file text, not a file with an empty
  // seed.
  EXPECT_EQ(crypto::key_file_text(crypto::signing_key()), "");
}

TEST(KeyFile, AcceptsWindowsLineEndsAndNoFinalOne) {
  crypto::signing_key key;
  ASSERT_TRUE(key.generate());
  const std::string text = crypto::key_file_text(key);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Four forms: either line end, each with and without the final one. The last line end is 1
  // character in text and 2 in crlf, hence the two different cuts.
  for (const std::string& form :
       {text, crlf, text.substr(0, text.size() - 1), crlf.substr(0, crlf.size() - 2)}) {
    crypto::signing_key back;
    EXPECT_TRUE(crypto::parse_key_file(form, back)) << form;
    EXPECT_EQ(back.public_key(), key.public_key());
  }
}

TEST(KeyFile, DamagedFileReportedAndLeftAsItWas) {
  crypto::signing_key key;
  ASSERT_TRUE(key.generate());
  const std::string good = crypto::key_file_text(key);
  // Both positions point just past the equals sign, 5 characters for seed= and 6 for check=, so
  // the edits below hit the values and not the labels.
  const std::size_t seed_at = good.find("seed=") + 5;
  const std::size_t check_at = good.find("check=") + 6;
  std::string wrong_check = good;
  // Swapping in A, or B where an A already stands, makes sure the character really changes,
  // whatever the random key gave.
  wrong_check[check_at] = wrong_check[check_at] == 'A' ? 'B' : 'A';
  std::string wrong_seed = good;
  wrong_seed[seed_at + 3] = wrong_seed[seed_at + 3] == 'A' ? 'B' : 'A';
  std::string bad_char = good;
  bad_char[seed_at + 5] = '+';   // not in the URL-safe alphabet
  std::string last_bits = good;  // the 43rd character carries 2 unused bits
  const std::size_t last = good.find('\n', seed_at) - 1;
  last_bits[last] = last_bits[last] == 'A' ? 'B' : 'A';
  // From seed= up to the start of check=, with its line end; check_line likewise runs to the end
  // of the text. The cases can therefore drop, repeat or swap whole lines.
  const std::string seed_line = good.substr(seed_at - 5, check_at - 6 - (seed_at - 5));
  const std::string check_line = good.substr(check_at - 6);

  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"only the first line", "MervokKey 1\n"},
      {"another version", "MervokKey 2\n" + seed_line + check_line},
      {"no first line", seed_line + check_line},
      {"lines swapped", "MervokKey 1\n" + check_line + seed_line},
      {"check missing", "MervokKey 1\n" + seed_line},
      {"check does not match", wrong_check},
      {"seed changed", wrong_seed},
      {"character outside the alphabet", bad_char},
      {"unused bits set", last_bits},
      {"seed cut short", "MervokKey 1\n" + seed_line.substr(0, 20) + "\n" + check_line},
      {"a line more", good + "extra\n"},
      {"an empty line more", good + "\n"},
      {"blank before the value", "MervokKey 1\nseed= " + seed_line.substr(5) + check_line},
      {"byte order mark", "\xEF\xBB\xBF" + good},
      {"NUL inside", good.substr(0, 20) + std::string(1, '\0') + good.substr(21)},
      {"binary", std::string(64, '\xff')},
  };
  temp_dir dir;
  int n = 0;
  for (const auto& c : cases) {
    // A fresh key for each case, so that valid() can only be true if this very text was accepted.
    crypto::signing_key parsed;
    EXPECT_FALSE(crypto::parse_key_file(c.text, parsed)) << c.what;
    EXPECT_FALSE(parsed.valid()) << c.what;

    // The running number gives each case its own file, since an existing one cannot be created
    // again.
    const std::string path = private_file(dir, "k" + std::to_string(n++) + ".key", c.text);
    crypto::signing_key out;
    int err = -1;
    EXPECT_EQ(crypto::load_key_file(path, out, err), crypto::key_file_status::damaged) << c.what;
    EXPECT_FALSE(out.valid()) << c.what;
    // The damaged file must stay as it is. Writing a new key over it would destroy what might
    // still be recovered by hand and silently change the user's identity.
    EXPECT_EQ(file_text(path), c.text) << c.what;
  }
}

TEST(KeyFile, UnreadablePathsAreNotReplaced) {
  temp_dir dir;
  crypto::signing_key out;
  int err = 0;
  // A directory where the file should be.
  std::filesystem::create_directory(dir.file("dir.key"));
  EXPECT_EQ(crypto::load_key_file(dir.file("dir.key"), out, err),
            crypto::key_file_status::unreadable);
  EXPECT_NE(err, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("dir.key")));
  EXPECT_FALSE(out.valid());

  // Its folder does not exist: nothing can be made.
  const std::string nowhere = dir.file("none") + plat::path_separator() + "mervok.key";
  EXPECT_EQ(crypto::load_key_file(nowhere, out, err), crypto::key_file_status::unwritable);
  EXPECT_NE(err, 0);
  EXPECT_FALSE(out.valid());
  // The missing folder is not created on the way either.
  EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
}

TEST(PrivateFile, NeverOpensWhatIsThere) {
  temp_dir dir;
  const std::string path = private_file(dir, "a.key", "first");
  int err = 0;
  EXPECT_FALSE(plat::create_private_file(path, "second", err));
  // The name is taken, so creation fails and the old content stays. This is what keeps a second
  // start from overwriting a key that already exists.
  EXPECT_NE(err, 0);
  EXPECT_EQ(file_text(path), "first");
  EXPECT_EQ(plat::private_file_state(dir.file("missing"), err), plat::private_state::missing);
  EXPECT_EQ(plat::private_file_state(dir.path(), err), plat::private_state::not_regular);
}

#ifndef _WIN32

TEST(KeyFile, ExposedFileRefusedAndKept) {
  temp_dir dir;
  crypto::signing_key key;
  ASSERT_TRUE(key.generate());
  const std::string text = crypto::key_file_text(key);
  // Each mode has at least one bit for the group or for others, and one is enough: 0601 gives
  // others no more than execute. Being the owner's file with full owner rights, as in 0740, does
  // not help.
  for (mode_t mode : {0640, 0604, 0620, 0601, 0660, 0644, 0700 | 0040}) {
    // to_string writes the mode in decimal, so 0640 becomes m416.key; the number printed with a
    // failed check is decimal too.
    const std::string path = private_file(dir, "m" + std::to_string(mode) + ".key", text);
    // chmod is not subject to the umask, so the file gets exactly the listed mode.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    crypto::signing_key out;
    int err = 0;
    EXPECT_EQ(crypto::load_key_file(path, out, err), crypto::key_file_status::exposed) << mode;
    EXPECT_FALSE(out.valid());
    EXPECT_EQ(file_text(path), text);
  }
  // Mode 0600 but another account's: it reads it and may change its mode.
  const std::string theirs = private_file(dir, "theirs.key", text);
  // Only root can give a file to another account, so other users skip this part. The id 4321 need
  // not exist; it only has to differ from the one running the test.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(theirs.c_str(), 4321, 4321), 0);
    crypto::signing_key out;
    int err = 0;
    EXPECT_EQ(crypto::load_key_file(theirs, out, err), crypto::key_file_status::exposed);
  }
}

TEST(KeyFile, LinksAndSpecialFilesRefused) {
  temp_dir dir;
  crypto::signing_key key;
  ASSERT_TRUE(key.generate());
  // The target is a valid, private key file, so the link itself is the only possible reason for
  // the refusal below.
  const std::string target = private_file(dir, "real.key", crypto::key_file_text(key));
  const std::string link = dir.file("link.key");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string fifo = dir.file("fifo.key");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {link, fifo}) {
    crypto::signing_key out;
    int err = 0;
    // A FIFO would block a reader without a writer: this returns at once.
    EXPECT_EQ(crypto::load_key_file(path, out, err), crypto::key_file_status::unreadable) << path;
    EXPECT_NE(err, 0);
    EXPECT_FALSE(out.valid());
  }
  // A link to nothing is not followed to make the file it names.
  const std::string dangling = dir.file("dangling.key");
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dangling.c_str()), 0);
  crypto::signing_key out;
  int err = 0;
  // For a link that leads nowhere the answer is unreadable, not created: something stands at that
  // path, even though a check that follows links would call it missing.
  EXPECT_EQ(crypto::load_key_file(dangling, out, err), crypto::key_file_status::unreadable);
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
  // The same holds one level down: create_private_file must not write through the link, so
  // elsewhere is checked again afterwards.
  EXPECT_FALSE(plat::create_private_file(dangling, "x", err));
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
}

TEST(PrivateFile, FailedWriteLeavesNothing) {
  // /dev/full takes the open of a new file nowhere; a file system that is
  // full is the case: RLIMIT_FSIZE makes any write past 0 bytes fail.
  temp_dir dir;
  const std::string path = dir.file("big.key");
  // Lowers the file size limit for the whole process and puts everything back on leaving its
  // scope, even if something throws.
  struct rlimit_guard {
    rlimit_guard() {
      ::getrlimit(RLIMIT_FSIZE, &old);
      struct rlimit small = old;
      // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
      // one again without special rights.
      small.rlim_cur = 4;
      ::setrlimit(RLIMIT_FSIZE, &small);
      // Going over the limit sends SIGXFSZ, which ends the process by default. With the signal
      // ignored, the write fails with EFBIG instead.
      prev = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~rlimit_guard() {
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::signal(SIGXFSZ, prev);
    }
    struct rlimit old;
    void (*prev)(int);
  };
  int err = 0;
  bool made;
  {
    // The guard lives only around this call, so that the checks below and the test's own output
    // run under the normal limit. Of the 100 bytes 4 fit; the error appears when the rest is
    // written, so a short write must not be taken for success.
    rlimit_guard guard;
    made = plat::create_private_file(path, std::string(100, 'x'), err);
  }
  EXPECT_FALSE(made);
  EXPECT_EQ(err, EFBIG);
  // The started file has to be removed. If it stayed, the next attempt would find the name taken
  // and could not create the key.
  EXPECT_FALSE(std::filesystem::exists(path));
}

#endif

}  // namespace
