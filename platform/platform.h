// The one interface between the portable code and the operating system.
// Back ends: platform/posix (Linux and other POSIX systems) and platform/win32.
// CMake picks the back end by file; nothing here includes a system header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// ---------------------------------------------------------------- files

// Error codes are the system's own (errno on POSIX, GetLastError on Windows);
// 0 means success.

// The system's own words for error code ERR (without a final full stop), in
// the display form (UTF-8); "error N" when it has none.
std::string error_text(int err);

enum class read_result {
  ok,
  not_found,
  access_denied,
  is_directory,
  not_regular,
  too_large,
  failed
};

// The most read_whole_file takes. Only the settings file is read whole; its
// largest real form (10,000 host and 10,000 ignore entries of full-length
// names) is a few megabytes, so anything beyond this is no settings file and
// would only exhaust memory.
constexpr std::size_t max_whole_file = 16u << 20;

// Reads the whole file at PATH into OUT. Only a regular file is read: FIFOs,
// devices and the like give not_regular without blocking, and a file of more
// than max_whole_file bytes gives too_large. ERR receives the system error code.
read_result read_whole_file(const std::string& path, std::string& out, int& err);

// Creates PATH as an empty file if it does not exist; leaves an existing file
// untouched. Returns false (with ERR) when the file can neither be found nor
// made, or is not a regular file.
bool create_if_missing(const std::string& path, int& err);

// True when PATH exists but this process may not write it.
bool is_read_only(const std::string& path);

// Replaces the regular file at PATH (or the one a symbolic link at PATH names)
// with DATA so that a crash or a full disk leaves either the old or the new
// content, never an empty, cut or mixed file: written to a temporary file
// ".mervok-PID-N.tmp" in the same directory, flushed to the disk, then renamed
// over PATH. Temporary files of processes that no longer run are removed
// first. Fails, leaving PATH as it was, when PATH is read-only, is not a
// regular file, or its directory cannot take the temporary file (there is no
// safe way to rewrite a file in place).
bool replace_file_atomic(const std::string& path, const std::string& data, int& err);

// An open file written only at its end (the conversation log).
struct append_file;

// Creates PATH or opens it keeping its content; other processes may read it
// meanwhile but not write it. Only a regular file is opened (a FIFO or a
// device is refused without blocking). Returns null with ERR on failure.
append_file* open_append(const std::string& path, int& err);
// Writes all bytes at the end of the file in one call; false on failure.
bool append_write(append_file* f, const void* data, std::size_t size);
void close_append(append_file* f);

// Files only the user may read (the key file).
enum class private_state {
  missing,  // no file at PATH
  private_to_user,
  readable_by_others,  // POSIX: a group or other permission bit, or another
                       // account owns it; Windows: an ACL entry that lets
                       // another account read it, or another owner
  not_regular,         // a directory, FIFO, device, or a symbolic link
                       // (never followed: its target may be anyone's)
  unknown,             // could not be examined (ERR)
};
private_state private_file_state(const std::string& path, int& err);
// Creates PATH, which must not exist, readable and writable by the user
// alone (POSIX: mode 0600; Windows: a protected ACL naming only the user),
// writes DATA and flushes it to the disk. On failure nothing is left at
// PATH. ERR: the system's code. Windows paths are the system's narrow texts,
// as for the other file functions. Under Wine, which keeps no ACLs, the file
// gets the mode Wine makes of that ACL (the user's bits, copied to the
// group, less the umask).
bool create_private_file(const std::string& path, const std::string& data, int& err);

// Full path of the running executable ("" when unknown).
std::string executable_path();

// The directory separator of this system, '\\' or '/'.
char path_separator();

// Value of an environment variable, "" when unset.
std::string env(const char* name);

// Creates DIR and its parents as needed; true when it exists afterwards.
bool make_dirs(const std::string& dir);

// ---------------------------------------------------------------- big files and folders

// Paths here are UTF-8 on every system (the display form): Windows turns
// them into UTF-16 for its wide calls, with the "\\?\" prefix where a path
// is longer than its old limit. Offsets and sizes are 64-bit everywhere.

// A file read or written in blocks.
struct big_file;
// A regular file for reading; a symbolic link at PATH is refused (ELOOP /
// ERROR_CANT_ACCESS_FILE), never followed.
big_file* file_open_read(const std::string& path, int& err);
// A new file for writing; fails when anything is at PATH already, a link
// included (exists_error(ERR)).
big_file* file_create_new(const std::string& path, int& err);
// An existing regular file (not a link) for writing at its end: SIZE gets
// its length.
big_file* file_open_resume(const std::string& path, std::uint64_t& size, int& err);
// Up to N bytes from the position: the count, 0 at the end, -1 with ERR.
long long file_read(big_file* f, void* buf, std::size_t n, int& err);
// All N bytes at the position, or false with ERR (a full disk: disk_full(ERR)).
bool file_write(big_file* f, const void* buf, std::size_t n, int& err);
bool file_seek(big_file* f, std::uint64_t offset, int& err);
// Cuts or extends the file to SIZE; the position is left at SIZE.
bool file_truncate(big_file* f, std::uint64_t size, int& err);
// What was written is on the disk.
bool file_sync(big_file* f, int& err);
void file_close(big_file* f);

// ENOSPC or EDQUOT / ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL.
bool disk_full(int err);
// EEXIST / ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS.
bool exists_error(int err);

enum class entry_kind { missing, file, folder, link, other };
// What is at PATH, a link not followed; SIZE (when given) gets a file's length.
// missing with ERR 0 when nothing is there, with ERR when PATH cannot be
// looked at. Wine shows a Unix link to a folder as a link, one to a file as
// the file, and one pointing nowhere as nothing (a create still fails on it).
entry_kind path_kind(const std::string& path, std::uint64_t* size, int& err);
struct folder_entry {
  std::string name;  // UTF-8
  entry_kind kind;   // a link is a link, whatever it points at
  std::uint64_t size;
};
// The entries of folder PATH, without "." and "..", sorted by name.
bool list_folder(const std::string& path, std::vector<folder_entry>& out, int& err);
// True when PATH is a folder or a link to one, followed: a folder the user
// chose to save in may well be a link (Wine's Downloads is one).
bool folder_exists(const std::string& path);
// One new folder; fails when anything is at PATH (exists_error(ERR)).
bool make_folder(const std::string& path, int& err);
// FROM renamed to TO, only when nothing is at TO (never replaces).
bool rename_no_replace(const std::string& from, const std::string& to, int& err);
bool remove_file(const std::string& path, int& err);
// Bytes this user may still write on the file system of PATH.
bool free_space(const std::string& path, std::uint64_t& bytes, int& err);
// The user's download folder, UTF-8: XDG_DOWNLOAD_DIR (from the user-dirs
// file), else ~/Downloads; Windows: the Downloads known folder. The home
// folder when neither is there.
std::string download_folder();
// True where names that differ only in case are one file (Windows).
bool names_fold_case();
// Lower case of a UTF-8 name as this system's file names compare it.
std::string fold_name(const std::string& name);

// ---------------------------------------------------------------- threads

struct thread;

using thread_body = void (*)(void* arg);

// Starts BODY(ARG) on a new thread with about STACK_SIZE bytes of stack
// (rounded up where the system needs it). Returns null with ERR on failure.
thread* thread_start(thread_body body, void* arg, std::size_t stack_size, unsigned& err);

// Waits for the thread to return and releases it. The caller must first make
// the body return (close its socket, set its event, ...).
void thread_join(thread* t);

// Manual-reset event. NAME may be empty; Windows makes a named event.
struct event;
event* event_create(const char* name, unsigned& err);
void event_set(event* e);
void event_reset(event* e);
// Waits up to TIMEOUT_MS (negative: forever); true when signalled.
bool event_wait(event* e, int timeout_ms);
void event_close(event* e);

// Sleeps the calling thread.
void sleep_ms(unsigned ms);

// ---------------------------------------------------------------- ending

// Requests to end from outside the window (POSIX: SIGTERM at a logout or a
// kill, SIGHUP, SIGINT), so that the program can save before it goes. After
// the first call such a signal (unless it was set to be ignored, as nohup
// does) no longer ends the process: it makes the
// returned descriptor readable (one byte a signal; read them off). -1 where
// the system tells otherwise (Windows: WM_ENDSESSION, console control events)
// or the descriptor could not be made.
int catch_end_requests();

// For a program without an event loop of its own: blocks until an end
// request arrives on FD (from catch_end_requests), reads it off and returns
// true; returns false once stop_end_wait was called (from any thread) or
// when FD is -1.
bool wait_end_request(int fd);
void stop_end_wait();

// ---------------------------------------------------------------- time

struct local_time {
  int year, month, day;  // 4-digit year, 1..12, 1..31
  int hour, minute, second;
};
local_time now_local();

// Monotonic milliseconds, for time limits.
std::uint64_t monotonic_ms();

// ---------------------------------------------------------------- system

// True in the Windows build: colours are 0x00BBGGRR in memory and window
// coordinates are measured from the top of the desktop.
bool is_windows_build();

// System colours as 0x00RRGGBB, for the defaults of the settings record.
enum class sys_colour { button_text, button_face, window_text, window_bg };
std::uint32_t system_colour_rgb(sys_colour which);

// One short, truthful line describing the running operating system, in the
// OEM code page like every text the identity carries.
// Windows: "Windows NT v6.1 build 7601 (Service Pack 1)" and the like.
std::string os_description();

// The name the user logged in with, in UTF-8 (the display form); "" when the
// system tells none. Windows: GetUserNameW; POSIX: the password entry of the
// effective user, else $USER.
std::string login_name();

// The user's language for what the programs show, as a lower-case ISO 639
// code ("ru"); "" when none is set or it is the C locale. POSIX: LC_ALL, else
// LC_MESSAGES, else LANG. Windows: the user's interface language.
std::string user_language();
// POSIX: the language part of a locale name ("ru_RU.UTF-8" -> "ru").
std::string language_of_locale(const std::string& locale);

// ---------------------------------------------------------------- secrets

// Turns a secret (the proxy password) into a stored form that never shows it
// in clear text, and back. Windows: the per-user data protection of the
// system; POSIX: authenticated encryption with a per-user key kept in a file
// only the user may read. Stored forms start with a tag ("dpapi:", "sbox:");
// unprotect returns false for a text without a known tag or one that cannot
// be opened.
bool protect_secret(const std::string& clear, std::string& stored);
bool unprotect_secret(const std::string& stored, std::string& clear);

// N bytes from the system's cryptographic random source into BUF; false
// when it cannot give them.
bool random_bytes(void* buf, std::size_t n);

// ---------------------------------------------------------------- names

constexpr std::uint32_t no_address = 0xFFFFFFFFu;

// Parses a dotted IPv4 address ("10.0.0.1"); network byte order, or
// no_address when TEXT is not one.
std::uint32_t parse_dotted(const std::string& text);

// Resolves a host name or dotted address to an IPv4 address in network byte
// order; no_address when it cannot be resolved.
std::uint32_t resolve_host(const std::string& name);

// Dotted text of an address in network byte order.
std::string dotted(std::uint32_t address);

// ---------------------------------------------------------------- code pages

// User texts are OEM code-page bytes on the wire, in the INI file and in the
// log. The display form, what the windows and the terminal show, is UTF-8;
// a character the OEM code page lacks becomes the nearest form the system's
// conversion gives.
std::string oem_to_display(const std::string& oem);
std::string display_to_oem(const std::string& display);

// The system's own narrow texts (file names, its error messages, the command
// line) and the display form: Windows' ANSI code page; POSIX has UTF-8 in
// both and changes nothing.
std::string native_to_display(const std::string& native);
std::string display_to_native(const std::string& display);

// POSIX: the OEM code page in use (437, 850, 866, ...). Chosen from the locale
// as Windows would; set_oem_codepage overrides it (0 restores the default).
// Windows: the system's OEM code page; the override is ignored.
int oem_codepage();
void set_oem_codepage(int codepage);

}  // namespace plat
