#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string dir_of(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

read_result read_whole_file(const std::string& path, std::string& out, int& err) {
  out.clear();
  err = 0;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    if (err == ENOENT || err == ENOTDIR) return read_result::not_found;
    if (err == EACCES || err == EPERM) return read_result::access_denied;
    return read_result::failed;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    err = EISDIR;
    return read_result::is_directory;
  }
  char buf[8192];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      ::close(fd);
      out.clear();
      return err == EISDIR ? read_result::is_directory : read_result::failed;
    }
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return read_result::ok;
}

bool create_if_missing(const std::string& path, int& err) {
  err = 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  err = errno;
  // A file we may not write still exists; a directory is no file.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    err = 0;
    return true;
  }
  return false;
}

// A file nobody may write counts as read-only even for root, who could write
// it anyway: the write bits are how a user marks it so.
bool is_read_only(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return true;
  return ::access(path.c_str(), W_OK) != 0;
}

// The slow way, for a file we may write in a directory we may not: the file
// is emptied and written again.
bool rewrite_in_place(const std::string& path, const std::string& data, int& err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = fd >= 0 && write_all(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  if (!ok) err = errno;
  if (fd >= 0) ::close(fd);
  return ok;
}

bool replace_file_atomic(const std::string& link_path, const std::string& data, int& err) {
  err = 0;
  // rename() would happily replace a file we may not write.
  if (is_read_only(link_path)) {
    err = EACCES;
    return false;
  }
  // A symbolic link keeps pointing at the file it names: replace that one.
  std::string path = link_path;
  if (char* real = ::realpath(link_path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  std::string tmp;
  int fd = -1;
  // Created like any new file (the umask applies); an existing file's
  // permissions are carried over below.
  for (unsigned n = 0; fd < 0 && n < 100; ++n) {
    tmp = dir_of(path) + "/.mervok-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    err = errno;
    struct stat st;
    if ((err == EACCES || err == EPERM) && ::stat(path.c_str(), &st) == 0)
      return rewrite_in_place(path, data, err);
    return false;
  }
  struct stat st;
  bool ok = (::stat(path.c_str(), &st) != 0 || ::fchmod(fd, st.st_mode & 07777) == 0) &&
            write_all(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  if (!ok) err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

struct append_file {
  int fd;
};

append_file* open_append(const std::string& path, int& err) {
  err = 0;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  // Advisory only: keeps a second instance of this program from writing the
  // same log; readers are not affected. A file system without locks is no
  // reason to go without the log.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    err = EBUSY;
    ::close(fd);
    return nullptr;
  }
  return new append_file{fd};
}

bool append_write(append_file* f, const void* data, std::size_t size) {
  return f && write_all(f->fd, static_cast<const char*>(data), size);
}

void close_append(append_file* f) {
  if (!f) return;
  ::close(f->fd);
  delete f;
}

std::string executable_path() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::string();
  return std::string(buf, static_cast<std::size_t>(n));
}

char path_separator() { return '/'; }

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool make_dirs(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = dir_of(dir);
  if (parent != dir && parent != "." && !make_dirs(parent)) return false;
  if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST)
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return false;
}

}  // namespace plat
