// Sounds through the platform calls for sound_check.sh:
//   play_tool tone FREQ MS    the speaker tone
//   play_tool file PATH       open, play and close PATH under "MervokSnd"
// and through the program's own sound thread and event:
//   play_tool thread-tone FREQ MS         PlaySound 2
//   play_tool thread-file PATH            PlaySound 1
//   play_tool thread-stop FREQ MS AFTER   a tone, stopped AFTER ms after the request
// Prints the milliseconds the sound took (for thread-stop: the stop).
#include "conversation/notify.h"
#include "core/desktop.h"
#include "platform/platform.h"
#include "platform/sound.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reports of the sound thread's start go to stderr.
struct console_reporter : core::reporter {
  int message_box(const std::string& text, const std::string&, core::box_buttons,
                  core::box_icon) override {
    std::fprintf(stderr, "play_tool: %s\n", text.c_str());
    return core::BOX_OK;
  }
};

unsigned long long since(std::uint64_t start) {
  return static_cast<unsigned long long>(plat::monotonic_ms() - start);
}

// Starts the sound thread with G's sound settings and asks for one sound.
bool start_thread_sound(core::global_var& g, conv::sound_player& sound, core::reporter& r) {
  g.PlayMessage = 2;
  sound.start(g, conv::platform_sound(), r);
  if (!sound.running() || !sound.request()) {
    std::fprintf(stderr, "play_tool: the sound thread did not take the request\n");
    return false;
  }
  return true;
}

int thread_mode(int argc, char** argv) {
  console_reporter report;
  conv::sound_player sound;
  core::global_var g;
  std::string mode = argv[1];
  if ((mode == "thread-tone" && argc == 4) || (mode == "thread-stop" && argc == 5)) {
    g.PlaySound = 2;
    g.BeepFreq = std::atoi(argv[2]);
    g.BeepTime = std::atoi(argv[3]) / 10;
  } else if (mode == "thread-file" && argc == 3) {
    g.PlaySound = 1;
    g.PlayFile = argv[2];
  } else {
    return 2;
  }
  std::uint64_t start = plat::monotonic_ms();
  if (!start_thread_sound(g, sound, report)) return 1;
  if (mode == "thread-stop") {
    plat::sleep_ms(static_cast<unsigned>(std::atoi(argv[4])));
    start = plat::monotonic_ms();
    sound.stop();
  } else {
    // The event stays signalled until the sound thread has played.
    while (sound.busy()) plat::sleep_ms(5);
  }
  std::printf("%llu\n", since(start));
  sound.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "tone") == 0) {
    std::uint64_t start = plat::monotonic_ms();
    plat::speaker_tone(static_cast<unsigned>(std::atoi(argv[2])),
                       static_cast<unsigned>(std::atoi(argv[3])));
    std::printf("%llu\n", since(start));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "file") == 0) {
    int rc = plat::mci_command(std::string("open \"") + argv[2] + "\" alias MervokSnd wait");
    std::uint64_t start = plat::monotonic_ms();
    if (rc == 0) rc = plat::mci_command("play MervokSnd wait");
    unsigned long long spent = since(start);
    plat::mci_command("close MervokSnd wait");
    if (rc != 0) {
      std::fprintf(stderr, "play_tool: error %d: %s\n", rc, plat::mci_error_text(rc).c_str());
      return 1;
    }
    std::printf("%llu\n", spent);
    return 0;
  }
  if (argc >= 3 && std::strncmp(argv[1], "thread-", 7) == 0) {
    int rc = thread_mode(argc, argv);
    if (rc != 2) return rc;
  }
  std::fprintf(
      stderr,
      "usage: play_tool tone FREQ MS | file PATH | thread-tone FREQ MS | thread-file PATH |\n"
      "       thread-stop FREQ MS AFTER_MS\n");
  return 2;
}
