/*
 * Answers questions about the host: theme colours, system description, login name and language.
 * Where a source fails, most of the answers fall back to another one or to an empty string.
 */
#include "platform/platform.h"

#include <pwd.h>
#include <unistd.h>
#include <fstream>
#include <sys/utsname.h>
#include <vector>

namespace plat {

bool is_windows_build() { return false; }

// A light desktop theme; there is no system-wide colour scheme to ask.
std::uint32_t system_colour_rgb(sys_colour which) {
  switch (which) {
    case sys_colour::button_face: return 0xefefef;
    case sys_colour::window_bg: return 0xffffff;
    case sys_colour::button_text:
    case sys_colour::window_text: break;
  }
  return 0x000000;
}

namespace {

std::string os_release_name() {
  // The first file with a PRETTY_NAME line decides; the second is read only if the first is absent
  // or lacks one.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
      std::string v = line.substr(12);
      // Strips one matching pair of quotes; the size test keeps a lone quote from counting as both
      // ends.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return std::string();
}

}  // namespace

std::string os_description() {
  std::string name = os_release_name();
  utsname u;
  if (::uname(&u) != 0) return display_to_oem(name);
  std::string kernel = std::string(u.sysname) + " " + u.release;
  // os-release is UTF-8; the identity carries OEM text.
  return display_to_oem(name.empty() ? kernel : name + ", " + kernel);
}

std::string login_name() {
  std::vector<char> buf(4096);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 with found null when there is no entry. pw_name points into buf, so it
  // is returned as a string copy.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name)
    return found->pw_name;
  return env("USER");
}

}  // namespace plat

namespace plat {

// "de_AT.UTF-8" gives "de", and "C.UTF-8" is cut to "C" and gives an empty string. Capitals are
// lowered; any other character beside a to z voids the result.
std::string language_of_locale(const std::string& locale) {
  // "ll_TT.codeset@modifier"; the C locale names no language.
  std::string lang = locale.substr(0, locale.find_first_of("_.@"));
  if (lang == "C" || lang == "POSIX") return std::string();
  for (char& c : lang) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c < 'a' || c > 'z') return std::string();
  }
  return lang;
}

std::string user_language() {
  // The first one set decides, as setlocale(LC_MESSAGES, "") reads them.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = env(var);
    // An empty variable counts as unset, but one that names no language still ends the search:
    // LC_ALL=C hides LANG=de_DE.
    if (!v.empty()) return language_of_locale(v);
  }
  return std::string();
}

}  // namespace plat
