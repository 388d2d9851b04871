// Text between a Windows code page (CP_UTF8 included) and UTF-16, for the
// platform's conversions and for the windows, whose texts are UTF-16.
#pragma once

#include <cstddef>
#include <string>

namespace plat {

// A sequence the code page does not hold becomes U+FFFD.
std::wstring to_utf16(unsigned codepage, const std::string& in);
// Characters the code page lacks become their nearest form where the
// system knows one, else its default character.
std::string from_utf16(unsigned codepage, const wchar_t* in, std::size_t length);
inline std::string from_utf16(unsigned codepage, const std::wstring& in) {
  return from_utf16(codepage, in.data(), in.size());
}

}  // namespace plat
