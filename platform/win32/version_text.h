// The OS description of the Windows build, kept apart from the version query
// so that it can be checked with made-up version data on any system.
#pragma once

#include <string>

namespace plat {

// Values of OSVERSIONINFO::dwPlatformId.
enum : unsigned long { platform_win32s = 0, platform_win32_windows = 1, platform_win32_nt = 2 };

std::string windows_version_text(unsigned long platform_id, unsigned long major,
                                 unsigned long minor, unsigned long build,
                                 const std::string& service_pack);

}  // namespace plat
