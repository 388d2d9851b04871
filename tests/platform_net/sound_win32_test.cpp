// The media-control interface and the speaker under Wine: no sound device
// is needed for the failures and the tone's timing.
#include "platform/platform.h"
#include "platform/sound.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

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

// A pipe opens like a file, but its reads wait for the other end: it is
// refused before MCI would wait in it, holding the sound thread.
TEST(Mci, APipeIsRefusedAtOnce) {
  const std::string name = "\\\\.\\pipe\\mervok-sound-" + std::to_string(GetCurrentProcessId());
  HANDLE server =
      CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  // On a thread of its own, left behind if it hangs: the failure then ends the test.
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> result = done->get_future();
  std::thread([done, name] {
    done->set_value(plat::mci_command("open \"" + name + "\" alias MervokSnd wait"));
  }).detach();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the open waits in the pipe";
  const int rc = result.get();
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(plat::mci_error_text(rc).empty());
  EXPECT_NE(plat::mci_command("play MervokSnd wait"), 0);
  plat::mci_command("close MervokSnd wait");
  CloseHandle(server);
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
