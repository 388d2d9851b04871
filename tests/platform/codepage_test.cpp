/*
 * Checks that printable ASCII, tab, CR, LF and the empty string pass both conversions unchanged,
 * and that the OEM code page number is positive.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

TEST(CodePage, AsciiPassesUnchangedBothWays) {
  std::string ascii = "\t\r\n";
  for (char c = 0x20; c < 0x7f; ++c) ascii += c;
  EXPECT_EQ(plat::oem_to_display(ascii), ascii);
  EXPECT_EQ(plat::display_to_oem(ascii), ascii);
  EXPECT_EQ(plat::oem_to_display(""), "");
  EXPECT_EQ(plat::display_to_oem(""), "");
}

TEST(CodePage, ReportsACodePage) { EXPECT_GT(plat::oem_codepage(), 0); }

}  // namespace
