// Big files and folders: files sent and received between peers. Paths are
// UTF-8 and go to the wide calls, so that any name the system holds works
// whatever the ANSI code page.
#include "platform/platform.h"

#include <windows.h>
#include <shlobj.h>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/utf16.h"

namespace plat {

struct big_file {
  HANDLE h;
};

namespace {

// No error code of its own says "not a file on a disk".
constexpr DWORD not_regular_error = ERROR_INVALID_PARAMETER;
// What a link (any reparse point: symbolic link, junction) at a path gives.
constexpr DWORD link_error = ERROR_CANT_ACCESS_FILE;
// The longest path the calls take without the "\\?\" prefix (CreateDirectoryW
// keeps room for an 8.3 name below MAX_PATH).
constexpr std::size_t short_path_limit = MAX_PATH - 12;

// Others may read a file being written, and it may be renamed while open,
// as POSIX allows.
constexpr DWORD write_share = FILE_SHARE_READ | FILE_SHARE_DELETE;

int last_error() { return static_cast<int>(GetLastError()); }

bool has_prefix(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, wcslen(prefix), prefix) == 0;
}

// PATH for the wide calls. A long absolute path is made whole (".." and '/'
// resolved, which the prefix would take literally) and given "\\?\".
std::wstring wide(const std::string& path) {
  std::wstring w = to_utf16(CP_UTF8, path);
  if (w.size() < short_path_limit || has_prefix(w, L"\\\\?\\") || has_prefix(w, L"\\\\.\\"))
    return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
  if (n == 0 || n >= full.size()) return w;
  full.resize(n);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (has_prefix(full, L"\\\\") && !has_prefix(full, L"\\\\.\\") && !has_prefix(full, L"\\\\?\\"))
    return L"\\\\?\\UNC\\" + full.substr(2);
  return full;
}

std::string utf8(const wchar_t* s) { return from_utf16(CP_UTF8, s, wcslen(s)); }

// Keeps H only when it is a plain file on a disk: a reparse point (opened
// itself, not followed), a folder, a device or a pipe is closed and refused.
big_file* keep_file(HANDLE h, int& err) {
  if (h == INVALID_HANDLE_VALUE) {
    err = last_error();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  DWORD refusal = 0;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    refusal = not_regular_error;
  } else if (!GetFileInformationByHandle(h, &info)) {
    refusal = GetLastError();
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    refusal = link_error;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    refusal = ERROR_ACCESS_DENIED;
  }
  if (refusal != 0) {
    CloseHandle(h);
    err = static_cast<int>(refusal);
    return nullptr;
  }
  err = 0;
  return new big_file{h};
}

entry_kind kind_of(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return entry_kind::link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return entry_kind::folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return entry_kind::other;
  return entry_kind::file;
}

std::uint64_t join(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
}

bool is_folder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return !path.empty() && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring env_wide(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::wstring();
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, &value[0], n);
  value.resize(n);
  return value;
}

bool set_position(HANDLE h, std::uint64_t offset, int& err) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    err = ERROR_NEGATIVE_SEEK;
    return false;
  }
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) {
    err = last_error();
    return false;
  }
  err = 0;
  return true;
}

}  // namespace

big_file* file_open_read(const std::string& path, int& err) {
  return keep_file(
      CreateFileW(wide(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
      err);
}

big_file* file_create_new(const std::string& path, int& err) {
  // CREATE_NEW: anything at PATH, a link included, fails it.
  return keep_file(CreateFileW(wide(path).c_str(), GENERIC_WRITE, write_share, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                   err);
}

big_file* file_open_resume(const std::string& path, std::uint64_t& size, int& err) {
  big_file* f = keep_file(CreateFileW(wide(path).c_str(), GENERIC_WRITE, write_share, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                          err);
  if (!f) return nullptr;
  LARGE_INTEGER zero, end;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(f->h, zero, &end, FILE_END)) {
    err = last_error();
    file_close(f);
    return nullptr;
  }
  size = static_cast<std::uint64_t>(end.QuadPart);
  return f;
}

long long file_read(big_file* f, void* buf, std::size_t n, int& err) {
  DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(f->h, buf, chunk, &got, nullptr)) {
    err = last_error();
    if (err == ERROR_HANDLE_EOF) {
      err = 0;
      return 0;
    }
    return -1;
  }
  err = 0;
  return static_cast<long long>(got);
}

bool file_write(big_file* f, const void* buf, std::size_t n, int& err) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(f->h, p, chunk, &written, nullptr)) {
      err = last_error();
      return false;
    }
    if (written == 0) {
      err = ERROR_DISK_FULL;
      return false;
    }
    p += written;
    n -= written;
  }
  err = 0;
  return true;
}

bool file_seek(big_file* f, std::uint64_t offset, int& err) {
  return set_position(f->h, offset, err);
}

bool file_truncate(big_file* f, std::uint64_t size, int& err) {
  if (!set_position(f->h, size, err)) return false;
  if (!SetEndOfFile(f->h)) {
    err = last_error();
    return false;
  }
  err = 0;
  return true;
}

bool file_sync(big_file* f, int& err) {
  if (!FlushFileBuffers(f->h)) {
    err = last_error();
    return false;
  }
  err = 0;
  return true;
}

void file_close(big_file* f) {
  if (!f) return;
  CloseHandle(f->h);
  delete f;
}

bool disk_full(int err) { return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL; }

bool exists_error(int err) { return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS; }

entry_kind path_kind(const std::string& path, std::uint64_t* size, int& err) {
  if (size) *size = 0;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) {
    err = last_error();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME)
      err = 0;
    return entry_kind::missing;
  }
  err = 0;
  entry_kind kind = kind_of(data.dwFileAttributes);
  if (size && kind == entry_kind::file) *size = join(data.nFileSizeHigh, data.nFileSizeLow);
  return kind;
}

bool list_folder(const std::string& path, std::vector<folder_entry>& out, int& err) {
  out.clear();
  // The search below would go through a link at PATH.
  switch (path_kind(path, nullptr, err)) {
    case entry_kind::folder: break;
    case entry_kind::link: err = static_cast<int>(link_error); return false;
    case entry_kind::missing:
      if (err == 0) err = ERROR_PATH_NOT_FOUND;
      return false;
    default: err = ERROR_DIRECTORY; return false;
  }
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW(wide(pattern).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    err = last_error();
    if (err != ERROR_FILE_NOT_FOUND) return false;  // else an empty root folder
    err = 0;
    return true;
  }
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    folder_entry fe{utf8(found.cFileName), kind_of(found.dwFileAttributes), 0};
    if (fe.kind == entry_kind::file) fe.size = join(found.nFileSizeHigh, found.nFileSizeLow);
    out.push_back(std::move(fe));
  } while (FindNextFileW(h, &found));
  err = last_error();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    out.clear();
    return false;
  }
  err = 0;
  std::sort(out.begin(), out.end(),
            [](const folder_entry& a, const folder_entry& b) { return a.name < b.name; });
  return true;
}

bool folder_exists(const std::string& path) { return is_folder(wide(path)); }

bool make_folder(const std::string& path, int& err) {
  if (!CreateDirectoryW(wide(path).c_str(), nullptr)) {
    err = last_error();
    return false;
  }
  err = 0;
  return true;
}

bool rename_no_replace(const std::string& from, const std::string& to, int& err) {
  const std::wstring target = wide(to);
  // Wine takes a link pointing nowhere for "nothing there" and moves over
  // it; only a create of a new file sees it. The probe goes on closing.
  HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) {
      err = static_cast<int>(e);
      return false;
    }
  } else {
    CloseHandle(probe);
  }
  // Without MOVEFILE_REPLACE_EXISTING an existing TO fails the move.
  if (!MoveFileExW(wide(from).c_str(), target.c_str(), 0)) {
    err = last_error();
    return false;
  }
  err = 0;
  return true;
}

bool remove_file(const std::string& path, int& err) {
  if (!DeleteFileW(wide(path).c_str())) {
    err = last_error();
    return false;
  }
  err = 0;
  return true;
}

bool free_space(const std::string& path, std::uint64_t& bytes, int& err) {
  std::wstring dir = wide(path);
  if (!is_folder(dir)) {
    std::wstring::size_type cut = dir.find_last_of(L"\\/");
    if (cut != std::wstring::npos) dir.resize(cut);
  }
  if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
  ULARGE_INTEGER avail;
  if (!GetDiskFreeSpaceExW(dir.c_str(), &avail, nullptr, nullptr)) {
    err = last_error();
    return false;
  }
  err = 0;
  bytes = static_cast<std::uint64_t>(avail.QuadPart);
  return true;
}

std::string download_folder() {
  // FOLDERID_Downloads, spelt out: older MinGW headers lack it.
  static const GUID downloads = {
      0x374de290, 0x123f, 0x4565, {0x91, 0x64, 0x39, 0xc4, 0x92, 0x5e, 0x46, 0x7b}};
  PWSTR known = nullptr;
  if (SHGetKnownFolderPath(downloads, 0, nullptr, &known) == S_OK && known) {
    std::wstring folder = known;
    CoTaskMemFree(known);
    if (is_folder(folder)) return utf8(folder.c_str());
  } else if (known) {
    CoTaskMemFree(known);
  }
  std::wstring profile = env_wide(L"USERPROFILE");
  if (profile.empty()) return std::string();
  std::wstring folder = profile + L"\\Downloads";
  return utf8((is_folder(folder) ? folder : profile).c_str());
}

bool names_fold_case() { return true; }

std::string fold_name(const std::string& name) {
  std::wstring w = to_utf16(CP_UTF8, name);
  if (w.empty()) return name;
  // The invariant locale: a Turkish user's "I" folds as everyone else's.
  int n = LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, w.c_str(), static_cast<int>(w.size()),
                       nullptr, 0);
  if (n <= 0) return name;
  std::wstring lower(static_cast<std::size_t>(n), L'\0');
  n = LCMapStringW(LOCALE_INVARIANT, LCMAP_LOWERCASE, w.c_str(), static_cast<int>(w.size()),
                   &lower[0], n);
  if (n <= 0) return name;
  lower.resize(static_cast<std::size_t>(n));
  return from_utf16(CP_UTF8, lower);
}

}  // namespace plat
