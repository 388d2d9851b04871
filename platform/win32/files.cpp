#include "platform/platform.h"

#include <vector>
#include <windows.h>

namespace plat {

namespace {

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

std::string dir_of(const std::string& path) {
  std::string::size_type cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  return path.substr(0, cut + 1);
}

bool is_directory(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

read_result read_whole_file(const std::string& path, std::string& out, int& err) {
  out.clear();
  err = 0;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = static_cast<int>(GetLastError());
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return read_result::not_found;
    // Opening a directory as a file is refused as access denied.
    if (is_directory(path)) return read_result::is_directory;
    if (err == ERROR_ACCESS_DENIED) return read_result::access_denied;
    return read_result::failed;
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
    out.append(buf, got);
  }
  CloseHandle(h);
  return read_result::ok;
}

bool create_if_missing(const std::string& path, int& err) {
  err = 0;
  // Read access is enough to create, and also opens a read-only file.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return true;
  }
  err = static_cast<int>(GetLastError());
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES && !is_directory(path)) {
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
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_ACCESS_DENIED;
}

bool replace_file_atomic(const std::string& path, const std::string& data, int& err) {
  err = 0;
  if (is_read_only(path)) {
    err = ERROR_ACCESS_DENIED;
    return false;
  }
  char tmp[MAX_PATH];
  if (!GetTempFileNameA(dir_of(path).c_str(), "mvk", 0, tmp)) {
    err = static_cast<int>(GetLastError());
    if (err != ERROR_ACCESS_DENIED || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
      return false;
    // A file we may write in a directory we may not: emptied and written again.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = h != INVALID_HANDLE_VALUE && write_all(h, data.data(), data.size()) &&
              FlushFileBuffers(h);
    err = ok ? 0 : static_cast<int>(GetLastError());
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return ok;
  }
  HANDLE h = CreateFileA(tmp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = h != INVALID_HANDLE_VALUE;
  if (ok) {
    ok = write_all(h, data.data(), data.size()) && FlushFileBuffers(h);
    if (!ok) err = static_cast<int>(GetLastError());
    CloseHandle(h);
  } else {
    err = static_cast<int>(GetLastError());
  }
  if (ok && !MoveFileExA(tmp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    err = static_cast<int>(GetLastError());
  }
  if (!ok) DeleteFileA(tmp);
  return ok;
}

struct append_file {
  HANDLE h;
};

append_file* open_append(const std::string& path, int& err) {
  err = 0;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = static_cast<int>(GetLastError());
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
    if (buf.size() >= 32768) return std::string();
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

}  // namespace plat
