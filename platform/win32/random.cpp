#include "platform/platform.h"

#include <windows.h>

// RtlGenRandom: advapi32 exports it under this name from Windows XP on.
extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

namespace plat {

bool random_bytes(void* buf, std::size_t n) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ULONG part = n > 0x10000 ? 0x10000 : static_cast<ULONG>(n);
    if (!SystemFunction036(p, part)) return false;
    p += part;
    n -= part;
  }
  return true;
}

}  // namespace plat
