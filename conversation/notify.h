// Drawing attention to a received message: pop-up, tray flashing, sound.
#pragma once

#include <string>

#include "core/global_var.h"

namespace conv {

// Called for every received message that was shown.
void notify_message(core::global_var& g, bool to_me);

// What plays sounds; the platform's by default, a fake in tests.
class sound_device {
 public:
  virtual ~sound_device() = default;
  virtual int mci_command(const std::string& command) = 0;
  virtual std::string mci_error_text(int code) = 0;
  virtual void speaker_tone(unsigned freq_hz, unsigned duration_ms) = 0;
  virtual void wait(unsigned ms) = 0;
};
sound_device& platform_sound();

// Plays the configured sound once and returns when it has ended. Returns the
// MCI error line (text 64) when the play command failed, else "".
std::string play_sound(const core::global_var& g, sound_device& dev);

// The sound event and thread. start_sound creates the event (report text 22
// on failure) and starts the thread (text 20); stop_sound wakes the thread,
// waits for it to finish a sound in progress, and closes the event.
void start_sound(const core::global_var& g, sound_device& dev);
void stop_sound();
// Signals the sound event unless a sound is already pending or playing.
// False when it was already signalled (or there is no event).
bool request_sound();
bool sound_running();

}  // namespace conv
