#include "conversation/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "core/ids.h"
#include "fake_desktop.h"
#include "platform/platform.h"

namespace {

struct window_desktop : test::fake_desktop {
  bool active = false;
  core::window_state st = core::window_state::normal;
  int restores = 0, raises = 0;
  bool window_active() const override { return active; }
  core::window_state state() const override { return st; }
  void window_restore() override { ++restores; }
  void window_raise() override { ++raises; }
};

struct fake_device : conv::sound_device {
  std::mutex mu;
  std::vector<std::string> log;
  int play_result = 0;
  unsigned play_ms = 0;
  std::atomic<int> plays{0};
  std::atomic<bool> aborted{false};
  int mci_command(const std::string& c) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      log.push_back(c);
    }
    if (c.rfind("play", 0) == 0) {
      ++plays;
      // Plays for play_ms unless aborted.
      for (unsigned t = 0; t < play_ms && !aborted; t += 10) plat::sleep_ms(10);
      return play_result;
    }
    return 0;
  }
  void abort() override { aborted = true; }
  // Anything played yet; safe while the sound thread runs.
  bool heard() {
    std::lock_guard<std::mutex> lock(mu);
    return plays > 0 || !log.empty();
  }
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

}  // namespace

TEST(notify, popup_and_flashing_decisions) {
  struct row {
    short status, popup;
    bool to_me, active, minimised;
    int restores, raises;
    bool flash;
  } rows[] = {
      {0, 1, true, false, false, 0, 1, true},
      {0, 1, false, false, false, 0, 0, true},
      {0, 2, false, false, true, 1, 1, true},
      {0, 2, true, false, false, 0, 0, true},
      {0, 0, true, true, false, 0, 0, false},
      {1, 1, true, false, false, 0, 0, false},
      {1, 2, false, false, true, 0, 0, false},
  };
  for (const auto& r : rows) {
    window_desktop d;
    core::global_var g;
    g.Status = r.status;
    g.PopUp = r.popup;
    d.active = r.active;
    d.st = r.minimised ? core::window_state::minimised : core::window_state::normal;
    conv::notify_message(g, r.to_me);
    EXPECT_EQ(d.restores, r.restores);
    EXPECT_EQ(d.raises, r.raises);
    bool flashed = !d.timers.empty() && d.timers[0].id == core::TIMER_TRAY_BLINK &&
                   d.timers[0].ms == 500;
    EXPECT_EQ(flashed, r.flash) << "status " << r.status << " popup " << r.popup;
  }
}

TEST(notify, play_sound_sequences) {
  core::global_var g;
  fake_device dev;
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
  EXPECT_EQ(dev.log,
            (std::vector<std::string>{"tone 440 250", "wait 500", "wait 4294967295"}));
}

TEST(notify, a_burst_during_a_sound_plays_once) {
  test::fake_desktop d;
  core::global_var g;
  fake_device dev;
  dev.play_ms = 300;
  g.PlaySound = 1;
  g.PlayMessage = 2;
  conv::start_sound(g, dev);
  ASSERT_TRUE(conv::sound_running());
  conv::notify_message(g, false);
  for (int i = 0; i < 20; ++i) {
    conv::notify_message(g, false);
    conv::notify_message(g, true);  // PlayMessage 2: messages to me never sound
  }
  for (int i = 0; i < 500 && dev.plays == 0; ++i) plat::sleep_ms(10);
  plat::sleep_ms(400);  // the sound and its 300 ms are over
  EXPECT_EQ(dev.plays, 1);
  // Once the sound has ended a message plays again (retried: the machine may be slow).
  for (int i = 0; i < 250 && dev.plays < 2; ++i) {
    conv::notify_message(g, false);
    plat::sleep_ms(20);
  }
  EXPECT_EQ(dev.plays, 2) << "the next message after the sound plays again";
  conv::stop_sound();
  EXPECT_FALSE(conv::sound_running());
  EXPECT_TRUE(d.boxes.empty());
}

TEST(notify, stopping_ends_a_sound_in_progress) {
  test::fake_desktop d;
  core::global_var g;
  fake_device dev;
  dev.play_ms = 600000;  // ten minutes: the stop must not wait for it
  g.PlaySound = 1;
  g.PlayMessage = 2;
  conv::start_sound(g, dev);
  conv::notify_message(g, false);
  for (int i = 0; i < 200 && dev.plays == 0; ++i) plat::sleep_ms(10);
  ASSERT_EQ(dev.plays, 1);
  conv::stop_sound();
  EXPECT_TRUE(dev.aborted);
  EXPECT_FALSE(conv::sound_running());
  EXPECT_EQ(dev.log.back(), "close MervokSnd wait") << "the alias is closed after an abort too";
}

TEST(notify, requests_racing_the_reset_are_never_lost_for_good) {
  test::fake_desktop d;
  core::global_var g;
  fake_device dev;  // plays return at once
  g.PlaySound = 1;
  g.PlayMessage = 2;
  conv::start_sound(g, dev);
  for (int i = 0; i < 20000; ++i) conv::notify_message(g, false);
  int before = dev.plays;
  plat::sleep_ms(50);
  conv::notify_message(g, false);
  for (int i = 0; i < 200 && dev.plays == before; ++i) plat::sleep_ms(10);
  EXPECT_GT(dev.plays, before) << "a request after a burst still plays";
  conv::stop_sound();
}

TEST(notify, the_sound_thread_plays_the_settings_it_was_handed) {
  test::fake_desktop d;
  core::global_var g;
  fake_device dev;
  g.PlaySound = 1;
  g.PlayMessage = 2;
  g.PlayFile = "old.wav";
  conv::start_sound(g, dev);
  g.PlayFile = "new.wav";
  conv::publish_sound_settings(g);
  conv::notify_message(g, false);
  for (int i = 0; i < 200 && dev.plays == 0; ++i) plat::sleep_ms(10);
  conv::stop_sound();
  ASSERT_FALSE(dev.log.empty());
  EXPECT_EQ(dev.log[0], "open \"new.wav\" alias MervokSnd wait");
}

TEST(notify, sound_rules) {
  struct row {
    short status, play, when;
    bool to_me, sounds;
  } rows[] = {
      {0, 1, 1, true, true},   {0, 1, 1, false, false}, {0, 1, 2, false, true},
      {0, 1, 2, true, false},  {0, 0, 2, false, false}, {1, 1, 1, true, false},
      {0, 2, 0, true, false},
  };
  for (const auto& r : rows) {
    test::fake_desktop d;
    core::global_var g;
    fake_device dev;
    g.Status = r.status;
    g.PlaySound = r.play;
    g.PlayMessage = r.when;
    conv::start_sound(g, dev);
    conv::notify_message(g, r.to_me);
    for (int i = 0; i < 150 && !dev.heard(); ++i) plat::sleep_ms(10);
    conv::stop_sound();
    bool sounded = dev.plays > 0 || !dev.log.empty();
    EXPECT_EQ(sounded, r.sounds) << r.status << " " << r.play << " " << r.when << " " << r.to_me;
  }
}
