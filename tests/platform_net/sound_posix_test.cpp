// The media-control commands without a sound server: the grammar, the alias
// rules and the errors. Real playback is sound_check.sh's.
#include "platform/platform.h"
#include "platform/sound.h"
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace {

// A 16-bit mono PCM WAV file of N samples at 8000 Hz.
std::string tiny_wav(std::size_t n) {
  auto le = [](std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
  };
  std::uint32_t data = static_cast<std::uint32_t>(n * 2);
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
         le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\x10');
}

class Mci : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("PULSE_SERVER");
    had_server_ = old != nullptr;
    if (old) old_server_ = old;
    // Nothing listens there: no sound leaves the test, none is spawned.
    ::setenv("PULSE_SERVER", ("unix:" + dir_.file("no-server")).c_str(), 1);
    wav_ = dir_.file("new message.wav");
    write_file(wav_, tiny_wav(800));
  }
  void TearDown() override {
    plat::mci_command("close MervokSnd wait");
    if (had_server_) ::setenv("PULSE_SERVER", old_server_.c_str(), 1);
    else ::unsetenv("PULSE_SERVER");
  }

  std::string open_cmd(const std::string& file) {
    return "open \"" + file + "\" alias MervokSnd wait";
  }
  int unknown_alias() { return plat::mci_command("play NeverOpened wait"); }

  temp_dir dir_;
  std::string wav_;

 private:
  bool had_server_ = false;
  std::string old_server_;
};

TEST_F(Mci, OpenPlayCloseUnderOneAlias) {
  ASSERT_EQ(plat::mci_command(open_cmd(wav_)), 0);
  int no_server = plat::mci_command("play MervokSnd wait");
  EXPECT_NE(no_server, 0);
  EXPECT_NE(no_server, unknown_alias());
  EXPECT_FALSE(plat::mci_error_text(no_server).empty());
  EXPECT_NE(plat::mci_error_text(no_server), plat::mci_error_text(unknown_alias()));
  EXPECT_EQ(plat::mci_command("close MervokSnd wait"), 0);

  // Closed means gone: play fails, a second close changes nothing, and the
  // alias can be opened again.
  EXPECT_EQ(plat::mci_command("play MervokSnd wait"), unknown_alias());
  EXPECT_EQ(plat::mci_command("close MervokSnd wait"), unknown_alias());
  EXPECT_EQ(plat::mci_command(open_cmd(wav_)), 0);
}

TEST_F(Mci, KeywordsAndAliasesIgnoreCase) {
  ASSERT_EQ(plat::mci_command("OPEN \"" + wav_ + "\" ALIAS MervokSnd WAIT"), 0);
  EXPECT_EQ(plat::mci_command("close mervoksnd"), 0);
}

TEST_F(Mci, UnquotedFileNameEndsAtTheBlank) {
  std::string plain = dir_.file("plain.wav");
  write_file(plain, tiny_wav(10));
  EXPECT_EQ(plat::mci_command("open " + plain + " alias MervokSnd wait"), 0);
  EXPECT_EQ(plat::mci_command("close MervokSnd wait"), 0);
  EXPECT_NE(plat::mci_command("open " + wav_ + " alias MervokSnd wait"), 0);
  EXPECT_EQ(plat::mci_command("play MervokSnd wait"), unknown_alias());
}

// A file that cannot be opened leaves nothing open under the alias. A FIFO
// is refused at once: its open would wait for a writer.
TEST_F(Mci, FilesThatCannotBeOpened) {
  std::string text = dir_.file("notes.txt"), empty = dir_.file("empty.wav"),
              fifo = dir_.file("fifo.wav");
  write_file(text, "not a sound at all, only some words\n");
  write_file(empty, "");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int first = 0;
  for (const std::string& file : {dir_.file("missing.wav"), text, empty, dir_.path(), fifo}) {
    int rc = plat::mci_command(open_cmd(file));
    EXPECT_NE(rc, 0) << file;
    EXPECT_NE(rc, unknown_alias()) << file;
    if (first == 0) first = rc;
    EXPECT_EQ(rc, first) << file;
    EXPECT_EQ(plat::mci_command("play MervokSnd wait"), unknown_alias()) << file;
  }
  EXPECT_FALSE(plat::mci_error_text(first).empty());
}

TEST_F(Mci, AliasInUseIsRefusedAndTheFirstStaysOpen) {
  std::string other = dir_.file("other.wav");
  write_file(other, tiny_wav(10));
  ASSERT_EQ(plat::mci_command(open_cmd(wav_)), 0);
  int rc = plat::mci_command(open_cmd(other));
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, unknown_alias());
  EXPECT_EQ(plat::mci_command("close MervokSnd wait"), 0);
}

TEST_F(Mci, CommandsOutsideTheGrammar) {
  int bad = plat::mci_command("");
  EXPECT_NE(bad, 0);
  EXPECT_FALSE(plat::mci_error_text(bad).empty());
  for (const std::string& c :
       {std::string("   "), std::string("wait"), std::string("stop MervokSnd wait"),
        std::string("play"), std::string("play MervokSnd twice wait"), std::string("close"),
        std::string("open \"") + wav_ + " alias MervokSnd wait",
        std::string("open \"") + wav_ + "\" MervokSnd wait",
        std::string("open \"") + wav_ + "\" alias wait"})
    EXPECT_EQ(plat::mci_command(c), bad) << c;
  EXPECT_EQ(plat::mci_command("play MervokSnd wait"), unknown_alias());
}

// The sound thread stays busy for the tone's length even when nothing sounds.
TEST_F(Mci, ToneWithoutServerStillTakesItsTime) {
  std::uint64_t start = plat::monotonic_ms();
  plat::speaker_tone(440, 200);
  EXPECT_GE(plat::monotonic_ms() - start, 200u);
}

// An abort holds for every later play and tone until the owner resumes: a
// stop that comes before the play begins is not lost. Open and close work.
TEST_F(Mci, AnAbortHoldsUntilResumed) {
  plat::sound_abort("MervokSnd");
  std::uint64_t start = plat::monotonic_ms();
  plat::speaker_tone(440, 30000);
  EXPECT_LT(plat::monotonic_ms() - start, 30000u) << "the tone did not end at once";
  ASSERT_EQ(plat::mci_command(open_cmd(wav_)), 0);
  EXPECT_EQ(plat::mci_command("play MervokSnd wait"), 0) << "nothing plays, not even to fail";
  EXPECT_EQ(plat::mci_command("close MervokSnd wait"), 0);
  plat::sound_resume();
  ASSERT_EQ(plat::mci_command(open_cmd(wav_)), 0);
  EXPECT_NE(plat::mci_command("play MervokSnd wait"), 0)
      << "plays again: fails for want of a server";
  start = plat::monotonic_ms();
  plat::speaker_tone(440, 200);
  EXPECT_GE(plat::monotonic_ms() - start, 200u);
}

}  // namespace
