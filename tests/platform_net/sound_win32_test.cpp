// The media-control interface and the speaker under Wine: no sound device
// is needed for the failures and the tone's timing.
#include "platform/platform.h"
#include "platform/sound.h"

#include <gtest/gtest.h>

namespace {

TEST(Mci, MissingFileFailsWithAText) {
  int rc = plat::mci_command("open \"Z:\\no such dir\\new message.wav\" alias MervokSnd wait");
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(plat::mci_error_text(rc).empty());
  int play = plat::mci_command("play MervokSnd wait");
  EXPECT_NE(play, 0);
  EXPECT_FALSE(plat::mci_error_text(play).empty());
  plat::mci_command("close MervokSnd wait");
}

TEST(Speaker, ToneTakesItsTime) {
  std::uint64_t start = plat::monotonic_ms();
  plat::speaker_tone(440, 150);
  EXPECT_GE(plat::monotonic_ms() - start, 150u);
}

// An abort holds for every later tone until the owner resumes: a stop that
// comes before the tone begins is not lost.
TEST(Speaker, AnAbortHoldsUntilResumed) {
  plat::sound_abort("MervokSnd");
  std::uint64_t start = plat::monotonic_ms();
  plat::speaker_tone(440, 30000);
  EXPECT_LT(plat::monotonic_ms() - start, 30000u) << "the tone did not end at once";
  plat::sound_resume();
  start = plat::monotonic_ms();
  plat::speaker_tone(440, 150);
  EXPECT_GE(plat::monotonic_ms() - start, 150u);
}

}  // namespace
