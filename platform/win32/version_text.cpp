/*
 * Builds the one-line OS description from plain numbers: platform 2, version 10.0, build 19045 and
 * no service pack give "Windows NT v10.0 build 19045".
 */
#include "platform/win32/version_text.h"

#include <cstdio>

namespace plat {

std::string windows_version_text(unsigned long platform_id, unsigned long major,
                                 unsigned long minor, unsigned long build,
                                 const std::string& service_pack) {
  const char* name = platform_id == platform_win32s          ? "Windows 3.1"
                     : platform_id == platform_win32_windows ? "Windows 9x"
                     : platform_id == platform_win32_nt      ? "Windows NT"
                                                             : "Unknow";
  // Windows 9x keeps the major and minor version in the high word.
  if (platform_id != platform_win32_nt) build &= 0xFFFF;
  // snprintf cuts a longer text to fit the buffer instead of writing past it.
  char buf[64];
  std::snprintf(buf, sizeof buf, " v%lu.%lu build %lu", major, minor, build);
  std::string text = std::string(name) + buf;
  std::string::size_type first = service_pack.find_first_not_of(" \t");
  // An empty or blank service pack adds no parentheses; otherwise the outer blanks go, so "
  // Service Pack 1 " adds " (Service Pack 1)".
  if (first != std::string::npos) {
    std::string::size_type last = service_pack.find_last_not_of(" \t");
    text += " (" + service_pack.substr(first, last - first + 1) + ")";
  }
  return text;
}

}  // namespace plat
