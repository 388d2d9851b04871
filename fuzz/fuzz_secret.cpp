// The stored form of the proxy password: any text must be refused or opened
// without a fault, and whatever is protected must open to the same bytes.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace {

char key_dir[] = "/tmp/mervok-fuzz-secret-XXXXXX";

void remove_key_dir() {
  std::string dir = key_dir;
  ::unlink((dir + "/mervok/secret.key").c_str());
  ::rmdir((dir + "/mervok").c_str());
  ::rmdir(key_dir);
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

// The key file goes to a private directory, never the user's own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!::mkdtemp(key_dir)) std::abort();
  ::setenv("XDG_CONFIG_HOME", key_dir, 1);
  std::atexit(remove_key_dir);
  std::string stored;
  check(plat::protect_secret("seed", stored));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string clear;
  plat::unprotect_secret(text, clear);
  plat::unprotect_secret("sbox:" + text, clear);

  std::string stored, back;
  check(plat::protect_secret(text, stored));
  check(stored.rfind("sbox:", 0) == 0 &&
        stored.find_first_not_of("0123456789abcdef", 5) == std::string::npos);
  check(plat::unprotect_secret(stored, back) && back == text);
  // A stored form with any one byte changed never opens.
  if (size > 0) {
    std::string bent = stored;
    std::size_t at = 5 + data[0] % (bent.size() - 5);
    bent[at] = bent[at] == '0' ? '1' : '0';
    check(!plat::unprotect_secret(bent, back));
  }
  return 0;
}
