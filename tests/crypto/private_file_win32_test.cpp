// The key file's ACL on Windows (run under Wine): made with a protected DACL
// naming the user alone, and refused once the ACL lets another account read.
// Wine keeps no ACLs of its own: it shows one made from the Unix mode (SYSTEM,
// the owner's bits as the user, the other bits as Everyone) and merges the
// folder's inheritable entries into every ACL set later, protected or not.
// Under Wine the cases check what that ACL can express.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/key_file.h"
#include "platform/platform.h"
#include "test_files.h"

namespace {

std::vector<unsigned char> user_sid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  std::vector<unsigned char> buf(n);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf.data(), n, &n));
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  const unsigned char* p = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(p, p + GetLengthSid(sid));
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool under_wine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// Gives SID (a well-known kind) ACCESS on PATH, besides the user.
bool grant(const std::string& path, WELL_KNOWN_SID_TYPE kind, DWORD access) {
  std::vector<unsigned char> user = user_sid();
  BYTE other[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof other;
  if (!CreateWellKnownSid(kind, nullptr, other, &size)) return false;
  std::vector<unsigned char> acl_buf(1024);
  PACL acl = reinterpret_cast<PACL>(acl_buf.data());
  if (!InitializeAcl(acl, static_cast<DWORD>(acl_buf.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user.data()) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, access, other))
    return false;
  std::wstring w = wide(path);
  return SetNamedSecurityInfoW(&w[0], SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
}

TEST(PrivateFileWin32, MadeWithAProtectedAclForTheUserAlone) {
  test::temp_dir dir;
  const std::string path = dir.file("mervok.key");
  crypto::signing_key key;
  int err = 0;
  ASSERT_EQ(crypto::load_key_file(path, key, err), crypto::key_file_status::created)
      << plat::error_text(err);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring w = wide(path);
  ASSERT_EQ(GetNamedSecurityInfoW(&w[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  const bool wine = under_wine();
  if (!wine) {
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
  }
  // Wine adds SYSTEM, which it always shows.
  std::vector<unsigned char> user = user_sid();
  int for_user = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const ACCESS_ALLOWED_ACE* allow = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allow->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    PSID sid = const_cast<DWORD*>(&allow->SidStart);
    if (EqualSid(sid, user.data())) {
      ++for_user;
      EXPECT_EQ(allow->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    } else {
      EXPECT_TRUE(wine && IsWellKnownSid(sid, WinLocalSystemSid)) << "entry " << i;
    }
  }
  EXPECT_EQ(for_user, 1);
  EXPECT_EQ(dacl->AceCount, wine ? 2u : 1u);
  LocalFree(sd);

  EXPECT_EQ(plat::private_file_state(path, err), plat::private_state::private_to_user);
  crypto::signing_key back;
  EXPECT_EQ(crypto::load_key_file(path, back, err), crypto::key_file_status::loaded);
  EXPECT_EQ(back.public_key(), key.public_key());
}

// Paths are the system's narrow texts, as read_whole_file takes them: the
// key file made under a name beyond ASCII is the one read back.
TEST(PrivateFileWin32, NarrowPathsMeanTheSameFile) {
  const wchar_t wide_name[] = L"k\u00e9y.key";
  char narrow[32];
  BOOL lossy = FALSE;
  const int n =
      WideCharToMultiByte(CP_ACP, 0, wide_name, -1, narrow, sizeof narrow, nullptr, &lossy);
  if (n <= 0 || lossy) GTEST_SKIP() << "the ANSI code page has no e-acute";
  test::temp_dir dir;
  // Joined by hand: std::filesystem takes narrow names as UTF-8.
  const std::string path = dir.path() + "\\" + narrow;
  crypto::signing_key key;
  int err = 0;
  ASSERT_EQ(crypto::load_key_file(path, key, err), crypto::key_file_status::created)
      << plat::error_text(err);
  WIN32_FIND_DATAW found;
  HANDLE f = FindFirstFileW((wide(dir.path()) + L"\\" + wide_name).c_str(), &found);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  FindClose(f);
  crypto::signing_key back;
  EXPECT_EQ(crypto::load_key_file(path, back, err), crypto::key_file_status::loaded);
  EXPECT_EQ(back.public_key(), key.public_key());
}

TEST(PrivateFileWin32, ReadableByAnotherAccountRefused) {
  test::temp_dir dir;
  crypto::signing_key key;
  ASSERT_TRUE(key.generate());
  const std::string text = crypto::key_file_text(key);
  const struct {
    const char* what;
    WELL_KNOWN_SID_TYPE kind;
    DWORD access;
    bool exposed;
    bool wine;  // Wine's ACL from the mode can express it
  } cases[] = {
      {"everyone reads", WinWorldSid, FILE_GENERIC_READ, true, true},
      {"everyone generic all", WinWorldSid, GENERIC_ALL, true, true},
      {"users read data", WinBuiltinUsersSid, FILE_READ_DATA, true, false},
      {"everyone may change the ACL", WinWorldSid, WRITE_DAC, true, false},
      {"everyone reads attributes only", WinWorldSid, FILE_READ_ATTRIBUTES | SYNCHRONIZE, false,
       false},
      {"administrators read", WinBuiltinAdministratorsSid, FILE_GENERIC_READ, false, false},
      {"the system reads", WinLocalSystemSid, FILE_ALL_ACCESS, false, false},
  };
  const bool wine = under_wine();
  int n = 0;
  for (const auto& c : cases) {
    if (wine && !c.wine) continue;
    const std::string path = dir.file("k" + std::to_string(n++) + ".key");
    int err = 0;
    ASSERT_TRUE(plat::create_private_file(path, text, err)) << plat::error_text(err);
    ASSERT_TRUE(grant(path, c.kind, c.access)) << c.what;
    crypto::signing_key out;
    EXPECT_EQ(crypto::load_key_file(path, out, err),
              c.exposed ? crypto::key_file_status::exposed : crypto::key_file_status::loaded)
        << c.what;
    EXPECT_EQ(test::file_text(path), text) << c.what;
  }

  // A file made the ordinary way: Wine gives it the umask's mode, which
  // lets others read it; Windows, the folder's ACL (the user's own temporary
  // folder: the user, SYSTEM and the administrators).
  const std::string plain = dir.file("plain.key");
  test::write_file(plain, text);
  crypto::signing_key out;
  int err = 0;
  EXPECT_EQ(crypto::load_key_file(plain, out, err),
            wine ? crypto::key_file_status::exposed : crypto::key_file_status::loaded);
  EXPECT_EQ(test::file_text(plain), text);
}

}  // namespace
