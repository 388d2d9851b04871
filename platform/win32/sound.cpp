#include "platform/sound.h"

#include "platform/platform.h"

#include <windows.h>
#include <mmsystem.h>

namespace plat {

int mci_command(const std::string& command) {
  return static_cast<int>(mciSendStringA(command.c_str(), nullptr, 0, nullptr));
}

std::string mci_error_text(int code) {
  char text[129];
  if (!mciGetErrorStringA(static_cast<MCIERROR>(code), text, sizeof text)) return "";
  return text;
}

// Beep fails at once outside 37..32767 Hz and may not block on every
// system; the tone still takes its time, by the clock the callers read.
void speaker_tone(unsigned freq_hz, unsigned duration_ms) {
  std::uint64_t start = monotonic_ms();
  Beep(freq_hz, duration_ms);
  for (std::uint64_t spent; (spent = monotonic_ms() - start) < duration_ms;)
    sleep_ms(static_cast<unsigned>(duration_ms - spent));
}

}  // namespace plat
