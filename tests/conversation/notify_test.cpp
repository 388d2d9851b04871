#include "conversation/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/ids.h"
#include "fake_desktop.h"
#include "platform/platform.h"
#include "wait_until.h"

namespace {

struct window_desktop : test::fake_desktop {
  int restores = 0, raises = 0;
  void window_restore() override { ++restores; }
  void window_raise() override { ++raises; }
};

struct fake_device : conv::sound_device {
  std::mutex mu;
  std::vector<std::string> log;
  int play_result = 0;
  // A play lasts while held, until an abort.
  std::atomic<bool> hold{false};
  std::atomic<int> plays{0};
  std::atomic<bool> aborted{false};
  int mci_command(const std::string& c) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      log.push_back(c);
    }
    if (c.rfind("play", 0) == 0) {
      ++plays;
      while (hold && !aborted) plat::sleep_ms(2);
      return play_result;
    }
    return 0;
  }
  void abort() override { aborted = true; }
  void resume() override { aborted = false; }
  std::string mci_error_text(int code) override { return "code " + std::to_string(code); }
  void speaker_tone(unsigned f, unsigned ms) override {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back("tone " + std::to_string(f) + " " + std::to_string(ms));
  }
  void wait(unsigned ms) override {
    std::lock_guard<std::mutex> lock(mu);
    log.push_back("wait " + std::to_string(ms));
  }
};

// The platform's own device, with the sound thread held at the door of each
// play until the test has stopped the thread: the stop lands after the
// thread's last look at its stop flag and before the sound begins.
struct door_device : conv::sound_device {
  conv::sound_device& real = conv::platform_sound();
  std::atomic<bool> at_door{false}, stopped{false};
  void enter() {
    at_door = true;
    test::wait_until([this] { return stopped.load(); }, 60000);
  }
  int mci_command(const std::string& c) override {
    if (c.rfind("play", 0) == 0) enter();
    return real.mci_command(c);
  }
  std::string mci_error_text(int code) override { return real.mci_error_text(code); }
  void speaker_tone(unsigned f, unsigned ms) override {
    enter();
    real.speaker_tone(f, ms);
  }
  void wait(unsigned ms) override {
    enter();
    real.wait(ms);
  }
  void abort() override {
    real.abort();
    stopped = true;
  }
  void resume() override { real.resume(); }
};

}  // namespace

TEST(notify, popup_and_flashing_decisions) {
  struct row {
    short status, popup;
    bool to_me, active, minimised;
    int restores, raises;
    bool flash;
  } rows[] = {
      {0, 1, true, false, false, 0, 1, true},  {0, 1, false, false, false, 0, 0, true},
      {0, 2, false, false, true, 1, 1, true},  {0, 2, true, false, false, 0, 0, true},
      {0, 0, true, true, false, 0, 0, false},  {1, 1, true, false, false, 0, 0, false},
      {1, 2, false, false, true, 0, 0, false},
  };
  for (const auto& r : rows) {
    window_desktop d;
    conv::sound_player sound;
    core::global_var g;
    g.Status = r.status;
    g.PopUp = r.popup;
    d.active = r.active;
    d.st = r.minimised ? core::window_state::minimised : core::window_state::normal;
    conv::notify_message(g, d, sound, r.to_me);
    EXPECT_EQ(d.restores, r.restores);
    EXPECT_EQ(d.raises, r.raises);
    bool flashed = !d.timers.empty() && d.timers[0].id == TIMER_TRAY_BLINK && d.timers[0].ms == 500;
    EXPECT_EQ(flashed, r.flash) << "status " << r.status << " popup " << r.popup;
  }
}

TEST(notify, play_sound_sequences) {
  core::global_var g;
  fake_device dev;
  conv::sound_player sound;
  g.PlaySound = 1;
  g.PlayFile = "/sounds/new message.wav";
  EXPECT_EQ(conv::play_sound(conv::sound_settings_of(g), dev), "");
  dev.play_result = 263;
  EXPECT_EQ(conv::play_sound(conv::sound_settings_of(g), dev), "MCI error (263): code 263");
  std::vector<std::string> once = {"open \"/sounds/new message.wav\" alias MervokSnd wait",
                                   "play MervokSnd wait", "close MervokSnd wait"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(dev.log, twice) << "close follows a failed play too";

  dev.log.clear();
  g.PlaySound = 2;
  g.BeepFreq = 440;
  g.BeepTime = 25;
  conv::play_sound(conv::sound_settings_of(g), dev);
  g.BeepFreq = 0;
  g.BeepTime = 50;
  conv::play_sound(conv::sound_settings_of(g), dev);
  g.BeepTime = 2147483647;  // the file allows any number
  conv::play_sound(conv::sound_settings_of(g), dev);
  g.PlaySound = 0;
  conv::play_sound(conv::sound_settings_of(g), dev);
  EXPECT_EQ(dev.log, (std::vector<std::string>{"tone 440 250", "wait 500", "wait 4294967295"}));
}

TEST(notify, a_burst_during_a_sound_plays_once) {
  test::fake_desktop d;
  core::global_var g;
  fake_device dev;
  conv::sound_player sound;
  dev.hold = true;  // the sound plays until the test lets it end
  g.PlaySound = 1;
  g.PlayMessage = 2;
  sound.start(g, dev, d);
  ASSERT_TRUE(sound.running());
  conv::notify_message(g, d, sound, false);
  ASSERT_TRUE(test::wait_until([&] { return dev.plays == 1; }));
  for (int i = 0; i < 20; ++i) {
    conv::notify_message(g, d, sound, false);
    conv::notify_message(g, d, sound, true);  // PlayMessage 2: messages to me never sound
  }
  dev.hold = false;
  ASSERT_TRUE(test::wait_until([&] { return !sound.busy(); }));
  EXPECT_EQ(dev.plays, 1);
  conv::notify_message(g, d, sound, false);
  EXPECT_TRUE(test::wait_until([&] { return dev.plays == 2; }))
      << "the next message after the sound plays again";
  sound.stop();
  EXPECT_EQ(dev.plays, 2);
  EXPECT_FALSE(sound.running());
  EXPECT_TRUE(d.boxes.empty());
}

TEST(notify, stopping_ends_a_sound_in_progress) {
  test::fake_desktop d;
  core::global_var g;
  fake_device dev;
  conv::sound_player sound;
  dev.hold = true;  // without end: the stop must not wait for it
  g.PlaySound = 1;
  g.PlayMessage = 2;
  sound.start(g, dev, d);
  conv::notify_message(g, d, sound, false);
  ASSERT_TRUE(test::wait_until([&] { return dev.plays == 1; }));
  sound.stop();
  EXPECT_TRUE(dev.aborted);
  EXPECT_FALSE(sound.running());
  EXPECT_EQ(dev.log.back(), "close MervokSnd wait") << "the alias is closed after an abort too";
}

TEST(notify, requests_racing_the_reset_are_never_lost_for_good) {
  test::fake_desktop d;
  core::global_var g;
  fake_device dev;  // plays return at once
  conv::sound_player sound;
  g.PlaySound = 1;
  g.PlayMessage = 2;
  sound.start(g, dev, d);
  for (int i = 0; i < 20000; ++i) conv::notify_message(g, d, sound, false);
  // A request swallowed by the reset must not leave the event marked busy.
  ASSERT_TRUE(test::wait_until([&] { return !sound.busy(); }));
  int before = dev.plays;
  conv::notify_message(g, d, sound, false);
  EXPECT_TRUE(test::wait_until([&] { return dev.plays > before; }))
      << "a request after a burst still plays";
  sound.stop();
}

TEST(notify, the_sound_thread_plays_the_settings_it_was_handed) {
  test::fake_desktop d;
  core::global_var g;
  fake_device dev;
  conv::sound_player sound;
  g.PlaySound = 1;
  g.PlayMessage = 2;
  g.PlayFile = "old.wav";
  sound.start(g, dev, d);
  g.PlayFile = "new.wav";
  sound.publish(g);
  conv::notify_message(g, d, sound, false);
  ASSERT_TRUE(test::wait_until([&] { return dev.plays == 1; }));
  sound.stop();
  ASSERT_FALSE(dev.log.empty());
  EXPECT_EQ(dev.log[0], "open \"new.wav\" alias MervokSnd wait");
}

// Which of the three ways a message gets, by the settings and the window.
TEST(notify, attention_rules) {
  struct row {
    short status, popup;
    bool monitor, active;
    short play, when;
    bool to_me, raise, flash, sound;
  } rows[] = {
      // Away or DND: shown, but nothing else; Online: all three.
      {1, 1, true, false, 1, 1, true, false, false, false},
      {2, 2, true, false, 1, 2, false, false, false, false},
      {0, 1, true, false, 1, 1, true, true, true, true},
      // PopUp 1 raises for messages to me only, PopUp 2 for messages to all only.
      {0, 1, false, false, 0, 0, false, false, false, false},
      {0, 2, false, false, 0, 0, false, true, false, false},
      {0, 2, false, false, 0, 0, true, false, false, false},
      // No flashing while the window is active or without the tray icon.
      {0, 0, true, true, 0, 0, false, false, false, false},
      {0, 0, false, false, 0, 0, false, false, false, false},
      // PlayMessage 1 sounds for messages to me, 2 for messages to all, 0 never;
      // PlaySound 0 never.
      {0, 0, false, false, 1, 1, false, false, false, false},
      {0, 0, false, false, 1, 2, false, false, false, true},
      {0, 0, false, false, 2, 2, true, false, false, false},
      {0, 0, false, false, 2, 0, true, false, false, false},
      {0, 0, false, false, 0, 2, false, false, false, false},
  };
  for (const auto& r : rows) {
    core::global_var g;
    g.Status = r.status;
    g.PopUp = r.popup;
    g.EnableMonitor = r.monitor;
    g.PlaySound = r.play;
    g.PlayMessage = r.when;
    conv::attention a = conv::attention_for(g, r.to_me, r.active);
    std::string where = "status " + std::to_string(r.status) + " popup " + std::to_string(r.popup) +
                        " play " + std::to_string(r.play) + "/" + std::to_string(r.when) +
                        (r.to_me ? " to me" : " to all") + (r.active ? " active" : "");
    EXPECT_EQ(a.raise, r.raise) << where;
    EXPECT_EQ(a.flash, r.flash) << where;
    EXPECT_EQ(a.sound, r.sound) << where;
  }
}

// The sound rule as the message handler applies it, with the sound thread
// running: a request is taken at once, so a message that must stay silent
// is seen not to have asked without waiting for a sound that never comes.
TEST(notify, sound_rules) {
  struct row {
    short status, play, when;
    bool to_me, sounds;
  } rows[] = {
      {0, 1, 1, true, true},  {0, 1, 1, false, false}, {0, 1, 2, false, true},
      {0, 1, 2, true, false}, {0, 0, 2, false, false}, {1, 1, 1, true, false},
      {0, 2, 0, true, false},
  };
  for (const auto& r : rows) {
    test::fake_desktop d;
    core::global_var g;
    fake_device dev;
    conv::sound_player sound;
    dev.hold = true;  // a sound lasts until the stop
    g.Status = r.status;
    g.PlaySound = r.play;
    g.PlayMessage = r.when;
    sound.start(g, dev, d);
    conv::notify_message(g, d, sound, r.to_me);
    std::string where = std::to_string(r.status) + " " + std::to_string(r.play) + " " +
                        std::to_string(r.when) + " " + std::to_string(r.to_me);
    EXPECT_EQ(sound.busy(), r.sounds) << where;
    if (r.sounds) {
      EXPECT_TRUE(test::wait_until([&] { return dev.plays == 1; })) << where;
    }
    sound.stop();
    bool sounded = dev.plays > 0 || !dev.log.empty();
    EXPECT_EQ(sounded, r.sounds) << where;
  }
}

// A stop that arrives after the sound thread has looked at its stop flag
// but before the sound begins ends that sound at once, through the
// platform's device: the tone and the silent wait, each of half a minute.
TEST(notify, a_stop_just_before_the_sound_begins_is_not_lost) {
#ifndef _WIN32
  // Nothing listens there: the tone is silent and no server is reached.
  const char* old = std::getenv("PULSE_SERVER");
  std::string saved = old ? old : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/mervok-test-no-server", 1);
#endif
  for (int freq : {440, 0}) {
    test::fake_desktop d;
    core::global_var g;
    door_device dev;
    conv::sound_player sound;
    g.PlaySound = 2;
    g.PlayMessage = 2;
    g.BeepFreq = freq;
    g.BeepTime = 3000;
    sound.start(g, dev, d);
    conv::notify_message(g, d, sound, false);
    ASSERT_TRUE(test::wait_until([&] { return dev.at_door.load(); }));
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      sound.stop();
      done = true;
    });
    // Well before the 30 s the sound would last.
    EXPECT_TRUE(test::wait_until([&] { return done.load(); }, 15000)) << "freq " << freq;
    stopper.join();
    EXPECT_FALSE(sound.running());
  }
#ifndef _WIN32
  if (old) ::setenv("PULSE_SERVER", saved.c_str(), 1);
  else ::unsetenv("PULSE_SERVER");
#endif
}

// The desktop notification: only for chat lines, with the window inactive,
// the setting on, not in DND and not when the pop-up brings the window up.
// Away notifies (the notices wait for the user's return); the tray's
// new-message picture follows flashing (Online, window inactive).
TEST(notify, desktop_notice_and_tray_decisions) {
  struct row {
    short status, popup;
    int notifications, tray_icon;
    bool to_me, active;
    bool notice, tray;
  } rows[] = {
      {0, 0, 1, 1, false, false, true, true},    // the plain case
      {0, 0, 1, 1, false, true, false, false},   // the window is active
      {0, 0, 0, 1, false, false, false, true},   // notifications off
      {0, 0, 1, 0, true, false, true, false},    // no tray icon
      {1, 0, 1, 1, true, false, true, false},    // Away: notified, no picture
      {1, 1, 1, 1, true, false, true, false},    // Away does not pop up, so notified
      {2, 0, 1, 1, false, false, false, false},  // DND
      {0, 1, 1, 1, true, false, false, true},    // popped up for a line to me
      {0, 1, 1, 1, false, false, true, true},    // PopUp 1 leaves lines to all
      {0, 2, 1, 1, false, false, false, true},   // popped up for a line to all
      {0, 2, 1, 1, true, false, true, true},     // PopUp 2 leaves lines to me
  };
  for (const auto& r : rows) {
    test::fake_desktop d;
    conv::sound_player sound;
    core::global_var g;
    g.Status = r.status;
    g.PopUp = r.popup;
    g.Notifications = r.notifications;
    g.TrayIcon = r.tray_icon;
    g.EnableMonitor = 0;
    d.active = r.active;
    std::string where = "status " + std::to_string(r.status) + " popup " + std::to_string(r.popup) +
                        " to_me " + std::to_string(r.to_me);
    conv::notify_message(g, d, sound, r.to_me, "alice", "hi");
    ASSERT_EQ(d.notices.size(), r.notice ? 1u : 0u) << where;
    if (r.notice) {
      EXPECT_EQ(d.notices[0], std::make_pair(std::string("alice"), std::string("hi")));
    }
    EXPECT_EQ(d.tray_alerts, r.tray ? 1 : 0) << where;
    // What is not a chat line (a transfer's end) never notifies.
    test::fake_desktop other;
    other.active = r.active;
    conv::notify_message(g, other, sound, r.to_me);
    EXPECT_TRUE(other.notices.empty()) << where;
    EXPECT_EQ(other.tray_alerts, r.tray ? 1 : 0) << where;
  }
}
