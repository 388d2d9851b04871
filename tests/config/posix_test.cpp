// Cases that need POSIX means: environment, permissions, file size limits.
#include <pwd.h>
#include <unistd.h>
#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "posix_env.h"

#include "config/ini_file.h"
#include "config/settings.h"
#include "config_helpers.h"

using test::file_text;
using test::temp_dir;
using test::write_file;

namespace {

// Keeps the secret key of the password tests out of the real home.
class private_config_home : public ::testing::Environment {
 public:
  // Runs once before the first test. The 1 makes setenv replace a value inherited from the shell,
  // which would otherwise send the tests' key file into the real directory.
  void SetUp() override {
    dir_ = std::make_unique<temp_dir>();
    ::setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
  }
  // Runs once after the last test and destroys the temp_dir, while the environment object itself
  // lives on until googletest deletes it.
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<temp_dir> dir_;
};
::testing::Environment* const config_home =
    ::testing::AddGlobalTestEnvironment(new private_config_home);

using test::scoped_env;

// The result keeps its trailing slash, so a file name can be added directly: "/a/b/test" gives
// "/a/b/". Without a slash, npos + 1 wraps to 0 and the result is empty.
std::string exe_dir() {
  std::string exe = plat::executable_path();
  return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace

TEST(settings_location, user_config_dir_is_made_and_used) {
  temp_dir dir;
  scoped_env xdg("XDG_CONFIG_HOME", (dir.path() + "/deep/conf").c_str());
  test::report_log desk;
  // A mervok.ini beside the executable wins over the user's directory, so one left by an earlier
  // run would make the checks below fail for the wrong reason.
  ASSERT_FALSE(std::filesystem::exists(exe_dir() + "mervok.ini")) << "left over beside the test";
  core::global_var g;
  config::settings_file file;
  ASSERT_TRUE(file.load(g, desk, 0));
  std::string ini = dir.path() + "/deep/conf/mervok/mervok.ini";
  EXPECT_TRUE(std::filesystem::is_regular_file(ini));
  EXPECT_EQ(file.path(g), ini);
  EXPECT_EQ(g.programDir, dir.path() + "/deep/conf/mervok/");

  // The save goes to the same file, and makes its directory again if needed.
  std::filesystem::remove_all(dir.path() + "/deep");
  file.save(g, desk, nullptr);
  EXPECT_EQ(file_text(ini).rfind("[Main]\r\n", 0), 0u);
  EXPECT_TRUE(desk.boxes.empty());
}

TEST(settings_location, home_when_no_config_dir_is_set) {
  temp_dir dir;
  scoped_env xdg("XDG_CONFIG_HOME", nullptr);
  // With no XDG_CONFIG_HOME the load falls back to .config under HOME, which points into the
  // temporary directory.
  scoped_env home("HOME", dir.path().c_str());
  core::global_var g;
  test::report_log desk;
  config::settings_file file;
  ASSERT_TRUE(file.load(g, desk, 0));
  EXPECT_EQ(file.path(g), dir.path() + "/.config/mervok/mervok.ini");
  EXPECT_TRUE(std::filesystem::is_regular_file(file.path(g)));
}

TEST(settings_location, file_beside_the_executable_wins) {
  temp_dir dir;
  scoped_env xdg("XDG_CONFIG_HOME", dir.path().c_str());
  std::string beside = exe_dir() + "mervok.ini";
  write_file(beside, "[Main]\nUserName=Beside\n");
  if (!std::filesystem::exists(beside)) GTEST_SKIP() << "cannot write beside the test program";
  core::global_var g;
  test::report_log desk;
  config::settings_file file;
  bool ok = file.load(g, desk, 0);
  std::string used = file.path(g);
  // Removed before the first ASSERT: a failed ASSERT leaves the test at once, and a file left here
  // would win in later tests that look up the location.
  std::filesystem::remove(beside);
  ASSERT_TRUE(ok);
  EXPECT_EQ(used, beside);
  EXPECT_EQ(g.UserName, "Beside");
  EXPECT_EQ(g.programDir, exe_dir());
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/mervok"));
}

TEST(settings_location, override_gives_the_program_dir) {
  temp_dir dir;
  config::settings_file file = test::file_at(dir.file("other.ini"));
  core::global_var g;
  test::report_log desk;
  EXPECT_TRUE(file.load(g, desk, 0));
  EXPECT_EQ(g.programDir, dir.path() + "/");
  EXPECT_EQ(file.path(g), dir.file("other.ini"));
}

TEST(settings_posix, code_page_override_is_read_not_written) {
  temp_dir dir;
  const std::string ini = dir.file("m.ini");
  config::settings_file file = test::file_at(ini);
  write_file(ini, "[Settings]\nOemCodePage=866\n");
  core::global_var g;
  test::report_log desk;
  ASSERT_TRUE(file.load(g, desk, 0));
  EXPECT_EQ(plat::oem_codepage(), 866);
  // The code page outlives the record, so it is put back before the next load. The file is emptied
  // too, so an OemCodePage key found at the end could come from the save alone.
  plat::set_oem_codepage(0);
  write_file(ini, "");
  ASSERT_TRUE(file.load(g, desk, 0));
  file.save(g, desk, nullptr);
  EXPECT_EQ(file_text(ini).find("OemCodePage"), std::string::npos);
}

TEST(ini_file_posix, unreadable_file_is_refused_and_kept) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permission bits";
  temp_dir dir;
  std::string path = dir.file("u.ini");
  write_file(path, "[A]\nk=v\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_write);
  EXPECT_THROW(config::QvoIniFile ini(path), std::string);
  // Read permission must come back before file_text can see whether the refused open emptied the
  // file.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  EXPECT_EQ(file_text(path), "[A]\nk=v\n") << "a write-only file must not be emptied";
}

// A write-back that runs out of space leaves the old file whole.
TEST(ini_file_posix, full_disk_keeps_the_old_file) {
  temp_dir dir;
  std::string path = dir.file("f.ini");
  std::string old = "[A]\nk=v\n";
  write_file(path, old);
  {
    config::QvoIniFile ini(path);
    // 100000 bytes cannot fit under the 4096-byte limit set below, so the write-back has to fail.
    ini.WriteString("A", "big", std::string(100000, 'b'));
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // The soft limit alone is lowered, since a process without privileges cannot raise a hard
    // limit again.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process; ignored, it lets the oversized write fail with an error
    // that Flush can report.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ini.Flush();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(ini.Failed(), 1);
  }
  // Read after the inner block, so the object's destructor has run with the limit lifted: a late
  // second write from it would show here.
  EXPECT_EQ(file_text(path), old);
  EXPECT_EQ(test::entries_in(dir.path()), 1u) << "temporary file removed";
}

TEST(settings_posix, unreadable_file_fails_the_load) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permission bits";
  temp_dir dir;
  const std::string ini = dir.file("m.ini");
  config::settings_file file = test::file_at(ini);
  write_file(ini, "[Main]\n");
  std::filesystem::permissions(ini, std::filesystem::perms::none);
  core::global_var g;
  test::report_log desk;
  EXPECT_FALSE(file.load(g, desk, 0));
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].text,
            "Could not open ini file " + ini + ": Permission denied (error 13)");
}

// The first start's name comes from the password entry, not the environment.
TEST(settings_posix, login_name_is_the_effective_users) {
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  // A name unlike the real one, so an answer taken from USER would fail the comparison.
  scoped_env user("USER", "someone-else");
  EXPECT_EQ(plat::login_name(), pw->pw_name);
}
