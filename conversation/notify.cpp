#include "conversation/notify.h"

#include <algorithm>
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
  void wait(unsigned ms) override {
    std::uint64_t start = plat::monotonic_ms();
    for (std::uint64_t spent; !aborted && (spent = plat::monotonic_ms() - start) < ms;)
      plat::sleep_ms(static_cast<unsigned>(std::min<std::uint64_t>(ms - spent, 50)));
  }
  void abort() override {
    aborted = true;
    plat::sound_abort(alias);
  }
  void resume() override {
    aborted = false;
    plat::sound_resume();
  }
  std::atomic<bool> aborted{false};
};

}  // namespace

sound_device& platform_sound() {
  static platform_device dev;
  return dev;
}

namespace {

// Pop-up, flashing and sound: only while Online.
attention shared_attention(const core::global_var& g, bool to_me, bool window_active) {
  attention a;
  if (g.Status != core::STATUS_ONLINE) return a;
  a.raise = (g.PopUp == 1 && to_me) || (g.PopUp == 2 && !to_me);
  a.flash = g.EnableMonitor && !window_active;
  a.tray = g.TrayIcon && !window_active;
  a.sound = g.PlaySound != 0 && ((g.PlayMessage == 1 && to_me) || (g.PlayMessage == 2 && !to_me));
  return a;
}

}  // namespace

attention attention_for(const core::global_var& g, bool to_me, bool window_active) {
  attention a = shared_attention(g, to_me, window_active);
  a.notice = g.Notifications && !window_active && g.Status != core::STATUS_DND && !a.raise;
  return a;
}

namespace {

void draw_attention(const attention& a, core::desktop& d, sound_player& sound) {
  if (a.raise) {
    if (d.state() == core::window_state::minimised) d.window_restore();
    d.window_raise();
  }
  if (a.flash) d.timer_start(TIMER_TRAY_BLINK, 500);
  if (a.tray) d.tray_alert();
  if (a.sound) sound.request();
}

}  // namespace

void notify_message(const core::global_var& g, core::desktop& d, sound_player& sound, bool to_me) {
  attention a = attention_for(g, to_me, d.window_active());
  a.notice = false;
  draw_attention(a, d, sound);
}

void notify_message(const core::global_var& g, core::desktop& d, sound_player& sound, bool to_me,
                    const std::string& sender, const std::string& text) {
  // Asked before the pop-up changes what is active.
  attention a = attention_for(g, to_me, d.window_active());
  draw_attention(a, d, sound);
  if (a.notice) d.desktop_notice(sender, text);
}

sound_settings sound_settings_of(const core::global_var& g) {
  return {g.PlaySound, g.PlayFile, g.BeepFreq, g.BeepTime};
}

sound_settings sound_player::current_settings() {
  std::lock_guard<std::mutex> lock(settings_mu_);
  return settings_;
}

void sound_player::publish(const core::global_var& g) {
  std::lock_guard<std::mutex> lock(settings_mu_);
  settings_ = sound_settings_of(g);
}

void sound_player::thread_main(void* self) {
  auto& p = *static_cast<sound_player*>(self);
  // The stop flag is looked at before every wait: a reset after a sound
  // may have swallowed the stop's wake-up.
  while (!p.stopping_) {
    bool woke = plat::event_wait(p.event_, -1);
    if (p.stopping_) return;
    if (woke) play_sound(p.current_settings(), *p.device_);
    // Reset after playing: requests during the sound are dropped. The event
    // first, so that a request between the two is dropped, not lost for good.
    plat::event_reset(p.event_);
    p.signalled_ = false;
  }
}

std::string play_sound(const sound_settings& s, sound_device& dev) {
  std::string failure;
  if (s.PlaySound == 1) {
    // Quoted so that file names with blanks play.
    dev.mci_command("open \"" + s.PlayFile + "\" alias " + alias + " wait");
    int rc = dev.mci_command(std::string("play ") + alias + " wait");
    if (rc != 0) {
      // The system's error text comes in a buffer of 128 characters.
      failure = core::text(core::TEXT_MCI_ERROR, rc, dev.mci_error_text(rc).substr(0, 128));
    }
    dev.mci_command(std::string("close ") + alias + " wait");
  } else if (s.PlaySound == 2) {
    long long ms = s.BeepTime > 0 ? std::min(10LL * s.BeepTime, 0xFFFFFFFFLL) : 0;
    if (s.BeepFreq != 0)
      dev.speaker_tone(static_cast<unsigned>(s.BeepFreq), static_cast<unsigned>(ms));
    else dev.wait(static_cast<unsigned>(ms));
  }
  return failure;
}

void sound_player::start(const core::global_var& g, sound_device& dev, core::reporter& r) {
  stop();
  unsigned err = 0;
  publish(g);
  // Only here, with no sound thread running: a stop stays in force until
  // the next start, whenever it arrives.
  dev.resume();
  device_ = &dev;
  event_ = plat::event_create("MervokSoundEvent", err);
  if (!event_) {
    core::report_text(r, core::TEXT_CREATE_EVENT);
    return;
  }
  plat::event_reset(event_);
  signalled_ = false;
  stopping_ = false;
  thread_ = plat::thread_start(thread_main, this, core::WORKER_STACK_SIZE, err);
  if (!thread_) core::report_text_code(r, core::TEXT_CREATE_THREAD, err);
}

void sound_player::stop() {
  if (thread_) {
    stopping_ = true;
    device_->abort();
    plat::event_set(event_);
    plat::thread_join(thread_);
    thread_ = nullptr;
  }
  if (event_) plat::event_close(event_);
  event_ = nullptr;
  stopping_ = false;
}

bool sound_player::request() {
  if (!event_ || signalled_.exchange(true)) return false;
  plat::event_set(event_);
  return true;
}

}  // namespace conv
