// The settings file on POSIX as it meets the world: FIFOs and devices, kills
// during saves, full and read-only file systems, read-only directories, and
// temporary files left behind.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "config/ini_file.h"
#include "config/settings.h"
#include "config_helpers.h"

using test::entries_in;
using test::file_text;
using test::temp_dir;
using test::write_file;

namespace {

const char safe_ini[] = "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nIntervalBroadcast=0\r\n";

mode_t type_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// A hang in an open would otherwise stall the whole run: fail within a limit.
class time_limit {
 public:
  explicit time_limit(unsigned seconds) { ::alarm(seconds); }
  ~time_limit() { ::alarm(0); }
};

// Runs BODY in a child process as the user nobody (root passes every
// permission check) and returns its exit status; BODY's result is that status.
int as_nobody(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// This process's own mounts, so that a test's tmpfs never shows elsewhere
// and goes with the process whatever happens.
bool private_mounts() {
  static const bool ok = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

// A small tmpfs at DIR/mnt for the life of the object.
class small_fs {
 public:
  small_fs(const temp_dir& dir, const char* size) : path_(dir.file("mnt")) {
    std::filesystem::create_directory(path_);
    mounted_ = private_mounts() && ::mount("tmpfs", path_.c_str(), "tmpfs", 0,
                                           (std::string("size=") + size).c_str()) == 0;
  }
  ~small_fs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }
  bool remount_read_only() {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Fills the file system holding PATH's directory with PATH until no byte fits.
void fill(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  char block[4096] = {};
  while (::write(fd, block, sizeof block) > 0) {
  }
  while (::write(fd, block, 1) > 0) {
  }
  ::close(fd);
}

// A record whose save is long, so that kills land inside it.
void set_hosts(core::global_var& g, const char* name, int hosts) {
  g.UserName = name;
  g.Hosts.clear();
  for (int i = 0; i < hosts; ++i) {
    auto e = std::make_unique<core::ip_addr_list>();
    e->name = std::string(name) + "-host-" + std::to_string(i) + ".example";
    g.Hosts.add(std::move(e));
  }
}

class posix_save : public ::testing::Test {
 protected:
  bool load(core::global_var& g) { return file.load(g, desk, 0); }
  bool save(core::global_var& g) { return file.save(g, desk, nullptr); }

  temp_dir dir;
  std::string path = dir.file("mervok.ini");
  config::settings_file file = test::file_at(path);
  test::report_log desk;
};

}  // namespace

// FIFOs (with and without a writer), devices, and links to them: refused at
// once by every way in, and never replaced.
TEST_F(posix_save, fifos_and_devices_are_refused_and_kept) {
  const std::string fifo = dir.file("fifo"), dev = dir.file("null");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const bool have_dev = ::mknod(dev.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  ASSERT_EQ(::symlink(fifo.c_str(), dir.file("to-fifo").c_str()), 0);
  if (have_dev) {
    ASSERT_EQ(::symlink(dev.c_str(), dir.file("to-dev").c_str()), 0);
  }
  // Keeps the FIFO open for writing (and reading), as a writer would.
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);

  std::vector<std::string> names{"fifo", "to-fifo"};
  if (have_dev) names.insert(names.end(), {"null", "to-dev"});
  const std::size_t entries = entries_in(dir.path());
  time_limit limit(30);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string p = dir.file(name);
    const mode_t before = type_of(p);
    std::string out;
    int err = 0;
    EXPECT_EQ(plat::read_whole_file(p, out, err), plat::read_result::not_regular);
    EXPECT_EQ(err, EINVAL);
    EXPECT_FALSE(plat::create_if_missing(p, err));
    EXPECT_EQ(plat::open_append(p, err), nullptr);
    EXPECT_EQ(err, EINVAL);
    EXPECT_FALSE(plat::replace_file_atomic(p, "new", err));
    EXPECT_EQ(err, EINVAL);
    EXPECT_THROW(config::QvoIniFile ini(p), std::string);

    file = test::file_at(p);
    desk.boxes.clear();
    core::global_var g;
    EXPECT_FALSE(load(g));
    EXPECT_FALSE(save(g));
    ASSERT_EQ(desk.boxes.size(), 2u);
    EXPECT_EQ(desk.boxes[0].text, "Could not open ini file " + p + ": it is not a regular file");
    EXPECT_EQ(desk.boxes[1].text, "Could not open ini file " + p + ": it is not a regular file");

    EXPECT_EQ(type_of(p), before);
    EXPECT_EQ(entries_in(dir.path()), entries) << "no file made beside it";
  }
  EXPECT_EQ(type_of(fifo), static_cast<mode_t>(S_IFIFO));
  if (have_dev) {
    EXPECT_EQ(type_of(dev), static_cast<mode_t>(S_IFCHR));
  }
  ::close(held);

  // A link to nothing stays a link: the save does not put a file in its place.
  ASSERT_EQ(::symlink(dir.file("nothing").c_str(), dir.file("dangling").c_str()), 0);
  int err = 0;
  EXPECT_FALSE(plat::replace_file_atomic(dir.file("dangling"), "new", err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(type_of(dir.file("dangling")), static_cast<mode_t>(S_IFLNK));
  EXPECT_FALSE(std::filesystem::exists(dir.file("nothing")));
}

// Loaded as a file, then swapped for a FIFO before the save.
TEST_F(posix_save, a_file_that_became_a_fifo_is_not_saved_over) {
  write_file(path, safe_ini);
  core::global_var g;
  ASSERT_TRUE(load(g));
  {
    config::QvoIniFile ini(path);
    ini.WriteString("Main", "UserName", "x");
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    time_limit limit(30);
    ini.Flush();
    EXPECT_EQ(ini.Failed(), 1);
    EXPECT_EQ(ini.writeError, EINVAL);
  }
  EXPECT_EQ(type_of(path), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// The file may be written but its directory may not: no temporary file can
// be made, and rewriting in place could leave it cut. The save fails.
TEST_F(posix_save, read_only_directory_fails_the_save_and_keeps_the_file) {
  const std::string sub = dir.file("ro");
  std::filesystem::create_directory(sub);
  const std::string ini = sub + "/mervok.ini";
  write_file(ini, safe_ini);
  ::chmod(ini.c_str(), 0666);
  ::chmod(sub.c_str(), 0555);
  ::chmod(dir.path().c_str(), 0755);
  file = test::file_at(ini);
  const int status = as_nobody([&] {
    int err = 0;
    if (plat::replace_file_atomic(ini, "new", err)) return 1;
    if (err != EACCES) return 2;
    test::report_log d;
    core::global_var g;
    if (!file.load(g, d, 0)) return 3;
    if (file.save(g, d, nullptr)) return 4;
    if (d.boxes.size() != 1) return 5;
    if (d.boxes[0].text !=
        "Could not save the settings to " + ini + ": Permission denied (error 13)")
      return 6;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file_text(ini), safe_ini);
  EXPECT_EQ(entries_in(sub), 1u);
}

// Saves killed at random moments: the file is always the old or the new
// text, and the temporary files the kills left go at the next save.
TEST_F(posix_save, kills_during_saves_leave_the_old_or_the_new_file) {
  core::global_var a, b;
  set_hosts(a, "alpha", 3000);
  set_hosts(b, "bravo", 1000);
  write_file(path, safe_ini);
  ASSERT_TRUE(save(a));
  const std::string text_a = file_text(path);
  ASSERT_TRUE(save(b));
  const std::string text_b = file_text(path);
  ASSERT_NE(text_a, text_b);

  std::mt19937 rng(20261222);
  int cut_short = 0, left_behind = 0;
  for (int round = 0; round < 150; ++round) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (;;) {
        save(a);
        save(b);
      }
    }
    ::usleep(std::uniform_int_distribution<unsigned>(0, 30000)(rng));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string now = file_text(path);
    if (now != text_a && now != text_b) ++cut_short;
    if (entries_in(dir.path()) > 1) ++left_behind;
  }
  EXPECT_EQ(cut_short, 0);
  EXPECT_GT(left_behind, 0) << "no kill landed inside a save";
  ASSERT_TRUE(save(a));
  EXPECT_EQ(entries_in(dir.path()), 1u) << "stale temporary files removed";
  EXPECT_TRUE(desk.boxes.empty());
}

// Temporary files of this process and of running ones, by their names.
TEST_F(posix_save, only_temporary_files_of_no_running_process_are_removed) {
  const std::string own = ".mervok-" + std::to_string(::getpid()) + "-0.tmp";
  write_file(dir.file(own), "mine, from no save that runs now");
  write_file(dir.file(".mervok-1-0.tmp"), "of init");
  write_file(dir.file("target"), "outside");
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file(".mervok-9999999-1.tmp").c_str()), 0);
  int err = 0;
  ASSERT_TRUE(plat::replace_file_atomic(path, "new", err));
  EXPECT_FALSE(std::filesystem::exists(dir.file(own)));
  EXPECT_EQ(file_text(dir.file(".mervok-1-0.tmp")), "of init");
  EXPECT_EQ(type_of(dir.file(".mervok-9999999-1.tmp")), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(file_text(dir.file("target")), "outside");
}

// A disk with less room than the new file: every try leaves the old or the
// new file, never a part; the failures are reported.
TEST_F(posix_save, full_disk_leaves_the_old_or_the_new_file) {
  small_fs fs(dir, "64k");
  if (!fs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::string ini = fs.file("mervok.ini");
  file = test::file_at(ini);
  const std::string old = std::string(safe_ini) + "[Main]\r\nUserName=old\r\n";
  write_file(ini, old);
  const std::string filler = fs.file("filler");
  fill(filler);

  core::global_var g;
  ASSERT_TRUE(load(g));
  set_hosts(g, "new", 300);
  EXPECT_FALSE(save(g));
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].text,
            "Could not save the settings to " + ini + ": No space left on device (error 28)");
  EXPECT_EQ(file_text(ini), old);
  EXPECT_EQ(entries_in(fs.path()), 2u);

  // Room made a little at a time until the save fits.
  int failures = 1;
  bool saved = false;
  for (auto size = std::filesystem::file_size(filler); !saved && size > 0;) {
    size = size > 1024 ? size - 1024 : 0;
    std::filesystem::resize_file(filler, size);
    saved = save(g);
    const std::string now = file_text(ini);
    if (!saved) {
      ++failures;
      ASSERT_EQ(now, old) << size;
    }
    ASSERT_EQ(entries_in(fs.path()), 2u) << size;
  }
  ASSERT_TRUE(saved);
  EXPECT_GT(failures, 2) << "the tries met a partly full disk";
  EXPECT_EQ(desk.boxes.size(), static_cast<std::size_t>(failures)) << "one box per failed save";
  core::global_var back;
  ASSERT_TRUE(load(back));
  EXPECT_EQ(back.UserName, "new");
  EXPECT_EQ(back.Hosts.count(), 300);
}

TEST_F(posix_save, read_only_mount_fails_the_save_and_keeps_the_file) {
  small_fs fs(dir, "64k");
  if (!fs.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const std::string ini = fs.file("mervok.ini");
  file = test::file_at(ini);
  write_file(ini, safe_ini);
  ASSERT_TRUE(fs.remount_read_only());
  core::global_var g;
  ASSERT_TRUE(load(g));
  g.UserName = "changed";
  EXPECT_FALSE(save(g));
  ASSERT_EQ(desk.boxes.size(), 1u);
  EXPECT_EQ(desk.boxes[0].text,
            "Could not save the settings to " + ini + ": Read-only file system (error 30)");
  EXPECT_EQ(file_text(ini), safe_ini);
}

// Memory that runs out while the file is read ends the load with its text, not
// with std::bad_alloc.
TEST_F(posix_save, out_of_memory_at_load_is_a_failed_load) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves the address space a limit would take away";
#else
  write_file(path,
             std::string(safe_ini) + "[Main]\r\nUserInfo=" + std::string(12 << 20, 'i') + "\r\n");
  pid_t pid = ::fork();
  if (pid == 0) {
    test::report_log d;
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // Room for a few megabytes more than now: less than the file needs.
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (6 << 20);
    const struct rlimit small = {limit, limit};
    if (::setrlimit(RLIMIT_AS, &small) != 0) ::_exit(90);
    try {
      core::global_var g;
      const bool loaded = file.load(g, d, 0);
      ::_exit(loaded                                                      ? 1
              : d.boxes.size() != 1                                       ? 2
              : d.boxes[0].text.rfind("Could not open ini file ", 0) != 0 ? 3
                                                                          : 0);
    } catch (...) {
      ::_exit(4);  // what escaped would have ended the program
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
