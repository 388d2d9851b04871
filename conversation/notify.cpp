#include "conversation/notify.h"

#include <atomic>
#include <cstdio>

#include "core/desktop.h"
#include "core/ids.h"
#include "core/texts.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace conv {

namespace {

constexpr const char* alias = "MervokSnd";

struct platform_device : sound_device {
  int mci_command(const std::string& c) override { return plat::mci_command(c); }
  std::string mci_error_text(int code) override { return plat::mci_error_text(code); }
  void speaker_tone(unsigned f, unsigned ms) override { plat::speaker_tone(f, ms); }
  void wait(unsigned ms) override { plat::sleep_ms(ms); }
};

struct sound_state {
  plat::event* event = nullptr;
  plat::thread* thread = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<bool> signalled{false};
  const core::global_var* settings = nullptr;
  sound_device* device = nullptr;
} sound;

void sound_thread(void*) {
  // The stop flag is looked at before every wait: a reset after a sound
  // may have swallowed the stop's wake-up.
  while (!sound.stopping) {
    bool woke = plat::event_wait(sound.event, -1);
    if (sound.stopping) return;
    if (woke) play_sound(*sound.settings, *sound.device);
    // Reset after playing: requests during the sound are dropped.
    sound.signalled = false;
    plat::event_reset(sound.event);
  }
}

}  // namespace

sound_device& platform_sound() {
  static platform_device dev;
  return dev;
}

void notify_message(core::global_var& g, bool to_me) {
  core::desktop& d = core::ui();
  bool online = g.Status == core::STATUS_ONLINE;
  if (online && ((g.PopUp == 1 && to_me) || (g.PopUp == 2 && !to_me))) {
    if (d.state() == core::window_state::minimised) d.window_restore();
    d.window_raise();
  }
  if (online && g.EnableMonitor && !d.window_active())
    d.timer_start(core::TIMER_TRAY_BLINK, 500);
  if (online && g.PlaySound != 0 &&
      ((g.PlayMessage == 1 && to_me) || (g.PlayMessage == 2 && !to_me)))
    request_sound();
}

std::string play_sound(const core::global_var& g, sound_device& dev) {
  std::string failure;
  if (g.PlaySound == 1) {
    // Quoted so that file names with blanks play.
    dev.mci_command("open \"" + g.PlayFile + "\" alias " + alias + " wait");
    int rc = dev.mci_command(std::string("play ") + alias + " wait");
    if (rc != 0) {
      std::string why = dev.mci_error_text(rc).substr(0, 128);
      char buf[512];
      std::snprintf(buf, sizeof buf, core::text_of(64).c_str(), rc, why.c_str());
      failure = buf;
    }
    dev.mci_command(std::string("close ") + alias + " wait");
  } else if (g.PlaySound == 2) {
    unsigned ms = g.BeepTime > 0 ? static_cast<unsigned>(g.BeepTime) * 10u : 0u;
    if (g.BeepFreq != 0)
      dev.speaker_tone(static_cast<unsigned>(g.BeepFreq), ms);
    else
      dev.wait(ms);
  }
  return failure;
}

void start_sound(const core::global_var& g, sound_device& dev) {
  stop_sound();
  unsigned err = 0;
  sound.settings = &g;
  sound.device = &dev;
  sound.event = plat::event_create("MervokSoundEvent", err);
  if (!sound.event) {
    core::report_text(22);
    return;
  }
  plat::event_reset(sound.event);
  sound.signalled = false;
  sound.stopping = false;
  sound.thread = plat::thread_start(sound_thread, nullptr, core::WORKER_STACK_SIZE, err);
  if (!sound.thread) core::report_text_code(20, err);
}

void stop_sound() {
  if (sound.thread) {
    sound.stopping = true;
    plat::event_set(sound.event);
    plat::thread_join(sound.thread);
    sound.thread = nullptr;
  }
  if (sound.event) plat::event_close(sound.event);
  sound.event = nullptr;
  sound.stopping = false;
}

bool request_sound() {
  if (!sound.event || sound.signalled.exchange(true)) return false;
  plat::event_set(sound.event);
  return true;
}

bool sound_running() { return sound.thread != nullptr; }

}  // namespace conv
