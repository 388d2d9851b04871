// The Windows form of the INI location: beside the executable.
#include <filesystem>

#include <gtest/gtest.h>

#include "config/settings.h"
#include "config_helpers.h"
#include "fake_desktop.h"

TEST(settings_location, ini_beside_the_executable) {
  std::string exe = plat::executable_path();
  std::string dir = exe.substr(0, exe.rfind('\\') + 1);
  ASSERT_FALSE(dir.empty());
  std::string ini = dir + "mervok.ini";
  ASSERT_FALSE(std::filesystem::exists(ini)) << "left over beside the test";
  config::iniPathOverride.clear();
  core::global_var g;
  test::fake_desktop desk;
  bool ok = config::load_settings(g, 600);
  bool made = std::filesystem::is_regular_file(ini);
  std::string used = config::ini_path(g);
  std::filesystem::remove(ini);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(made);
  EXPECT_EQ(g.programDir, dir);
  EXPECT_EQ(used, ini);
  EXPECT_EQ(g.osDescription.rfind("Windows", 0), 0u) << g.osDescription;
}
