// Big files and folders: files sent and received between peers.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <vector>

static_assert(sizeof(off_t) >= 8, "files of more than 2 GB need a 64-bit off_t");

namespace plat {

// Owns its descriptor from wrap until file_close, which closes it and frees the struct. Only
// file_close accepts null; the other calls that take one use the pointer unchecked.
struct big_file {
  int fd;
};

namespace {

#ifdef MERVOK_NO_FSYNC
constexpr bool durable = false;
#else
constexpr bool durable = true;
#endif

// No error code of its own says "not a regular file".
constexpr int not_regular_error = EINVAL;

// The largest offset off_t holds.
constexpr std::uint64_t max_offset = static_cast<std::uint64_t>(INT64_MAX);

// Opens PATH with FLAGS, a link at PATH refused (ELOOP), and keeps it only
// when it is a regular file. O_NONBLOCK: opening a FIFO would wait for its
// other end, and a device may act on an open.
int open_file(const std::string& path, int flags, int& err) {
  // The mode matters only with O_CREAT, and the umask narrows it. O_NOFOLLOW guards the last part
  // of PATH alone: links among the folders leading to it are still followed.
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  struct stat st;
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
  err = 0;
  return fd;
}

// Takes over FD. The -1 of a failed open becomes null, with the reason already in the ERR that
// open_file filled.
big_file* wrap(int fd) { return fd < 0 ? nullptr : new big_file{fd}; }

// A link is seen only if ST came from a call that does not follow links. Both callers see to that,
// with lstat and AT_SYMLINK_NOFOLLOW.
entry_kind kind_of(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return entry_kind::link;
  if (S_ISREG(st.st_mode)) return entry_kind::file;
  if (S_ISDIR(st.st_mode)) return entry_kind::folder;
  return entry_kind::other;
}

// HOME wins over the account database, and "/" stands in when neither has an answer.
std::string home_folder() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

// Follows links, unlike path_kind: a link to a folder counts as one here. An empty path, which
// xdg_download_dir returns for "not set", is no folder.
bool is_folder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_DOWNLOAD_DIR from the user-dirs file: a shell-quoted "$HOME/..." or an
// absolute path. "" when it is not set there, or set to the home folder
// itself (which the file's own tools take as "no such folder").
std::string xdg_download_dir(const std::string& home) {
  std::string config = env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an empty one, so the result never depends on the
  // current directory.
  if (config.empty() || config[0] != '/') config = home + "/.config";
  std::string text;
  int err = 0;
  if (read_whole_file(config + "/user-dirs.dirs", text, err) != read_result::ok) return "";
  std::string found;
  std::string::size_type pos = 0;
  while (pos < text.size()) {
    std::string::size_type end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::string::size_type i = line.find_first_not_of(" \t");
    if (i == std::string::npos) continue;
    static const char key[] = "XDG_DOWNLOAD_DIR=";
    // The key must be the first thing after the blanks, so a line commented out with # does not
    // match.
    if (line.compare(i, sizeof key - 1, key) != 0) continue;
    i += sizeof key - 1;
    if (i >= line.size() || line[i] != '"') continue;
    std::string value;
    bool closed = false;
    for (++i; i < line.size(); ++i) {
      char c = line[i];
      // A backslash takes the next character literally, so \" belongs to the value and does not
      // close it.
      if (c == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        value += c;
      }
    }
    if (!closed) continue;
    static const char home_var[] = "$HOME";
    // The name must end right there: with home "/home/u", "$HOME/Files" becomes "/home/u/Files",
    // but "$HOMEX/Files" is not expanded and is then dropped below for not starting with a slash.
    if (value.compare(0, sizeof home_var - 1, home_var) == 0 &&
        (value.size() == sizeof home_var - 1 || value[sizeof home_var - 1] == '/')) {
      value = home + value.substr(sizeof home_var - 1);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // Both sides lose their trailing slashes before they are compared, so "$HOME/" is recognised
    // as the home folder too. Such a line also clears what an earlier line had set.
    std::string bare_home = home;
    while (bare_home.size() > 1 && bare_home.back() == '/') bare_home.pop_back();
    found = value == bare_home ? std::string() : value;  // the last line wins, as in the shell
  }
  return found;
}

// One code point of UTF-8 at P (advanced); U+FFFD for a bad sequence.
std::uint32_t next_code_point(const std::string& s, std::size_t& p) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b = byte(p);
  // The leading bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte (0x80 to
  // 0xBF) cannot start a sequence and gives 0, as does anything from 0xF8 up.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || p + len > s.size()) {
    ++p;
    return 0xFFFD;
  }
  // The mask drops the length bits. For C3 A9, 0xC3 & 0x1F is 3, and the loop makes it (3 << 6) |
  // 0x29 = 0xE9.
  std::uint32_t c = len == 1 ? b : static_cast<std::uint32_t>(b & (0x7F >> len));
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(p + i) & 0xC0) != 0x80) {
      // Only one byte is skipped, not LEN: the byte that broke the sequence may itself start a
      // good character.
      ++p;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(p + i) & 0x3Fu);
  }
  // A longer spelling of a short code point is refused: C0 AF would decode to 0x2F, the slash.
  // Surrogates and values above 0x10FFFF are not characters in UTF-8 either.
  bool overlong = (len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000);
  if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++p;
    return 0xFFFD;
  }
  p += len;
  return c;
}

// The reverse of next_code_point: 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, so C3 A9. C is not checked;
// it has to be a valid code point, as those from the decoder and lower are.
void put_utf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The simple lower case of the scripts names are written in: Latin, Greek,
// Cyrillic, Armenian, Georgian and the full-width forms. Independent of the
// locale, so that both sides of a transfer fold alike.
std::uint32_t lower(std::uint32_t c) {
  // For blocks where upper and lower case alternate. EVEN_UPPER tells which of the two is the
  // capital: 0x100 goes to 0x101 with true, 0x139 to 0x13A with false. The small letters in the
  // range fail the test and stay as they are.
  auto pair = [c](std::uint32_t first, std::uint32_t last, bool even_upper) {
    return c >= first && c <= last && ((c & 1u) == 0) == even_upper;
  };
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  // 0xD7 is the multiplication sign in the middle of the capitals and has no lower case.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
  if (pair(0x100, 0x12F, true) || pair(0x132, 0x137, true) || pair(0x139, 0x148, false) ||
      pair(0x14A, 0x177, true) || pair(0x179, 0x17E, false))
    return c + 1;
  if (c == 0x130) return 'i';
  if (c == 0x178) return 0xFF;
  if (pair(0x1CD, 0x1DC, false) || pair(0x1DE, 0x1EF, true) || pair(0x1F8, 0x21F, true) ||
      pair(0x222, 0x233, true))
    return c + 1;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c == 0x3C2) return 0x3C3;  // final sigma: one letter in upper case
  if (pair(0x3D8, 0x3EF, true)) return c + 1;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (pair(0x460, 0x481, true) || pair(0x48A, 0x4BF, true)) return c + 1;
  if (c == 0x4C0) return 0x4CF;
  if (pair(0x4C1, 0x4CE, false)) return c + 1;
  if (pair(0x4D0, 0x52F, true)) return c + 1;
  if (c >= 0x531 && c <= 0x556) return c + 48;
  if ((c >= 0x10A0 && c <= 0x10C5) || c == 0x10C7 || c == 0x10CD) return c + 7264;
  if (pair(0x1E00, 0x1E95, true) || pair(0x1EA0, 0x1EFF, true)) return c + 1;
  if (c == 0x1E9E) return 0xDF;
  if (c >= 0x2160 && c <= 0x216F) return c + 16;
  if (c >= 0x24B6 && c <= 0x24CF) return c + 26;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

}  // namespace

big_file* file_open_read(const std::string& path, int& err) {
  return wrap(open_file(path, O_RDONLY, err));
}

big_file* file_create_new(const std::string& path, int& err) {
  // O_EXCL: a link at PATH, even one pointing nowhere, is "something there".
  return wrap(open_file(path, O_WRONLY | O_CREAT | O_EXCL, err));
}

// Leaves the position at the end, so that the next write continues the file, and tells in SIZE how
// much is there. SIZE is not set on failure.
big_file* file_open_resume(const std::string& path, std::uint64_t& size, int& err) {
  int fd = open_file(path, O_WRONLY, err);
  if (fd < 0) return nullptr;
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    err = errno;
    ::close(fd);
    return nullptr;
  }
  size = static_cast<std::uint64_t>(end);
  return wrap(fd);
}

// Returns 0 at the end of the file and -1 on failure. A positive result may be less than N, so a
// caller that needs all of N has to call again.
long long file_read(big_file* f, void* buf, std::size_t n, int& err) {
  if (n > static_cast<std::size_t>(SSIZE_MAX)) n = static_cast<std::size_t>(SSIZE_MAX);
  for (;;) {
    ssize_t r = ::read(f->fd, buf, n);
    if (r >= 0) {
      err = 0;
      return static_cast<long long>(r);
    }
    if (errno != EINTR) {
      err = errno;
      return -1;
    }
  }
}

// Writes all of N or fails. After a failure part of the data may already be in the file and the
// position has moved with it.
bool file_write(big_file* f, const void* buf, std::size_t n, int& err) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::write(f->fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    if (w == 0) {  // no progress: no room left
      err = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  err = 0;
  return true;
}

bool file_seek(big_file* f, std::uint64_t offset, int& err) {
  // A larger value would turn negative in the cast to off_t.
  if (offset > max_offset) {
    err = EINVAL;
    return false;
  }
  if (::lseek(f->fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    err = errno;
    return false;
  }
  err = 0;
  return true;
}

// Cuts the file or, when SIZE is beyond its end, extends it with zeros. ftruncate does not move
// the position, so the seek at the end puts the next write at SIZE; otherwise it could land past a
// cut and leave a gap.
bool file_truncate(big_file* f, std::uint64_t size, int& err) {
  if (size > max_offset) {
    err = EINVAL;
    return false;
  }
  while (::ftruncate(f->fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) {
      err = errno;
      return false;
    }
  }
  return file_seek(f, size, err);
}

bool file_sync(big_file* f, int& err) {
  // With durable false fsync is not called and the sync counts as done.
  if (durable && ::fsync(f->fd) != 0) {
    err = errno;
    return false;
  }
  err = 0;
  return true;
}

void file_close(big_file* f) {
  if (!f) return;
  ::close(f->fd);
  delete f;
}

// A user's used-up quota counts as a full disk too.
bool disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

bool exists_error(int err) { return err == EEXIST; }

// Looks at PATH itself, not at what a link there points to. SIZE may be null; it is 0 for
// everything but a regular file.
entry_kind path_kind(const std::string& path, std::uint64_t* size, int& err) {
  if (size) *size = 0;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    // Nothing there is no error; anything else (no permission to look) is
    // "missing" too, with the reason.
    err = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    return entry_kind::missing;
  }
  err = 0;
  entry_kind kind = kind_of(st);
  if (size && kind == entry_kind::file) *size = static_cast<std::uint64_t>(st.st_size);
  return kind;
}

bool list_folder(const std::string& path, std::vector<folder_entry>& out, int& err) {
  out.clear();
  // A link to a folder is refused. The entries are looked up relative to this descriptor below, so
  // they come from the folder opened here even if PATH is renamed meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    err = errno;
    ::close(fd);
    return false;
  }
  err = 0;
  for (;;) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it has
    // to be cleared before each call: a skipped ENOENT from fstatat would otherwise look like a
    // failed listing.
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      err = errno;
      break;
    }
    folder_entry fe{std::move(name), kind_of(st), 0};
    if (fe.kind == entry_kind::file) fe.size = static_cast<std::uint64_t>(st.st_size);
    out.push_back(std::move(fe));
  }
  ::closedir(d);
  // All or nothing: a listing that broke off is not handed out as if it were complete.
  if (err != 0) {
    out.clear();
    return false;
  }
  // readdir gives no fixed order. Names are compared byte by byte, whatever the locale.
  std::sort(out.begin(), out.end(),
            [](const folder_entry& a, const folder_entry& b) { return a.name < b.name; });
  return true;
}

bool folder_exists(const std::string& path) { return is_folder(path); }

// Makes the last folder only, so its parent must exist. Something already at PATH is a failure,
// which exists_error recognises.
bool make_folder(const std::string& path, int& err) {
  if (::mkdir(path.c_str(), 0777) != 0) {
    err = errno;
    return false;
  }
  err = 0;
  return true;
}

// Tries three ways, from the strictest down: a rename that refuses an existing TO in one step,
// then link and unlink, then a look followed by a plain rename. Each next way is tried only when
// the error says the one before is not supported here.
bool rename_no_replace(const std::string& from, const std::string& to, int& err) {
  err = 0;
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* NOREPLACE */) ==
      0)
    return true;
  // These three mean that the flag or the call is not supported. Any other error, EEXIST for a
  // taken TO among them, is the final answer.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    err = errno;
    return false;
  }
#endif
  // A kernel or file system without it: a second name made with link()
  // fails when TO exists; then the old name goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  int link_err = errno;
  // EPERM is what link() gives for a folder or a file system without hard links. EEXIST is not in
  // this list, so a taken TO ends here.
  if (link_err != EPERM && link_err != ENOTSUP && link_err != ENOSYS && link_err != EXDEV) {
    err = link_err;
    return false;
  }
  // No hard links either (FAT) or a folder: look, then rename. Only another
  // process racing for TO in that moment could be replaced.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    err = EEXIST;
    return false;
  }
  // Only ENOENT shows that the name is free. After any other error TO might exist unseen, and
  // rename() would replace it.
  if (errno != ENOENT) {
    err = errno;
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    err = errno;
    return false;
  }
  return true;
}

// Removes the name itself: of a link the link goes, not its target.
bool remove_file(const std::string& path, int& err) {
  if (::unlink(path.c_str()) != 0) {
    err = errno;
    return false;
  }
  err = 0;
  return true;
}

bool free_space(const std::string& path, std::uint64_t& bytes, int& err) {
  struct statvfs sv;
  if (::statvfs(path.c_str(), &sv) != 0) {
    err = errno;
    return false;
  }
  err = 0;
  // f_bavail leaves out the blocks kept for root and counts in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes.
  bytes = static_cast<std::uint64_t>(sv.f_bavail) * static_cast<std::uint64_t>(sv.f_frsize);
  return true;
}

// The user's configured folder comes first, then Downloads in the home folder, each only if it
// exists. Nothing is created; the home folder is the last resort and is returned unchecked.
std::string download_folder() {
  const std::string home = home_folder();
  std::string xdg = xdg_download_dir(home);
  if (is_folder(xdg)) return xdg;
  // A home of "/" gives "/Downloads", not "//Downloads".
  std::string downloads = home + (!home.empty() && home.back() == '/' ? "" : "/") + "Downloads";
  if (is_folder(downloads)) return downloads;
  return home;
}

bool names_fold_case() { return false; }

// Gives a key for comparing names without regard to case. Only case is folded: an accented letter
// written as one code point and the same letter with a combining accent stay different.
std::string fold_name(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t p = 0; p < name.size();) {
    std::size_t start = p;
    std::uint32_t c = next_code_point(name, p);
    // U+FFFD stands for a bad byte but may also be in the name itself. A bad byte advances P by 1,
    // the real character by its 3 bytes EF BF BD. Copying the bad byte keeps two names that differ
    // only in such bytes apart.
    if (c == 0xFFFD && !(p - start == 3 && name.compare(start, 3, "\xEF\xBF\xBD") == 0)) {
      out.append(name, start, p - start);  // not UTF-8: kept as it is
      continue;
    }
    put_utf8(lower(c), out);
  }
  return out;
}

}  // namespace plat
