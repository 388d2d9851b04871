#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <sys/stat.h>

#include "platform/platform.h"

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
