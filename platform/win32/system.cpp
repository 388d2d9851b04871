/*
 * Answers questions about the Windows system in portable types: colours, version text, login name
 * and interface language. The functions share no state and ask Windows anew on each call. The
 * version numbers go to windows_version_text for their wording. A failed query for a name, the
 * language or the version gives an empty string or an unknown-platform text, not an error.
 */
#include "platform/platform.h"
#include "platform/win32/utf16.h"
#include "platform/win32/version_text.h"

#include <windows.h>

namespace plat {

bool is_windows_build() { return true; }

std::uint32_t system_colour_rgb(sys_colour which) {
  int index = COLOR_WINDOW;
  switch (which) {
    case sys_colour::button_text: index = COLOR_BTNTEXT; break;
    case sys_colour::button_face: index = COLOR_BTNFACE; break;
    case sys_colour::window_text: index = COLOR_WINDOWTEXT; break;
    case sys_colour::window_bg: index = COLOR_WINDOW; break;
  }
  DWORD c = GetSysColor(index);  // 0x00BBGGRR
  // Swaps red and blue and leaves green in place, giving 0x00RRGGBB: 0x00112233 becomes
  // 0x00332211.
  return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
}

std::string os_description() {
  // GetVersionEx reports an older version to programs without a compatibility
  // manifest; the native call tells the truth.
  using rtl_get_version_fn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  // Stays null when the module or the export is not found; GetVersionExA below then answers
  // instead.
  auto rtl_get_version = ntdll ? reinterpret_cast<rtl_get_version_fn>(reinterpret_cast<void (*)()>(
                                     GetProcAddress(ntdll, "RtlGetVersion")))
                               : nullptr;
  OSVERSIONINFOEXW w{};
  w.dwOSVersionInfoSize = sizeof w;
  if (rtl_get_version && rtl_get_version(&w) == 0) {
    char sp[sizeof w.szCSDVersion];
    // Length -1 converts the terminating zero too, so sp is a complete C string; 0 means failure,
    // and the service pack is then left out.
    int n = WideCharToMultiByte(CP_OEMCP, 0, w.szCSDVersion, -1, sp, sizeof sp, nullptr, nullptr);
    return windows_version_text(w.dwPlatformId, w.dwMajorVersion, w.dwMinorVersion, w.dwBuildNumber,
                                n > 0 ? std::string(sp) : std::string());
  }
  OSVERSIONINFOA a{};
  a.dwOSVersionInfoSize = sizeof a;
  // ~0 equals none of the known platform ids, so the text gets the fallback name.
  if (!GetVersionExA(&a)) return windows_version_text(~0ul, 0, 0, 0, std::string());
  return windows_version_text(a.dwPlatformId, a.dwMajorVersion, a.dwMinorVersion, a.dwBuildNumber,
                              a.szCSDVersion);
}

// The session end reaches the window as WM_ENDSESSION.
int catch_end_requests() { return -1; }
bool wait_end_request(int) { return false; }
void stop_end_wait() {}

std::string login_name() {
  wchar_t name[257];  // UNLEN + 1
  DWORD size = sizeof name / sizeof name[0];
  if (!GetUserNameW(name, &size) || size < 1) return std::string();
  return from_utf16(CP_UTF8, name, size - 1);  // SIZE counts the terminating zero
}

}  // namespace plat

namespace plat {

std::string language_of_locale(const std::string& locale) {
  // "de_AT.UTF-8" gives "de"; without a separator the search returns npos and substr keeps the
  // whole string.
  std::string lang = locale.substr(0, locale.find_first_of("_-.@"));
  for (char& c : lang)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lang;
}

std::string user_language() {
  const LCID lcid = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  wchar_t name[16] = {};
  const int n = GetLocaleInfoW(lcid, LOCALE_SISO639LANGNAME, name, 16);
  std::string out;
  // n counts the terminating zero, so the loop stops before it; a failed call returns 0 and leaves
  // out empty.
  for (int i = 0; i + 1 < n && name[i]; ++i)
    if (name[i] < 0x80) out += static_cast<char>(name[i]);
  return language_of_locale(out);
}

}  // namespace plat
