// Cases that only the Windows back end has: the real version query, named
// events, the log's sharing rules and the system code pages.
#include "platform/platform.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

bool under_wine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(Win32System, OsDescriptionReportsTheTrueVersion) {
  const std::string d = plat::os_description();
  if (under_wine()) {
    // A fresh Wine prefix plays Windows 7 SP1.
    EXPECT_EQ(d, "Windows NT v6.1 build 7601 (Service Pack 1)");
  } else {
    EXPECT_EQ(d.compare(0, 12, "Windows NT v"), 0) << d;
  }
}

TEST(Win32System, ColoursAreTheSystemsInRgbOrder) {
  DWORD bgr = GetSysColor(COLOR_WINDOW);
  std::uint32_t rgb = plat::system_colour_rgb(plat::sys_colour::window_bg);
  EXPECT_EQ(rgb & 0xFF, (bgr >> 16) & 0xFF);
  EXPECT_EQ((rgb >> 8) & 0xFF, (bgr >> 8) & 0xFF);
  EXPECT_EQ(rgb >> 16, bgr & 0xFF);
  EXPECT_TRUE(plat::is_windows_build());
}

TEST(Win32Event, SameNameIsTheSameEvent) {
  unsigned err;
  plat::event* a = plat::event_create("MervokTestSharedEvent", err);
  plat::event* b = plat::event_create("MervokTestSharedEvent", err);
  plat::event* other = plat::event_create("", err);
  ASSERT_TRUE(a && b && other);
  plat::event_set(a);
  EXPECT_TRUE(plat::event_wait(b, 0));
  EXPECT_FALSE(plat::event_wait(other, 0));
  plat::event_reset(b);
  EXPECT_FALSE(plat::event_wait(a, 0));
  plat::event_close(a);
  plat::event_close(b);
  plat::event_close(other);
}

TEST(Win32Files, OpenLogSharesReadingOnlyAndIsArchived) {
  temp_dir dir;
  const std::string path = dir.file("mervok.log");
  int err;
  plat::append_file* f = plat::open_append(path, err);
  ASSERT_NE(f, nullptr);
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_EQ(plat::open_append(path, err), nullptr);
  EXPECT_EQ(err, ERROR_SHARING_VIOLATION);
  plat::close_append(f);
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_ARCHIVE);
}

TEST(Win32Files, ReadOnlyAttributeBlocksReplace) {
  temp_dir dir;
  const std::string path = dir.file("mervok.ini");
  write_file(path, "keep");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  int err = 0;
  EXPECT_TRUE(plat::is_read_only(path));
  EXPECT_FALSE(plat::replace_file_atomic(path, "new", err));
  EXPECT_EQ(err, ERROR_ACCESS_DENIED);
  EXPECT_EQ(file_text(path), "keep");
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(Win32CodePage, SystemCodePagesAndNoOverride) {
  EXPECT_EQ(plat::oem_codepage(), static_cast<int>(GetOEMCP()));
  plat::set_oem_codepage(866);
  EXPECT_EQ(plat::oem_codepage(), static_cast<int>(GetOEMCP()));
}

// The display form is UTF-8; the OEM and ANSI forms are the system's code
// pages, and a character they lack comes out in the nearest form they have.
TEST(Win32CodePage, DisplayFormIsUtf8) {
  if (GetOEMCP() != 437 || GetACP() != 1252) GTEST_SKIP() << "the prefix's code pages differ";
  EXPECT_EQ(plat::oem_to_display("\x81\x94\xe1"), "üöß");
  EXPECT_EQ(plat::display_to_oem("üöß"), "\x81\x94\xe1");
  EXPECT_EQ(plat::native_to_display("\xfc\xf6\xdf"), "üöß");
  EXPECT_EQ(plat::display_to_native("üöß"), "\xfc\xf6\xdf");
  // Every OEM byte comes back as it was.
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(plat::display_to_oem(plat::oem_to_display(all)), all);
  // Greek, Cyrillic, Chinese and an emoji: never more bytes than
  // characters, and ASCII around them stays.
  const std::string odd = "a\u03b1\u0416\u674e\U0001F600z";
  const std::string oem = plat::display_to_oem(odd);
  EXPECT_EQ(oem.front(), 'a');
  EXPECT_EQ(oem.back(), 'z');
  EXPECT_EQ(oem.substr(0, 2), "a\xe0") << "CP437 holds the alpha";
  EXPECT_LE(oem.size(), 7u) << oem;
  // Bytes that are no UTF-8 make no more than one character each.
  EXPECT_EQ(plat::display_to_oem("x\xff\xfey").size(), 4u);
}

TEST(Win32Secrets, StoredFormIsTaggedDataProtection) {
  std::string stored;
  ASSERT_TRUE(plat::protect_secret("pw", stored));
  EXPECT_EQ(stored.compare(0, 6, "dpapi:"), 0) << stored;
}

}  // namespace
