// What Windows reads from the two programs' files without running them: the
// version resource (Explorer's Details tab), the manifests and the icons.
#include <windows.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ids.h"
#include "mervok_version.h"

namespace {

// Absolute Unix paths get the Z: drive, where Wine shows the Unix root by default: "/tmp/a.exe"
// gives "Z:\tmp\a.exe". A path with its own drive letter only has its slashes turned.
std::wstring dos_path(const std::string& p) {
  std::wstring w = (!p.empty() && p[0] == '/') ? L"Z:" : L"";
  // Each byte is widened by itself, so only ASCII paths come through unchanged. Without the
  // unsigned char step a byte above 0x7F would be sign-extended.
  for (char c : p) w += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return w;
}

std::wstring utf16(const char* utf8) {
  wchar_t buf[256];
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, buf, 256);
  // With -1 as the length, n counts the closing zero too, hence n - 1. A text that does not fit in
  // 256 units makes the call return 0 and gives "".
  return n > 0 ? std::wstring(buf, static_cast<std::size_t>(n - 1)) : std::wstring();
}

// StringFileInfo NAME of the file's first translation; "" when missing.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  // One entry of the translation table. The pointer leads into info's own bytes, so nothing is
  // freed here.
  struct lang_cp {
    WORD lang, cp;
  }* tr = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr),
                      &len) ||
      len < sizeof *tr)
    return L"";
  wchar_t key[128];
  // The block's name is language and code page as four hex digits each: 0x0409 and 0x04B0 with
  // CompanyName give \StringFileInfo\040904b0\CompanyName.
  swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", tr->lang, tr->cp, name);
  wchar_t* value = nullptr;
  if (!VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&value), &len) || !value)
    return L"";
  return std::wstring(value);
}

std::vector<char> version_info(const std::wstring& exe) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
  std::vector<char> info(size);
  // A missing file, a file without a version resource and a failed read all end as an empty
  // vector, which the caller must check before querying it.
  if (size == 0 || !GetFileVersionInfoW(exe.c_str(), 0, size, info.data())) info.clear();
  return info;
}

// One resource of a module loaded as data.
std::string resource(HMODULE m, const char* type, int id) {
  HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(id), type);
  if (!r) return std::string();
  // The locked bytes belong to the module, so they are copied out; the string stays good after
  // FreeLibrary. Its length is the resource's size, so zero bytes inside are kept.
  const char* data = static_cast<const char*>(LockResource(LoadResource(m, r)));
  return data ? std::string(data, SizeofResource(m, r)) : std::string();
}

struct programs {
  // Also the OriginalFilename expected, and what the manifest test tells the window program by.
  const char* name;
  const char* path;
  const wchar_t* description;
};
const programs both[] = {{"Mervok.exe", MERVOK_EXE, L"Mervok, the serverless chat of your network"},
                         {"mervok-cli.exe", MERVOK_CLI_EXE, L"Mervok console peer"}};

}  // namespace

TEST(exe_resources, version_resources_name_the_maker_version_and_rights) {
  for (const programs& p : both) {
    SCOPED_TRACE(p.name);
    const std::vector<char> info = version_info(dos_path(p.path));
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(version_string(info, L"CompanyName"), L"The Mervok developers");
    EXPECT_EQ(version_string(info, L"FileDescription"), p.description);
    EXPECT_EQ(version_string(info, L"FileVersion"), utf16(MERVOK_VERSION));
    EXPECT_EQ(version_string(info, L"ProductName"), L"Mervok");
    EXPECT_EQ(version_string(info, L"ProductVersion"), utf16(MERVOK_VERSION));
    EXPECT_EQ(version_string(info, L"OriginalFilename"), utf16(p.name));
    EXPECT_EQ(version_string(info, L"LegalCopyright"),
              L"Copyright \u00a9 2026 The Mervok developers");
    // The root block "\" gives the binary version numbers, kept apart from the strings above, so
    // both are compared with the same macros.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Major sits in the high word and minor in the low one: 1.2 is 0x00010002. In the LS half the
    // patch is high and the low word must be 0.
    EXPECT_EQ(fixed->dwFileVersionMS,
              static_cast<DWORD>(MERVOK_VERSION_MAJOR << 16 | MERVOK_VERSION_MINOR));
    EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(MERVOK_VERSION_PATCH << 16));
  }
}

TEST(exe_resources, each_program_carries_its_manifest) {
  for (const programs& p : both) {
    SCOPED_TRACE(p.name);
    // Loaded as data, the program's code does not run and its imports are not resolved; the
    // resource calls need no more.
    HMODULE m = LoadLibraryExW(dos_path(p.path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(m, nullptr);
    const std::string manifest = resource(m, RT_MANIFEST, 1);
    FreeLibrary(m);
    // The flag is compared with the result of each search below, so an entry fails the test both
    // when the window program lacks it and when the console one has it.
    const bool window_program = std::strcmp(p.name, "Mervok.exe") == 0;
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos)
        << "Windows 10 and 11 among the supported systems";
    // Only the window program draws controls and scales with the display.
    EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos,
              window_program);
    EXPECT_EQ(manifest.find("dpiAware") != std::string::npos, window_program);
    // The OEM code page would follow a UTF-8 active code page.
    EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos);
  }
}

// Each icon holds 16, 24, 32, 48 and 256 pixels, the 256 one as PNG.
TEST(exe_resources, icons_hold_every_size_the_shell_asks_for) {
#pragma pack(push, 2)
  // Packed to 14 bytes as in the file; default alignment would round the size up to 16 and shift
  // every entry after the first.
  struct group_entry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
  };
#pragma pack(pop)
  HMODULE m = LoadLibraryExW(dos_path(MERVOK_EXE).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  for (int id : {IDI_ONLINE, IDI_AWAY, IDI_DND, IDI_NEW_MESSAGE, IDI_PEER_LISTING, IDI_USER_INFO,
                 IDI_PREFERENCES}) {
    SCOPED_TRACE(id);
    const std::string group = resource(m, RT_GROUP_ICON, id);
    // The header is three WORDs with the count last, at offset 4.
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    std::memcpy(&count, group.data() + 4, 2);
    // Five images make 6 + 5 * 14 = 76 bytes. The exact match also keeps the copies in the loop
    // inside the group.
    ASSERT_EQ(group.size(), 6 + count * sizeof(group_entry));
    std::set<int> sizes;
    for (WORD i = 0; i < count; ++i) {
      group_entry e{};
      std::memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
      // A BYTE cannot hold 256, so the format writes it as 0.
      const int side = e.width == 0 ? 256 : e.width;
      EXPECT_EQ(e.width, e.height);
      EXPECT_EQ(e.bits, 32) << side << " pixels";
      sizes.insert(side);
      const std::string image = resource(m, RT_ICON, e.id);
      // Checks both ways: the 256 image must start with the PNG signature and the smaller ones
      // must not.
      EXPECT_EQ(image.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0, side == 256) << side;
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 256}));
  }
  FreeLibrary(m);
}
