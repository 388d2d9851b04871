// The Windows form of the INI location: beside the executable.
#include <windows.h>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/ini_file.h"
#include "config/settings.h"
#include "config_helpers.h"

// Exercises the Windows side of the platform layer against the real system: where a first load
// creates the INI, how pipes and the null device are refused as files, and how the login name is
// encoded. Expected values come from the running executable's path or from direct Win32 calls, and
// plat's answers are compared with them.
TEST(settings_location, ini_beside_the_executable) {
  std::string exe = plat::executable_path();
  // The + 1 keeps the trailing backslash: C:\t\a.exe gives C:\t\. With no backslash, npos + 1
  // wraps to 0 and dir is empty.
  std::string dir = exe.substr(0, exe.rfind('\\') + 1);
  ASSERT_FALSE(dir.empty());
  std::string ini = dir + "mervok.ini";
  ASSERT_FALSE(std::filesystem::exists(ini)) << "left over beside the test";
  config::settings_file file;
  core::global_var g;
  test::report_log desk;
  bool ok = file.load(g, desk, 600);
  bool made = std::filesystem::is_regular_file(ini);
  std::string used = file.path(g);
  // Removed before the load is asserted, since a fatal failure would leave the file and block the
  // next run.
  std::filesystem::remove(ini);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(made);
  EXPECT_EQ(g.programDir, dir);
  EXPECT_EQ(used, ini);
  EXPECT_EQ(g.osDescription.rfind("Windows", 0), 0u) << g.osDescription;
}

// A named pipe opens like a file; it is refused, and never replaced.
TEST(win32_files, pipes_are_no_files) {
  const std::string pipe = "\\\\.\\pipe\\mervok-settings-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                   4, 512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::string out;
  int err = 0;
  EXPECT_EQ(plat::read_whole_file(pipe, out, err), plat::read_result::not_regular);
  EXPECT_EQ(plat::open_append(pipe, err), nullptr);
  EXPECT_NE(err, 0);
  EXPECT_FALSE(plat::replace_file_atomic(pipe, "new", err));
  EXPECT_NE(err, 0);
  EXPECT_FALSE(plat::create_if_missing(pipe, err));
  // The handle stays open until here because the pipe's name exists only while an instance does.
  CloseHandle(server);

  // The null device, through the store and the settings.
  test::report_log desk;
  config::settings_file file = test::file_at("NUL");
  core::global_var g;
  EXPECT_FALSE(file.load(g, desk, 600));
  EXPECT_THROW(config::QvoIniFile ini("NUL"), std::string);
  // Two failed opens give one box: load reports through desk, the constructor throws instead.
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].text, "Could not open ini file NUL: it is not a regular file");
}

// A first start is named after the Windows user, in UTF-8.
TEST(settings_location, login_name_is_the_windows_users) {
  wchar_t name[257];
  DWORD size = 257;
  ASSERT_TRUE(GetUserNameW(name, &size));
  char utf8[1024];
  // Length -1 converts the terminator too, so n counts it: "bob" gives 4, and n - 1 drops it.
  const int n = WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof utf8, nullptr, nullptr);
  ASSERT_GT(n, 1);
  EXPECT_EQ(plat::login_name(), std::string(utf8, static_cast<std::size_t>(n - 1)));
}
