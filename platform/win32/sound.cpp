#include "platform/sound.h"

#include "platform/platform.h"
#include "platform/win32/utf16.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace plat {

namespace {

// Set by an abort until the owner resumes: every later play and tone ends
// at once. in_play is raised before a play looks at aborting, so an abort
// either finds the play not yet begun (it then skips) or sees in_play and
// stops the device until the play has returned.
std::atomic<bool> aborting{false};
std::atomic<bool> in_play{false};

bool is_play(const std::string& command) {
  std::size_t i = command.find_first_not_of(" \t");
  if (i == std::string::npos || command.size() - i < 5) return false;
  std::string verb = command.substr(i, 5);
  for (char& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return verb == "play " || verb == "play\t";
}

// The file of "open \"FILE\" ...", or "" for another command.
std::string opened_file(const std::string& command) {
  std::size_t i = command.find_first_not_of(" \t");
  if (i == std::string::npos || command.size() - i < 6) return "";
  std::string verb = command.substr(i, 4);
  for (char& c : verb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  i = command.find_first_not_of(" \t", i + 4);
  if (verb != "open" || i == std::string::npos || command[i] != '"') return "";
  const std::size_t end = command.find('"', i + 1);
  return end == std::string::npos ? "" : command.substr(i + 1, end - i - 1);
}

// A pipe or a device (a Unix FIFO under Wine, \\.\pipe\..., COM1) opens like a
// file, but its reads wait for a writer and would hold the sound thread and
// the program's end: only a file on a disk is given to MCI. A name that
// cannot be opened at all is left to MCI, which says why.
bool names_no_disk_file(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool device = GetFileType(h) != FILE_TYPE_DISK;
  CloseHandle(h);
  return device;
}

}  // namespace

int mci_command(const std::string& command) {
  const std::string file = opened_file(command);
  if (!file.empty() && names_no_disk_file(file)) return MCIERR_INVALID_FILE;
  if (!is_play(command))
    return static_cast<int>(mciSendStringA(command.c_str(), nullptr, 0, nullptr));
  in_play = true;
  int rc = 0;
  if (!aborting) rc = static_cast<int>(mciSendStringA(command.c_str(), nullptr, 0, nullptr));
  in_play = false;
  return rc;
}

std::string mci_error_text(int code) {
  wchar_t text[129];  // MCI error texts are at most 128 characters
  if (!mciGetErrorStringW(static_cast<MCIERROR>(code), text, 129)) return "";
  return from_utf16(CP_UTF8, text, wcslen(text));
}

// Beep fails at once outside 37..32767 Hz and may not block on every
// system; the tone still takes its time, by the clock the callers read.
// It sounds in pieces of at most 100 ms so that an abort ends it soon.
void speaker_tone(unsigned freq_hz, unsigned duration_ms) {
  std::uint64_t start = monotonic_ms();
  for (std::uint64_t spent; !aborting && (spent = monotonic_ms() - start) < duration_ms;) {
    unsigned piece = static_cast<unsigned>(std::min<std::uint64_t>(duration_ms - spent, 100));
    std::uint64_t t0 = monotonic_ms();
    Beep(freq_hz, piece);
    std::uint64_t took = monotonic_ms() - t0;
    if (took < piece) sleep_ms(static_cast<unsigned>(piece - took));
  }
}

// MCI takes a stop of the device from another thread and ends its play
// wait. A stop that lands just before the play begins is lost, so it is
// sent again until the play has returned (bounded: a device that never
// stops is waited for by the caller's join instead).
void sound_abort(const std::string& alias) {
  aborting = true;
  const std::string stop = "stop " + alias;
  for (int i = 0; i < 200; ++i) {  // 200 tries 10 ms apart: two seconds
    mciSendStringA(stop.c_str(), nullptr, 0, nullptr);
    if (!in_play) break;
    Sleep(10);
  }
}

void sound_resume() { aborting = false; }

}  // namespace plat
