// The key file's ACL on Windows (run under Wine): made with a protected DACL
// naming the user alone, and refused once the ACL lets another account read.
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
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  ASSERT_EQ(dacl->AceCount, 1u);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const ACCESS_ALLOWED_ACE* allow = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allow->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  std::vector<unsigned char> user = user_sid();
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allow->SidStart), user.data()));
  EXPECT_EQ(allow->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  LocalFree(sd);

  EXPECT_EQ(plat::private_file_state(path, err), plat::private_state::private_to_user);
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
  } cases[] = {
      {"everyone reads", WinWorldSid, FILE_GENERIC_READ, true},
      {"users read data", WinBuiltinUsersSid, FILE_READ_DATA, true},
      {"everyone may change the ACL", WinWorldSid, WRITE_DAC, true},
      {"everyone generic all", WinWorldSid, GENERIC_ALL, true},
      {"everyone reads attributes only", WinWorldSid, FILE_READ_ATTRIBUTES | SYNCHRONIZE, false},
      {"administrators read", WinBuiltinAdministratorsSid, FILE_GENERIC_READ, false},
      {"the system reads", WinLocalSystemSid, FILE_ALL_ACCESS, false},
  };
  int n = 0;
  for (const auto& c : cases) {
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
}

}  // namespace
