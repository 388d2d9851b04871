// Cases that only the POSIX back end has: iconv code pages chosen from the
// locale, the key file of the protected secrets, file modes and locks.
#include "platform/platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include "posix_env.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <vector>

namespace {

// The secrets' key file goes to a private configuration directory.
class private_config : public ::testing::Environment {
 public:
  // Runs before the first test, so a test that sets no XDG_CONFIG_HOME of its own cannot put a key
  // into the user's real configuration.
  void SetUp() override {
    dir_ = new temp_dir;
    ::setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
  }
  void TearDown() override { delete dir_; }

 private:
  temp_dir* dir_ = nullptr;
};
::testing::Environment* const config_env = ::testing::AddGlobalTestEnvironment(new private_config);

// Returns the permission bits, with setuid, setgid and sticky, and masks off the file type. A
// failed stat gives 0, which no mode expected here equals, so a missing file fails the comparison.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

using test::scoped_env;

// ---------------------------------------------------------------- code pages

class PosixCodePage : public ::testing::Test {
 protected:
  // The code page is process-wide state; 0 drops the override so that it does not leak into the
  // next test.
  void TearDown() override { plat::set_oem_codepage(0); }
};

TEST_F(PosixCodePage, Cp437ToUtf8AndBack) {
  plat::set_oem_codepage(437);
  const std::string oem = "\x81\x84\x94\xe1\x9c\xb0\xc9\xcd\xbb";
  // Nine OEM bytes become 22 in UTF-8: the letters and the pound sign take two each, the shade and
  // box characters three each.
  const std::string utf8 = "üäöß£░╔═╗";
  EXPECT_EQ(plat::oem_to_display(oem), utf8);
  EXPECT_EQ(plat::display_to_oem(utf8), oem);
}

// Comparing the round trip needs no table per code page. A byte without a character of its own
// would show as a question mark and come back as 0x3f, so the comparison would fail.
TEST_F(PosixCodePage, SingleByteCodePagesRoundTripEveryByte) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  for (int cp : {437, 850, 852, 866, 737, 775, 862}) {
    plat::set_oem_codepage(cp);
    std::string shown = plat::oem_to_display(all);
    EXPECT_EQ(plat::display_to_oem(shown), all) << cp;
  }
}

TEST_F(PosixCodePage, OtherCodePagesConvertTheirLetters) {
  plat::set_oem_codepage(866);
  EXPECT_EQ(plat::oem_to_display("\x8f\xe0\xa8\xa2\xa5\xe2"), "Привет");
  plat::set_oem_codepage(850);
  EXPECT_EQ(plat::display_to_oem("Ø"), "\x9d");
  // A double-byte page: 日 is 93 fa and 本 is 96 7b. The last byte alone would be an ASCII brace, so
  // a trail byte has to be read together with its lead byte.
  plat::set_oem_codepage(932);
  EXPECT_EQ(plat::display_to_oem("日本"), "\x93\xfa\x96\x7b");
  EXPECT_EQ(plat::oem_to_display("\x93\xfa\x96\x7b"), "日本");
  // A lead byte cut off at the end.
  EXPECT_EQ(plat::oem_to_display("a\x93"), "a?");
}

// The number of question marks matters. A valid character that the page lacks gives one, so the
// three bytes of € become a single mark. A malformed sequence gives one per byte, but one cut off
// by the end of the input gives one in total: e2 82 becomes two marks before A and one at the end.
TEST_F(PosixCodePage, UnconvertibleAndMalformedInputBecomesQuestionMarks) {
  plat::set_oem_codepage(437);
  const struct {
    std::string utf8, oem;
  } cases[] = {
      {"a€b", "a?b"},                // not in the code page
      {"x\xff\xfey", "x??y"},        // never valid in UTF-8
      {"\x80z", "?z"},               // stray continuation byte
      {"\xc0\xaf", "??"},            // overlong slash
      {"\xed\xa0\x80", "???"},       // encoded surrogate
      {"\xf4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xe2\x82"
       "A",
       "??A"},                // cut short, then more text
      {"ok\xe2\x82", "ok?"},  // cut short at the end
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // Both sides are std::string, so the pair with the embedded zero is compared over its full
  // length and a conversion that stopped at the zero would fail.
  for (const auto& c : cases) EXPECT_EQ(plat::display_to_oem(c.utf8), c.oem) << c.utf8;
}

// A converter that fails having taken the whole input (a multi-byte page
// with a lead byte last) once made the rest a huge length.
TEST_F(PosixCodePage, AFailureAtTheEndOfTheInputEndsTheConversion) {
  for (int cp : {737, 857, 862, 874, 932, 936, 949, 950, 1258, 720}) {
    plat::set_oem_codepage(cp);
    for (const char* text : {"\x01\xa2\xe8", "\xe8", "a\x81"}) {
      const std::string shown = plat::oem_to_display(text);
      // Allows three UTF-8 bytes for each input byte and three to spare, so the three-byte text
      // may give at most 12. A runaway length would go far beyond that.
      EXPECT_LE(shown.size(), 3 * std::string(text).size() + 3) << cp;
      // The result is not compared, as none of these texts is valid UTF-8; the call only has to
      // come to an end.
      plat::display_to_oem(text);
    }
  }
}

TEST_F(PosixCodePage, CodePageWithoutConverterKeepsOnlyAscii) {
  plat::set_oem_codepage(720);  // Windows' Arabic DOS code page; iconv has none
  EXPECT_EQ(plat::oem_to_display("ab\x80\xff"), "ab??");
  // Without a converter the marks are counted per byte: ç is two bytes in UTF-8 and gives two,
  // whereas a character merely absent from a convertible page gives one.
  EXPECT_EQ(plat::display_to_oem("abç"), "ab??");
}

TEST_F(PosixCodePage, ChosenFromTheLocaleAsWindowsWould) {
  scoped_env ctype("LC_CTYPE", nullptr), lang("LANG", nullptr);
  // Mostly the language settles the page, but the territory counts for en (US 437, GB 850) and zh
  // (CN 936, TW and HK 950). A UTF-8 suffix does not change the choice, and an unknown locale such
  // as xx_YY falls back to 437.
  const struct {
    const char* locale;
    int codepage;
  } cases[] = {
      {"en_US.UTF-8", 437}, {"C", 437},           {"POSIX", 437},        {"C.UTF-8", 437},
      {"en_GB.UTF-8", 850}, {"de_DE.UTF-8", 850}, {"fr_CA", 850},        {"pt_BR.UTF-8", 850},
      {"sv_SE", 850},       {"pl_PL.UTF-8", 852}, {"cs_CZ", 852},        {"sr_RS@latin", 852},
      {"ru_RU.UTF-8", 866}, {"uk_UA", 866},       {"bg_BG", 866},        {"el_GR.UTF-8", 737},
      {"tr_TR", 857},       {"lt_LT", 775},       {"he_IL", 862},        {"ar_EG", 720},
      {"th_TH", 874},       {"vi_VN", 1258},      {"ja_JP.UTF-8", 932},  {"zh_CN.UTF-8", 936},
      {"zh_TW.UTF-8", 950}, {"zh_HK", 950},       {"ko_KR.EUC-KR", 949}, {"xx_YY", 437},
  };
  for (const auto& c : cases) {
    scoped_env all("LC_ALL", c.locale);
    // Comes after LC_ALL is changed, so the query below has no override to report and must go by
    // the new locale.
    plat::set_oem_codepage(0);
    EXPECT_EQ(plat::oem_codepage(), c.codepage) << c.locale;
  }
}

// The order is LC_ALL, LC_CTYPE, LANG, then the default. Russian in LC_CTYPE gives 866 although
// LANG is German, taking it away uncovers 850, and taking LANG away too leaves 437.
TEST_F(PosixCodePage, LocaleVariablesTakePrecedenceInTheirOrder) {
  scoped_env all("LC_ALL", nullptr), ctype("LC_CTYPE", "ru_RU.UTF-8"), lang("LANG", "de_DE.UTF-8");
  plat::set_oem_codepage(0);
  EXPECT_EQ(plat::oem_codepage(), 866);
  {
    scoped_env no_ctype("LC_CTYPE", nullptr);
    plat::set_oem_codepage(0);
    EXPECT_EQ(plat::oem_codepage(), 850);
    scoped_env no_lang("LANG", nullptr);
    plat::set_oem_codepage(0);
    EXPECT_EQ(plat::oem_codepage(), 437);
  }
  // Neither the Russian nor the German locale gives 852, so that answer can only come from LC_ALL.
  scoped_env over("LC_ALL", "pl_PL");
  plat::set_oem_codepage(0);
  EXPECT_EQ(plat::oem_codepage(), 852);
}

TEST_F(PosixCodePage, OverrideWinsUntilCleared) {
  scoped_env all("LC_ALL", "de_DE.UTF-8");
  plat::set_oem_codepage(866);
  EXPECT_EQ(plat::oem_codepage(), 866);
  // Byte 80 is a Cyrillic letter in 866 but Ç in 850, so this shows that the conversion follows
  // the override and not just the reported number.
  EXPECT_EQ(plat::oem_to_display("\x80"), "А");
  plat::set_oem_codepage(0);
  EXPECT_EQ(plat::oem_codepage(), 850);
}

// Each thread has its own job, so the counter needs no atomic; the test reads it after the joins.
struct convert_job {
  int mismatches = 0;
};

// Thread body. It counts wrong results and leaves the verdict to the test, and converts in both
// directions on each pass so that the threads overlap in both.
void convert_many(void* p) {
  for (int i = 0; i < 2000; ++i) {
    if (plat::oem_to_display("\x81\x94 text") != "üö text")
      ++static_cast<convert_job*>(p)->mismatches;
    if (plat::display_to_oem("üö text") != "\x81\x94 text")
      ++static_cast<convert_job*>(p)->mismatches;
  }
}

TEST_F(PosixCodePage, ConversionsFromSeveralThreadsAtOnce) {
  plat::set_oem_codepage(437);
  // Sized before any thread starts, because each thread holds a pointer to its element and growth
  // could move the elements.
  std::vector<convert_job> jobs(4);
  std::vector<plat::thread*> threads;
  unsigned err;
  for (convert_job& j : jobs) threads.push_back(plat::thread_start(convert_many, &j, 65536, err));
  for (plat::thread* t : threads) {
    ASSERT_NE(t, nullptr);
    plat::thread_join(t);
  }
  for (const convert_job& j : jobs) EXPECT_EQ(j.mismatches, 0);
}

// ---------------------------------------------------------------- secrets

TEST(PosixSecrets, KeyFileIsPrivateAndReused) {
  temp_dir home;
  scoped_env cfg("XDG_CONFIG_HOME", home.path().c_str());
  std::string a, b, clear;
  ASSERT_TRUE(plat::protect_secret("one", a));
  const std::string key = home.file("mervok/secret.key");
  EXPECT_EQ(mode_of(home.file("mervok")), 0700u);
  EXPECT_EQ(mode_of(key), 0600u);
  const std::string key_bytes = file_text(key);
  EXPECT_EQ(key_bytes.size(), 32u);
  ASSERT_TRUE(plat::protect_secret("two", b));
  // The second secret must reuse the key: a new one would make the first secret unreadable.
  EXPECT_EQ(file_text(key), key_bytes);
  EXPECT_EQ(entries_in(home.file("mervok")), 1u);
  EXPECT_TRUE(plat::unprotect_secret(a, clear));
  EXPECT_EQ(clear, "one");
}

TEST(PosixSecrets, WithoutXdgConfigHomeTheKeyLivesUnderHome) {
  temp_dir home;
  // HOME is redirected as well, so the fallback path ends in this test's directory and not in the
  // user's own .config.
  scoped_env cfg("XDG_CONFIG_HOME", nullptr), h("HOME", home.path().c_str());
  std::string stored, clear;
  ASSERT_TRUE(plat::protect_secret("pw", stored));
  EXPECT_EQ(file_text(home.file(".config/mervok/secret.key")).size(), 32u);
  EXPECT_TRUE(plat::unprotect_secret(stored, clear));
}

TEST(PosixSecrets, AnotherKeyOrNoKeyCannotOpen) {
  temp_dir home;
  scoped_env cfg("XDG_CONFIG_HOME", home.path().c_str());
  std::string stored, clear;
  ASSERT_TRUE(plat::protect_secret("pw", stored));
  ::unlink(home.file("mervok/secret.key").c_str());
  EXPECT_FALSE(plat::unprotect_secret(stored, clear));
  // Unprotecting never makes a key.
  EXPECT_FALSE(std::filesystem::exists(home.file("mervok/secret.key")));
  std::string other;
  ASSERT_TRUE(plat::protect_secret("x", other));
  // Protecting made a new key at the same path, but the stored text was sealed with the old one,
  // so opening it must fail and not yield garbage.
  EXPECT_FALSE(plat::unprotect_secret(stored, clear));
}

TEST(PosixSecrets, DamagedKeyFileIsNotUsed) {
  temp_dir home;
  scoped_env cfg("XDG_CONFIG_HOME", home.path().c_str());
  ASSERT_TRUE(plat::make_dirs(home.file("mervok")));
  write_file(home.file("mervok/secret.key"), "too short");
  std::string stored;
  // Nine bytes are not a 32-byte key. Protecting fails and the file stays as it is; a fresh key in
  // its place could not open secrets stored under the earlier one.
  EXPECT_FALSE(plat::protect_secret("pw", stored));
  EXPECT_EQ(file_text(home.file("mervok/secret.key")), "too short");
}

// ---------------------------------------------------------------- files

TEST(PosixFiles, ReplaceKeepsPermissionBitsAndNewFilesFollowTheUmask) {
  temp_dir dir;
  const std::string path = dir.file("mervok.ini");
  write_file(path, "old");
  ::chmod(path.c_str(), 0640);
  int err;
  ASSERT_TRUE(plat::replace_file_atomic(path, "new", err));
  // A new file under the common umask 022 would get 0644, so 0640 shows that the bits were carried
  // over from the old file.
  EXPECT_EQ(mode_of(path), 0640u);

  // The umask belongs to the whole process. With 077, a creation mode of 0666 comes to 0600.
  mode_t old_mask = ::umask(077);
  ASSERT_TRUE(plat::replace_file_atomic(dir.file("fresh.ini"), "x", err));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir.file("fresh.ini")), 0600u);
}

TEST(PosixFiles, ReplaceDoesNotTouchAFileWithoutWriteBits) {
  // root may write such a file; it is still left alone.
  temp_dir dir;
  const std::string path = dir.file("mervok.ini");
  write_file(path, "keep");
  ::chmod(path.c_str(), 0444);
  int err;
  // A rename checks the directory's permissions and not the file's, so it would succeed here; the
  // refusal has to come from looking at the mode bits.
  EXPECT_FALSE(plat::replace_file_atomic(path, "new", err));
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(file_text(path), "keep");
}

TEST(PosixFiles, OpenLogIsLockedAgainstOtherWritersOnly) {
  temp_dir dir;
  const std::string path = dir.file("mervok.log");
  int err;
  plat::append_file* f = plat::open_append(path, err);
  ASSERT_NE(f, nullptr);
  // Both opens are in one process. Locks owned by the process, such as fcntl record locks, would
  // let the second one through.
  EXPECT_EQ(plat::open_append(path, err), nullptr);
  EXPECT_EQ(err, EBUSY);
  int reader = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(reader, 0);
  ::close(reader);
  plat::close_append(f);
}

// ---------------------------------------------------------------- system

void record_stack_size(void* p) {
  // Asks for the attributes of the running thread, so the size is the one it got and not the one
  // requested.
  pthread_attr_t attr;
  // Stays 0 if the attributes cannot be read, which then fails the test's minimum.
  size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
  }
  *static_cast<size_t*>(p) = size;
}

// The workers' number is a Windows commit size; a POSIX stack cannot grow,
// so it gets at least the 1 MB a Windows stack may grow to, or the system's
// default if larger, and a larger request is kept.
TEST(PosixThreads, StackIsAtLeastAMegabyteOrTheDefault) {
  pthread_attr_t attr;
  size_t system = 0;
  ASSERT_EQ(::pthread_attr_init(&attr), 0);
  ::pthread_attr_getstacksize(&attr, &system);
  ::pthread_attr_destroy(&attr);
  // With a default of 8 MB the floor is 8388608: the request for 32678 must be raised to it, and
  // the second one, 8454144, must be kept.
  size_t floor = system > 1024u * 1024u ? system : 1024u * 1024u;
  for (size_t wanted : {size_t(32678), floor + 65536}) {
    size_t size = 0;
    unsigned err;
    plat::thread* t = plat::thread_start(record_stack_size, &size, wanted, err);
    ASSERT_NE(t, nullptr);
    plat::thread_join(t);
    EXPECT_GE(size, wanted > floor ? wanted : floor) << wanted;
  }
}

TEST(PosixSystem, OsDescriptionNamesDistributionAndKernel) {
  utsname u;
  ASSERT_EQ(::uname(&u), 0);
  const std::string d = plat::os_description();
  EXPECT_NE(d.find(std::string(u.sysname) + " " + u.release), std::string::npos) << d;
  const std::string release = file_text("/etc/os-release");
  const std::string::size_type at = release.find("PRETTY_NAME=\"");
  if (at != std::string::npos) {
    // The search text is 13 characters long, so this is the first character of the quoted name.
    const std::string::size_type from = at + 13;
    const std::string pretty = release.substr(from, release.find('"', from) - from);
    // The two extra characters are the comma and the space that must follow the name.
    EXPECT_EQ(d.compare(0, pretty.size() + 2, pretty + ", "), 0) << d;
  }
}

TEST(PosixSystem, LightThemeColours) {
  EXPECT_EQ(plat::system_colour_rgb(plat::sys_colour::window_bg), 0xffffffu);
  EXPECT_EQ(plat::system_colour_rgb(plat::sys_colour::button_face), 0xefefefu);
  EXPECT_EQ(plat::system_colour_rgb(plat::sys_colour::window_text), 0u);
  EXPECT_FALSE(plat::is_windows_build());
}

}  // namespace

TEST(posix_files, replacing_through_a_symbolic_link_updates_its_target) {
  temp_dir dir;
  const std::string target = dir.file("real.ini"), link = dir.file("mervok.ini");
  write_file(target, "old");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  int err = 0;
  ASSERT_TRUE(plat::replace_file_atomic(link, "new", err)) << err;
  struct stat st;
  // lstat reports on the link itself; stat would follow it and find a regular file even with the
  // link intact.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(file_text(target), "new");
  EXPECT_EQ(entries_in(dir.path()), 2u) << "no temporary file left";
}
