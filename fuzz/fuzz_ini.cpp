// Arbitrary bytes as an INI file: loaded, read and written the way the
// settings code does it, written back by the destructor; the written file
// must load again with the values just written, and writing it back once
// more must give the same bytes.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/ini_file.h"
#include "platform/platform.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// One file per process, in a directory of its own: parallel jobs do not share
// it, and the save's look for stale temporary files has only it to see. In
// memory where the system has such a place: a disk file system may write the
// data out at every rename that replaces a file.
std::string dir;

const std::string& temp_path() {
  static const std::string path = [] {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string name = std::string(base) + "/mervok-fuzz-ini-XXXXXX";
      if (::mkdtemp(&name[0])) {
        dir = name;
        break;
      }
    }
    if (dir.empty()) std::abort();
    std::atexit([] {
      ::unlink((dir + "/fuzz.ini").c_str());
      ::rmdir(dir.c_str());
    });
    return dir + "/fuzz.ini";
  }();
  return path;
}

std::string contents(const std::string& path) {
  std::string data;
  int err = 0;
  check(plat::read_whole_file(path, data, err) == plat::read_result::ok);
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = temp_path();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A name from the input, so lookups also meet odd lines of its own making.
  const std::string odd(reinterpret_cast<const char*>(data), size < 4 ? size : 4);
  const bool drop_network = size > 4 && (data[4] & 1);
  {
    config::QvoIniFile ini(path);  // the file exists and is readable: must not throw
    ini.ReadString("Main", "UserName", "");
    ini.ReadInt("Network", "Hosts", 0);
    ini.ReadHex("Colours", "DialogFG", 0);
    ini.ReadBool(odd, odd, 5);
    unsigned char bytes[4] = {};
    ini.ReadBytes("Main", odd, bytes, 4);
    ini.SectionExists(odd);
    ini.FindKey(odd, "k", false);
    ini.WriteString("Main", "UserName", "fuzz");
    ini.WriteInt("Network", "Hosts", -12);
    ini.WriteHex("Colours", "DialogFG", 0xabcdef);
    ini.WriteBytes("Colours", "raw", bytes, 4);
    if (drop_network) ini.DeleteSection("Network");
  }
  const std::string once = contents(path);
  {
    config::QvoIniFile ini(path);
    check(ini.ReadString("Main", "UserName", "") == "fuzz");
    check(ini.ReadHex("Colours", "DialogFG", 0) == 0xabcdef);
    if (!drop_network) check(ini.ReadInt("Network", "Hosts", 0) == -12);
    ini.WriteDouble("Any", "key", 0);
  }
  check(contents(path) == once);
  return 0;
}
