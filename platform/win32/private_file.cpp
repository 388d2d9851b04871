#include <windows.h>
#include <aclapi.h>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/utf16.h"

namespace plat {

namespace {

// Paths are the system's narrow texts, as the ...A calls of the other file
// functions take them: the wide form is made from the same code page.
std::wstring wide_path(const std::string& path) { return to_utf16(CP_ACP, path); }

bool write_all(HANDLE h, const char* p, std::size_t n) {
  while (n > 0) {
    DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) return false;
    p += written;
    n -= written;
  }
  return true;
}

// The account this process runs as, from its token: TOKEN_USER in BUF.
PSID token_user(std::vector<unsigned char>& buf, DWORD& err) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    err = GetLastError();
    return nullptr;
  }
  DWORD n = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  bool ok = n >= sizeof(TOKEN_USER);
  if (ok) {
    buf.assign(n, 0);
    ok = GetTokenInformation(token, TokenUser, buf.data(), n, &n) != 0;
  }
  err = ok ? 0 : GetLastError();
  CloseHandle(token);
  return ok ? reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid : nullptr;
}

// Accounts that may read every file anyway.
bool is_user_or_system(PSID sid, PSID user) {
  return EqualSid(sid, user) || IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Rights that read the file, or let the holder give itself that right.
constexpr DWORD reading_rights =
    FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

}  // namespace

private_state private_file_state(const std::string& path, int& err) {
  err = 0;
  // The link itself, not what it names: a reparse point is refused, as a
  // symbolic link is on POSIX.
  HANDLE h = CreateFileW(
      wide_path(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    err = static_cast<int>(e);
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? private_state::missing
                                                                  : private_state::unknown;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    err = ERROR_INVALID_PARAMETER;
    return private_state::not_regular;
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD e =
      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &sd);
  CloseHandle(h);
  if (e != ERROR_SUCCESS) {
    err = static_cast<int>(e);
    return private_state::unknown;
  }
  std::vector<unsigned char> user_buf;
  DWORD uerr = 0;
  PSID user = token_user(user_buf, uerr);
  if (!user) {
    LocalFree(sd);
    err = static_cast<int>(uerr);
    return private_state::unknown;
  }
  // No DACL at all lets everyone in. The owner may always rewrite the DACL.
  bool others = !dacl || (owner && !is_user_or_system(owner, user));
  for (DWORD i = 0; dacl && !others && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      others = true;
      break;
    }
    const ACE_HEADER* head = static_cast<const ACE_HEADER*>(ace);
    // Entries only handed down to files made inside do not apply here.
    if (head->AceFlags & INHERIT_ONLY_ACE) continue;
    if (head->AceType == ACCESS_DENIED_ACE_TYPE || head->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
        head->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
        head->AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE)
      continue;
    if (head->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      // A kind of grant not examined here: counted as one to others.
      others = true;
      break;
    }
    const ACCESS_ALLOWED_ACE* allow = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allow->SidStart);
    if ((allow->Mask & reading_rights) && !is_user_or_system(sid, user)) others = true;
  }
  LocalFree(sd);
  return others ? private_state::readable_by_others : private_state::private_to_user;
}

bool create_private_file(const std::string& path, const std::string& data, int& err) {
  err = 0;
  std::vector<unsigned char> user_buf;
  DWORD e = 0;
  PSID user = token_user(user_buf, e);
  if (!user) {
    err = static_cast<int>(e);
    return false;
  }
  // One entry, for the user, and none inherited from the folder.
  const DWORD acl_size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) -
                                            sizeof(DWORD) + GetLengthSid(user));
  std::vector<unsigned char> acl_buf(acl_size);
  PACL acl = reinterpret_cast<PACL>(acl_buf.data());
  SECURITY_DESCRIPTOR sd;
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user) ||
      !InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    err = static_cast<int>(GetLastError());
    return false;
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
  const std::wstring wide = wide_path(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, &sa, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = static_cast<int>(GetLastError());
    return false;
  }
  bool ok = write_all(h, data.data(), data.size()) && FlushFileBuffers(h);
  if (!ok) {
    err = static_cast<int>(GetLastError());
    // Removes the file this handle made, not whatever the name may name later.
    FILE_DISPOSITION_INFO gone = {TRUE};
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone)) {
      CloseHandle(h);
      DeleteFileW(wide.c_str());
      return false;
    }
  }
  if (!CloseHandle(h) && ok) {
    ok = false;
    err = static_cast<int>(GetLastError());
    DeleteFileW(wide.c_str());
  }
  return ok;
}

}  // namespace plat
