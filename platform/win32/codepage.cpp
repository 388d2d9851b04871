#include "platform/platform.h"

#include <windows.h>

namespace plat {

// Both code pages are the system's; the conversions keep the length.
std::string oem_to_display(const std::string& oem) {
  std::string out(oem);
  if (!out.empty()) OemToCharBuffA(out.data(), &out[0], static_cast<DWORD>(out.size()));
  return out;
}

std::string display_to_oem(const std::string& display) {
  std::string out(display);
  if (!out.empty()) CharToOemBuffA(out.data(), &out[0], static_cast<DWORD>(out.size()));
  return out;
}

int oem_codepage() { return static_cast<int>(GetOEMCP()); }

void set_oem_codepage(int) {}

}  // namespace plat
