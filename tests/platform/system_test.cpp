/*
 * Checks what the platform layer reports about the system. The Windows version text is made from
 * plain numbers, so its rules can be tested with fixed values on any platform. The remaining cases
 * query the running system and check only properties that each back end must share.
 */
#include "platform/platform.h"
#include "platform/win32/version_text.h"

#include <gtest/gtest.h>

namespace {

struct version_case {
  unsigned long platform, major, minor, build;
  const char* service_pack;
  const char* expected;
};

// Outside the NT platform only the low 16 bits of the build count: 0x040A08AE ends in 0x08AE,
// which is 2222, and its high word repeats version 4.10. The unknown platform 3 is cut the same
// way, 0x00010003 giving 3.
TEST(WindowsVersionText, FollowsTheVersionRule) {
  const version_case cases[] = {
      {plat::platform_win32_nt, 6, 1, 7601, "Service Pack 1",
       "Windows NT v6.1 build 7601 (Service Pack 1)"},
      {plat::platform_win32_nt, 10, 0, 19045, "", "Windows NT v10.0 build 19045"},
      // Only blanks and tabs: no parenthesised part at all.
      {plat::platform_win32_nt, 5, 1, 2600, " \t \t", "Windows NT v5.1 build 2600"},
      {plat::platform_win32_nt, 5, 1, 2600, "\t Service Pack 3 \t",
       "Windows NT v5.1 build 2600 (Service Pack 3)"},
      // The 9x platform keeps the version in the build number's high word.
      {plat::platform_win32_windows, 4, 10, 0x040A08AE, " A ", "Windows 9x v4.10 build 2222 (A)"},
      {plat::platform_win32_windows, 4, 90, 0x045A0BB8, "", "Windows 9x v4.90 build 3000"},
      {plat::platform_win32s, 3, 10, 0x0003000A, "", "Windows 3.1 v3.10 build 10"},
      {3, 1, 2, 0x00010003, "x", "Unknow v1.2 build 3 (x)"},
  };
  for (const version_case& c : cases)
    EXPECT_EQ(plat::windows_version_text(c.platform, c.major, c.minor, c.build, c.service_pack),
              c.expected);
}

TEST(OsDescription, IsOneShortPrintableLine) {
  std::string d = plat::os_description();
  ASSERT_FALSE(d.empty());
  EXPECT_LT(d.size(), 128u) << d;
  for (char c : d) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << d;
  EXPECT_NE(d.front(), ' ');
  EXPECT_NE(d.back(), ' ');
}

TEST(System, BuildKindAgreesWithPathSeparator) {
  EXPECT_EQ(plat::is_windows_build(), plat::path_separator() == '\\');
}

TEST(System, ColoursAreRgbWithReadableTextOnBackground) {
  using plat::sys_colour;
  // The top eight bits must be clear, leaving 24 bits of colour.
  for (sys_colour c : {sys_colour::button_text, sys_colour::button_face, sys_colour::window_text,
                       sys_colour::window_bg})
    EXPECT_EQ(plat::system_colour_rgb(c) >> 24, 0u);
  // The values depend on the theme, so text and background only have to differ.
  EXPECT_NE(plat::system_colour_rgb(sys_colour::window_text),
            plat::system_colour_rgb(sys_colour::window_bg));
  EXPECT_NE(plat::system_colour_rgb(sys_colour::button_text),
            plat::system_colour_rgb(sys_colour::button_face));
}

}  // namespace
