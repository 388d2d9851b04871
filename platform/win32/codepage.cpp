/*
 * Converts text between Windows code pages, with UTF-16 as the middle step. Each display function
 * joins to_utf16 and from_utf16, and its reverse swaps the two code pages. A failed conversion
 * yields an empty string, which callers cannot tell from empty input.
 */
#include "platform/platform.h"
#include "platform/win32/utf16.h"

#include <windows.h>

namespace plat {

std::wstring to_utf16(unsigned codepage, const std::string& in) {
  if (in.empty()) return std::wstring();
  const int size = static_cast<int>(in.size());
  // The call without a buffer only measures. Given an explicit length, it counts no terminator and
  // keeps embedded nulls.
  const int n = MultiByteToWideChar(codepage, 0, in.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codepage, 0, in.data(), size, &out[0], n);
  return out;
}

std::string from_utf16(unsigned codepage, const wchar_t* in, std::size_t length) {
  if (length == 0) return std::string();
  const int size = static_cast<int>(length);
  // Measured because lengths differ: the euro sign is one UTF-16 unit but three UTF-8 bytes.
  const int n = WideCharToMultiByte(codepage, 0, in, size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(codepage, 0, in, size, &out[0], n, nullptr, nullptr);
  return out;
}

// The windows are Unicode: their texts are UTF-8 here, and the OEM form is
// made through UTF-16.
std::string oem_to_display(const std::string& oem) {
  return from_utf16(CP_UTF8, to_utf16(CP_OEMCP, oem));
}

std::string display_to_oem(const std::string& display) {
  return from_utf16(CP_OEMCP, to_utf16(CP_UTF8, display));
}

std::string native_to_display(const std::string& native) {
  return from_utf16(CP_UTF8, to_utf16(CP_ACP, native));
}

std::string display_to_native(const std::string& display) {
  return from_utf16(CP_ACP, to_utf16(CP_UTF8, display));
}

int oem_codepage() { return static_cast<int>(GetOEMCP()); }

// Ignored: the conversions here follow the system's own OEM page.
void set_oem_codepage(int) {}

}  // namespace plat
