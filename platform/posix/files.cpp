#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>

namespace plat {

std::string error_text(int err) {
  char buf[256];
  // The GNU form: returns the text, which may or may not be in BUF.
  const char* text = strerror_r(err, buf, sizeof buf);
  if (!text || !*text) return "error " + std::to_string(err);
  return text;
}

namespace {

// The fuzz build saves thousands of times a second to a file nobody keeps:
// it skips the flushes to the disk, which would only measure the disk.
#ifdef MERVOK_NO_FSYNC
constexpr bool durable = false;
#else
constexpr bool durable = true;
#endif

int flush_to_disk(int fd) { return durable ? ::fsync(fd) : 0; }

// No error code of its own says "not a regular file".
constexpr int not_regular_error = EINVAL;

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

// Opens PATH with FLAGS for a regular file only. Without O_NONBLOCK the open
// of a FIFO waits for its other end, and opening a device can act on it (a
// tape rewinds, a modem line is raised): a path that names something else is
// refused before the open, and what was opened is checked again. Returns -1
// with ERR on failure.
int open_regular(const std::string& path, int flags, mode_t mode, int& err) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : not_regular_error;
    return -1;
  }
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : not_regular_error;
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// ".mervok-PID-N.tmp": the PID of the process that made it, or 0 when NAME
// is not such a name.
long temp_file_pid(const char* name) {
  static const char prefix[] = ".mervok-";
  for (std::size_t i = 0; i < sizeof prefix - 1; ++i)
    if (name[i] != prefix[i]) return 0;
  const char* p = name + sizeof prefix - 1;
  long pid = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (digits == 9) return 0;
    pid = pid * 10 + (*p - '0');
  }
  if (digits == 0 || *p++ != '-' || !(*p >= '0' && *p <= '9')) return 0;
  while (*p >= '0' && *p <= '9') ++p;
  return std::string(p) == ".tmp" ? pid : 0;
}

// A save killed between making its temporary file and the rename leaves the
// file behind. Ours are those of this process (not saving now) and those of
// processes that no longer run.
void remove_stale_temp_files(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const long self = static_cast<long>(::getpid());
  while (struct dirent* e = ::readdir(d)) {
    long pid = temp_file_pid(e->d_name);
    if (pid <= 0) continue;
    if (pid != self && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

read_result read_whole_file(const std::string& path, std::string& out, int& err) {
  out.clear();
  err = 0;
  int fd = open_regular(path, O_RDONLY, 0, err);
  if (fd < 0) {
    if (err == ENOENT || err == ENOTDIR) return read_result::not_found;
    if (err == EACCES || err == EPERM) return read_result::access_denied;
    if (err == EISDIR) return read_result::is_directory;
    if (err == not_regular_error) return read_result::not_regular;
    return read_result::failed;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_size) > max_whole_file) {
    ::close(fd);
    err = EFBIG;
    return read_result::too_large;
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
      return read_result::failed;
    }
    // Files that grow while read, or tell no size (/proc), are cut off too.
    if (out.size() + static_cast<std::size_t>(r) > max_whole_file) {
      ::close(fd);
      out.clear();
      err = EFBIG;
      return read_result::too_large;
    }
    out.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return read_result::ok;
}

bool create_if_missing(const std::string& path, int& err) {
  err = 0;
  int fd = open_regular(path, O_WRONLY | O_CREAT, 0644, err);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // A regular file we may not write still exists.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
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

bool replace_file_atomic(const std::string& link_path, const std::string& data, int& err) {
  err = 0;
  // A symbolic link keeps pointing at the file it names: replace that one.
  // A link to nothing is left alone rather than replaced by a file.
  std::string path = link_path;
  if (char* real = ::realpath(link_path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  } else {
    struct stat lst;
    if (::lstat(link_path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      err = errno ? errno : ENOENT;
      return false;
    }
  }
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Only a regular file is ever replaced: rename() would put a file in the
  // place of a device or a FIFO (as root, of /dev/null itself).
  if (exists && !S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : not_regular_error;
    return false;
  }
  // rename() would happily replace a file we may not write. The system's
  // reason is kept (a read-only mount gives EROFS).
  if (exists && is_read_only(path)) {
    err = (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) != 0 ? errno : EACCES;
    return false;
  }
  const std::string dir = dir_of(path);
  remove_stale_temp_files(dir);
  std::string tmp;
  int fd = -1;
  // Created like any new file (the umask applies); an existing file's
  // permissions are carried over below. 100 names: more than any number of
  // leftovers of this process id, yet a bound when the directory refuses all.
  for (unsigned n = 0; fd < 0 && n < 100; ++n) {
    tmp = dir + "/.mervok-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  // Without a temporary file beside it the file could only be emptied and
  // written again, which a crash or a full disk would leave cut: it is left
  // as it was and the save fails.
  if (fd < 0) {
    err = errno;
    return false;
  }
  bool ok = (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) &&
            write_all(fd, data.data(), data.size()) && flush_to_disk(fd) == 0;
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
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    flush_to_disk(dfd);
    ::close(dfd);
  }
  return true;
}

struct append_file {
  int fd;
};

append_file* open_append(const std::string& path, int& err) {
  err = 0;
  int fd = open_regular(path, O_WRONLY | O_CREAT | O_APPEND, 0644, err);
  if (fd < 0) return nullptr;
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

// ---------------------------------------------------------------- private files
// A symbolic link is refused, not followed: the mode that counts is the
// target's, which may sit anywhere and be swapped behind the link by whoever
// owns it. A file another account owns is that account's to read and to
// chmod, whatever its mode says. Access ACLs show in the group bits (as
// their mask), so they are caught by the same test.
private_state private_file_state(const std::string& path, int& err) {
  err = 0;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    err = errno;
    return err == ENOENT || err == ENOTDIR ? private_state::missing : private_state::unknown;
  }
  if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
    return private_state::not_regular;
  }
  if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) return private_state::readable_by_others;
  return private_state::private_to_user;
}

bool create_private_file(const std::string& path, const std::string& data, int& err) {
  err = 0;
  // O_EXCL never opens what is there, a link to nothing included.
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = errno;
    return false;
  }
  struct stat made;
  const bool known = ::fstat(fd, &made) == 0;
  // Set outright: whatever the umask or a default ACL of the directory made
  // of 0600, the user reads and writes it and nobody else does.
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  if (!ok) err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // Only the file made here goes, not one put in its place meanwhile.
    struct stat now;
    if (!known || (::lstat(path.c_str(), &now) == 0 && now.st_dev == made.st_dev &&
                   now.st_ino == made.st_ino))
      ::unlink(path.c_str());
    return false;
  }
  // The new name itself survives a crash too.
  int dfd = ::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace plat
