// A media-control interpreter for the three commands the program sends:
//   open FILE alias NAME [wait]   FILE in double quotes may hold blanks
//   play NAME [wait]              returns when the whole file has played
//   close NAME [wait]
// Keywords and aliases are not case-sensitive, as on Windows. Files are
// decoded by libsndfile and played through the PulseAudio server.
#include "platform/sound.h"

#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <sndfile.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>
#include <pulse/simple.h>
#include <vector>

namespace plat {

namespace {

enum : int {
  mci_bad_command = 1,
  mci_cannot_open = 2,
  mci_unknown_alias = 3,
  mci_alias_in_use = 4,
  mci_no_server = 5,
  mci_play_failed = 6,
};

struct open_sound {
  std::string alias;
  SNDFILE* file;
  pa_sample_spec format;
};

std::atomic<bool> aborting{false};

// A play holds the lock until it ends, so no close pulls the file from under it.
std::mutex sounds_mu;
std::vector<open_sound> sounds;

// Frames per write: under a tenth of a second at 44.1 kHz, so an abort is
// seen between writes soon.
constexpr std::size_t chunk_frames = 4096;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// Splits at blanks; a word in double quotes may hold blanks. False on an
// unclosed quote.
bool split(const std::string& command, std::vector<std::string>& words) {
  std::size_t i = 0;
  for (;;) {
    while (i < command.size() && blank(command[i])) ++i;
    if (i == command.size()) return true;
    std::size_t end;
    if (command[i] == '"') {
      end = command.find('"', i + 1);
      if (end == std::string::npos) return false;
      words.push_back(command.substr(i + 1, end - i - 1));
      ++end;
    } else {
      end = i;
      while (end < command.size() && !blank(command[end])) ++end;
      words.push_back(command.substr(i, end - i));
    }
    i = end;
  }
}

std::vector<open_sound>::iterator find(const std::string& alias) {
  for (auto it = sounds.begin(); it != sounds.end(); ++it)
    if (it->alias == alias) return it;
  return sounds.end();
}

// Plays the frames READ yields until it yields none; 0 or an error code.
template <class Read>
int play_frames(const pa_sample_spec& format, Read read) {
  if (aborting) return 0;
  int pa_err = 0;
  // A short server buffer, so that an abort is seen between writes soon.
  pa_buffer_attr attr;
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(200 * 1000, &format));
  pa_simple* pa = pa_simple_new(nullptr, "Mervok", PA_STREAM_PLAYBACK, nullptr, "Notification",
                                &format, nullptr, &attr, &pa_err);
  if (!pa) return mci_no_server;
  std::vector<short> buf(chunk_frames * format.channels);
  int rc = 0;
  while (std::size_t frames = aborting ? 0 : read(buf.data())) {
    if (pa_simple_write(pa, buf.data(), frames * format.channels * sizeof(short), &pa_err) < 0) {
      rc = mci_play_failed;
      break;
    }
  }
  // The sink may hold a second or more of sound; wait it out in steps that
  // see an abort, and drain only the rest. A latency that stays the same
  // means the stream has run dry. Under 20 ms is left to the drain; steps of
  // at most 50 ms keep an abort prompt.
  for (pa_usec_t last = 0; rc == 0 && !aborting;) {
    pa_usec_t left = pa_simple_get_latency(pa, &pa_err);
    if (left == static_cast<pa_usec_t>(-1) || left < 20 * 1000 || left == last) break;
    last = left;
    sleep_ms(static_cast<unsigned>(std::min<pa_usec_t>(left / 1000, 50)));
  }
  if (aborting) pa_simple_flush(pa, &pa_err);
  else if (rc == 0 && pa_simple_drain(pa, &pa_err) < 0) rc = mci_play_failed;
  pa_simple_free(pa);
  return rc;
}

// A regular file only: the open of a FIFO would wait for a writer, and the
// program's end would wait for the sound thread; a device may act on its
// open. What was opened is checked, not the name, and decoded from there.
int open_regular_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int open_file(const std::string& path, const std::string& alias) {
  if (find(alias) != sounds.end()) return mci_alias_in_use;
  const int fd = open_regular_file(path);
  if (fd < 0) return mci_cannot_open;
  SF_INFO info{};
  // The library owns the descriptor from here, and closes it on a failure too.
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) return mci_cannot_open;
  pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(info.samplerate),
                        static_cast<std::uint8_t>(info.channels)};
  if (static_cast<unsigned>(info.channels) > PA_CHANNELS_MAX || !pa_sample_spec_valid(&format)) {
    sf_close(file);
    return mci_cannot_open;
  }
  sounds.push_back({alias, file, format});
  return 0;
}

int play_file(const std::string& alias) {
  auto it = find(alias);
  if (it == sounds.end()) return mci_unknown_alias;
  SNDFILE* file = it->file;
  sf_seek(file, 0, SEEK_SET);
  return play_frames(it->format, [file](short* buf) {
    sf_count_t n = sf_readf_short(file, buf, chunk_frames);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  });
}

int close_file(const std::string& alias) {
  auto it = find(alias);
  if (it == sounds.end()) return mci_unknown_alias;
  sf_close(it->file);
  sounds.erase(it);
  return 0;
}

}  // namespace

int mci_command(const std::string& command) {
  std::vector<std::string> w;
  if (!split(command, w) || w.empty()) return mci_bad_command;
  if (w.size() > 1 && lower(w.back()) == "wait") w.pop_back();
  std::string verb = lower(w[0]);
  std::lock_guard<std::mutex> lock(sounds_mu);
  if (verb == "open" && w.size() == 4 && lower(w[2]) == "alias")
    return open_file(w[1], lower(w[3]));
  if (verb == "play" && w.size() == 2) return play_file(lower(w[1]));
  if (verb == "close" && w.size() == 2) return close_file(lower(w[1]));
  return mci_bad_command;
}

std::string mci_error_text(int code) {
  switch (code) {
    case mci_bad_command: return "The command is not understood.";
    case mci_cannot_open: return "The file cannot be opened as a sound file.";
    case mci_unknown_alias: return "No sound is open under this alias.";
    case mci_alias_in_use: return "The alias is already in use.";
    case mci_no_server: return "No sound server can be reached.";
    case mci_play_failed: return "The sound server stopped playing.";
    default: return "";
  }
}

// Without a sound server the tone is silent but takes as long.
void speaker_tone(unsigned freq_hz, unsigned duration_ms) {
  constexpr unsigned rate = 44100;  // CD rate: every sink takes it
  const double step = 2 * M_PI * freq_hz / rate;
  std::uint64_t start = monotonic_ms();
  std::size_t left = static_cast<std::size_t>(rate) * duration_ms / 1000, n = 0;
  play_frames(pa_sample_spec{PA_SAMPLE_S16NE, rate, 1}, [&](short* buf) {
    std::size_t frames = left < chunk_frames ? left : chunk_frames;
    // About a third of full scale.
    for (std::size_t i = 0; i < frames; ++i, ++n)
      buf[i] = static_cast<short>(12000 * std::sin(step * static_cast<double>(n)));
    left -= frames;
    return frames;
  });
  // The rest of the time in steps of 50 ms that see an abort.
  for (std::uint64_t spent; !aborting && (spent = monotonic_ms() - start) < duration_ms;)
    sleep_ms(static_cast<unsigned>(std::min<std::uint64_t>(duration_ms - spent, 50)));
}

void sound_abort(const std::string&) { aborting = true; }

void sound_resume() { aborting = false; }

}  // namespace plat
