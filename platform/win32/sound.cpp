#include "platform/sound.h"

#include "platform/platform.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>

namespace plat {

int mci_command(const std::string& command) {
  return static_cast<int>(mciSendStringA(command.c_str(), nullptr, 0, nullptr));
}

std::string mci_error_text(int code) {
  char text[129];
  if (!mciGetErrorStringA(static_cast<MCIERROR>(code), text, sizeof text)) return "";
  return text;
}

namespace {
std::atomic<bool> aborting{false};
}

// Beep fails at once outside 37..32767 Hz and may not block on every
// system; the tone still takes its time, by the clock the callers read.
// It sounds in short pieces so that an abort ends it soon.
void speaker_tone(unsigned freq_hz, unsigned duration_ms) {
  aborting = false;
  std::uint64_t start = monotonic_ms();
  for (std::uint64_t spent; !aborting && (spent = monotonic_ms() - start) < duration_ms;) {
    unsigned piece = static_cast<unsigned>(std::min<std::uint64_t>(duration_ms - spent, 100));
    std::uint64_t t0 = monotonic_ms();
    Beep(freq_hz, piece);
    std::uint64_t took = monotonic_ms() - t0;
    if (took < piece) sleep_ms(static_cast<unsigned>(piece - took));
  }
}

// MCI takes a stop of the device from another thread and ends its play wait.
void sound_abort(const std::string& alias) {
  aborting = true;
  mciSendStringA(("stop " + alias).c_str(), nullptr, 0, nullptr);
}

}  // namespace plat
