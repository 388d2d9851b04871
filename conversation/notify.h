// Drawing attention to a received message: pop-up, tray flashing, sound.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "core/desktop.h"
#include "core/global_var.h"
#include "platform/platform.h"

namespace conv {

// Which of the three ways of drawing attention a received message gets;
// the window's state decides whether flashing is worth starting.
struct attention {
  bool raise = false;  // restore if minimised, then bring to the front
  bool flash = false;  // blink the tray icon
  bool sound = false;  // ask the sound thread for the sound
  // mervok2's tray icon: the new-message picture until the window is active.
  bool tray = false;
  // A desktop notification (mervok2) or tray balloon (Mervok.exe). Away
  // notifies too: the user finds the notices on return. Never when the
  // pop-up brings the window up anyway.
  bool notice = false;
};
attention attention_for(const core::global_var& g, bool to_me, bool window_active);

// What plays sounds; the platform's by default, a fake in tests.
class sound_device {
 public:
  virtual ~sound_device() = default;
  virtual int mci_command(const std::string& command) = 0;
  virtual std::string mci_error_text(int code) = 0;
  virtual void speaker_tone(unsigned freq_hz, unsigned duration_ms) = 0;
  virtual void wait(unsigned ms) = 0;
  // From another thread: end the sound or wait in progress soon, and make
  // every later one end at once, until resume. A stop therefore cannot be
  // lost by arriving just before a play begins.
  virtual void abort() = 0;
  // Plays normally again; called only while no sound thread runs.
  virtual void resume() = 0;
};
sound_device& platform_sound();

// The settings the sound thread reads, copied so that the user-interface
// thread can replace the record's while a sound plays.
struct sound_settings {
  short PlaySound = 0;
  std::string PlayFile;
  int BeepFreq = 0;
  int BeepTime = 0;
};
sound_settings sound_settings_of(const core::global_var& g);

// Plays the sound once and returns when it has ended. Returns the MCI error
// line (text 64) when the play command failed, else "".
std::string play_sound(const sound_settings& s, sound_device& dev);

// The sound event and thread.
class sound_player {
 public:
  sound_player() = default;
  ~sound_player() { stop(); }
  sound_player(const sound_player&) = delete;
  sound_player& operator=(const sound_player&) = delete;

  // Resumes the device, creates the event (reports text 22 on failure) and
  // starts the thread (text 20).
  void start(const core::global_var& g, sound_device& dev, core::reporter& r);
  // Hands the sound thread the current sound settings.
  void publish(const core::global_var& g);
  // Ends a sound in progress, wakes the thread, waits for it and closes the
  // event.
  void stop();
  // Signals the sound event unless a sound is already pending or playing.
  // False when it was already signalled (or there is no event).
  bool request();
  // A sound is pending or playing: requests are dropped until it has ended.
  bool busy() const { return signalled_; }
  bool running() const { return thread_ != nullptr; }

 private:
  static void thread_main(void* self);
  sound_settings current_settings();

  plat::event* event_ = nullptr;
  plat::thread* thread_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> signalled_{false};
  std::mutex settings_mu_;
  sound_settings settings_;
  sound_device* device_ = nullptr;
};

// Draws attention to a received message that was shown. Without a chat
// line (a transfer's end) no desktop notification is given.
void notify_message(const core::global_var& g, core::desktop& d, sound_player& sound, bool to_me);
// The same for a chat line from SENDER (display form, as the user list
// shows it) with TEXT (display form, controls made visible).
void notify_message(const core::global_var& g, core::desktop& d, sound_player& sound, bool to_me,
                    const std::string& sender, const std::string& text);

}  // namespace conv
