// Sounds through the platform calls for sound_check.sh:
//   play_tool tone FREQ MS    the speaker tone
//   play_tool file PATH       open, play and close PATH under "MervokSnd"
// Prints the milliseconds the tone or the play command took.
#include "platform/platform.h"
#include "platform/sound.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "tone") == 0) {
    std::uint64_t start = plat::monotonic_ms();
    plat::speaker_tone(static_cast<unsigned>(std::atoi(argv[2])), static_cast<unsigned>(std::atoi(argv[3])));
    std::printf("%llu\n", static_cast<unsigned long long>(plat::monotonic_ms() - start));
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "file") == 0) {
    int rc = plat::mci_command(std::string("open \"") + argv[2] + "\" alias MervokSnd wait");
    std::uint64_t start = plat::monotonic_ms();
    if (rc == 0) rc = plat::mci_command("play MervokSnd wait");
    std::uint64_t spent = plat::monotonic_ms() - start;
    plat::mci_command("close MervokSnd wait");
    if (rc != 0) {
      std::fprintf(stderr, "play_tool: error %d: %s\n", rc, plat::mci_error_text(rc).c_str());
      return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(spent));
    return 0;
  }
  std::fprintf(stderr, "usage: play_tool tone FREQ MS | play_tool file PATH\n");
  return 2;
}
