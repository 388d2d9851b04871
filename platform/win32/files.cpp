#include "platform/platform.h"

#include <windows.h>
#include <aclapi.h>
#include <vector>

#include "platform/win32/utf16.h"

namespace plat {

std::string error_text(int err) {
  // Wide: in the user's language the words are often outside the ANSI page.
  wchar_t buf[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(err), 0, buf, 512, nullptr);
  std::string text = from_utf16(CP_UTF8, buf, n);
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "error " + std::to_string(err) : text;
}

namespace {

// No error code of its own says "not a file on a disk".
constexpr DWORD not_regular_error = ERROR_INVALID_PARAMETER;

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

// The path up to and including its last separator, "X:" for "X:name", or ""
// for a bare name in the current directory.
std::string dir_prefix(const std::string& path) {
  std::string::size_type cut = path.find_last_of("\\/");
  if (cut != std::string::npos) return path.substr(0, cut + 1);
  return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : std::string();
}

bool is_directory(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Only files on a disk are read, written or replaced: NUL, CON, COM1 and
// pipes open like files but are devices.
bool on_disk(HANDLE h) { return GetFileType(h) == FILE_TYPE_DISK; }

// An existing PATH that is a device, a pipe or a directory; false when it is a
// disk file or does not exist.
bool names_no_disk_file(const std::string& path) {
  if (is_directory(path)) return true;
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool device = !on_disk(h);
  CloseHandle(h);
  return device;
}

// ".mervok-PID-N.tmp": the id of the process that made it, or 0 when NAME is
// not such a name.
unsigned long temp_file_pid(const char* name) {
  static const char prefix[] = ".mervok-";
  for (std::size_t i = 0; i < sizeof prefix - 1; ++i)
    if (name[i] != prefix[i]) return 0;
  const char* p = name + sizeof prefix - 1;
  unsigned long pid = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (digits == 9) return 0;
    pid = pid * 10 + static_cast<unsigned long>(*p - '0');
  }
  if (digits == 0 || *p++ != '-' || !(*p >= '0' && *p <= '9')) return 0;
  while (*p >= '0' && *p <= '9') ++p;
  return std::string(p) == ".tmp" ? pid : 0;
}

bool process_runs(unsigned long pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!p) return GetLastError() != ERROR_INVALID_PARAMETER;  // access denied: it runs
  DWORD code = 0;
  bool runs = !GetExitCodeProcess(p, &code) || code == STILL_ACTIVE;
  CloseHandle(p);
  return runs;
}

// A save killed between making its temporary file and the rename leaves the
// file behind. Ours are those of this process (not saving now) and those of
// processes that no longer run.
void remove_stale_temp_files(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE f = FindFirstFileA((dir + ".mervok-*.tmp").c_str(), &found);
  if (f == INVALID_HANDLE_VALUE) return;
  const unsigned long self = GetCurrentProcessId();
  do {
    unsigned long pid = temp_file_pid(found.cFileName);
    if (pid == 0 || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (pid == self || !process_runs(pid)) DeleteFileA((dir + found.cFileName).c_str());
  } while (FindNextFileA(f, &found));
  FindClose(f);
}

}  // namespace

read_result read_whole_file(const std::string& path, std::string& out, int& err) {
  out.clear();
  err = 0;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = static_cast<int>(GetLastError());
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return read_result::not_found;
    // Opening a directory as a file is refused as access denied.
    if (is_directory(path)) return read_result::is_directory;
    if (err == ERROR_ACCESS_DENIED) return read_result::access_denied;
    return read_result::failed;
  }
  if (!on_disk(h)) {
    CloseHandle(h);
    err = static_cast<int>(not_regular_error);
    return read_result::not_regular;
  }
  LARGE_INTEGER size;
  if (GetFileSizeEx(h, &size) && static_cast<unsigned long long>(size.QuadPart) > max_whole_file) {
    CloseHandle(h);
    err = ERROR_FILE_TOO_LARGE;
    return read_result::too_large;
  }
  char buf[8192];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
      err = static_cast<int>(GetLastError());
      CloseHandle(h);
      out.clear();
      return read_result::failed;
    }
    if (got == 0) break;
    // A file that grows while it is read is cut off too.
    if (out.size() + got > max_whole_file) {
      CloseHandle(h);
      out.clear();
      err = ERROR_FILE_TOO_LARGE;
      return read_result::too_large;
    }
    out.append(buf, got);
  }
  CloseHandle(h);
  return read_result::ok;
}

bool create_if_missing(const std::string& path, int& err) {
  err = 0;
  // Read access is enough to create, and also opens a read-only file.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    bool disk = on_disk(h);
    CloseHandle(h);
    if (!disk) err = static_cast<int>(not_regular_error);
    return disk;
  }
  err = static_cast<int>(GetLastError());
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES && !is_directory(path) &&
      !names_no_disk_file(path)) {
    err = 0;
    return true;
  }
  return false;
}

bool is_read_only(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  if (a & FILE_ATTRIBUTE_READONLY) return true;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return false;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_ACCESS_DENIED;
}

bool replace_file_atomic(const std::string& path, const std::string& data, int& err) {
  err = 0;
  // Only a file on a disk is ever replaced, never a device such as NUL.
  if (names_no_disk_file(path)) {
    err = is_directory(path) ? ERROR_ACCESS_DENIED : static_cast<int>(not_regular_error);
    return false;
  }
  if (is_read_only(path)) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  const std::string dir = dir_prefix(path);
  remove_stale_temp_files(dir);
  std::string tmp;
  HANDLE h = INVALID_HANDLE_VALUE;
  // 100 names: more than any number of leftovers of this process id, yet a
  // bound when the directory refuses all.
  for (unsigned n = 0; h == INVALID_HANDLE_VALUE && n < 100; ++n) {
    tmp =
        dir + ".mervok-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(n) + ".tmp";
    h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  // Without a temporary file beside it the file could only be emptied and
  // written again, which a crash or a full disk would leave cut: it is left
  // as it was and the save fails.
  if (h == INVALID_HANDLE_VALUE) {
    err = static_cast<int>(GetLastError());
    return false;
  }
  bool ok = write_all(h, data.data(), data.size()) && FlushFileBuffers(h);
  if (!ok) err = static_cast<int>(GetLastError());
  CloseHandle(h);
  if (ok &&
      !MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    err = static_cast<int>(GetLastError());
  }
  if (!ok) DeleteFileA(tmp.c_str());
  return ok;
}

struct append_file {
  HANDLE h;
};

append_file* open_append(const std::string& path, int& err) {
  err = 0;
  // A named pipe without a server fails at once; one with a server, or a
  // device, opens and is refused here.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = static_cast<int>(GetLastError());
    return nullptr;
  }
  if (!on_disk(h)) {
    CloseHandle(h);
    err = static_cast<int>(not_regular_error);
    return nullptr;
  }
  return new append_file{h};
}

bool append_write(append_file* f, const void* data, std::size_t size) {
  if (!f || SetFilePointer(f->h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) return false;
  return write_all(f->h, static_cast<const char*>(data), size);
}

void close_append(append_file* f) {
  if (!f) return;
  CloseHandle(f->h);
  delete f;
}

std::string executable_path() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    if (n < buf.size()) return std::string(buf.data(), n);
    if (buf.size() >= 32768) return std::string();  // the longest path Windows has
    buf.resize(buf.size() * 2);
  }
}

char path_separator() { return '\\'; }

std::string env(const char* name) {
  char small[256];
  DWORD n = GetEnvironmentVariableA(name, small, sizeof small);
  if (n == 0) return std::string();
  if (n < sizeof small) return std::string(small, n);
  std::string big(n, '\0');
  n = GetEnvironmentVariableA(name, &big[0], n);
  big.resize(n);
  return big;
}

bool make_dirs(const std::string& dir) {
  if (dir.empty()) return false;
  if (is_directory(dir)) return true;
  std::string::size_type cut = dir.find_last_of("\\/");
  if (cut == dir.size() - 1) return make_dirs(dir.substr(0, cut));
  if (cut != std::string::npos && cut > 0 && !make_dirs(dir.substr(0, cut))) return false;
  return CreateDirectoryA(dir.c_str(), nullptr) || is_directory(dir);
}

// ---------------------------------------------------------------- private files

namespace {

// Paths are the system's narrow texts, as the ...A calls of the other file
// functions take them: the wide form is made from the same code page.
std::wstring wide_path(const std::string& path) { return to_utf16(CP_ACP, path); }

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
