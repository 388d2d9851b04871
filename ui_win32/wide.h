// The windows are Unicode; the program's display form is UTF-8. Every text
// crosses between the two here.
#pragma once

#include <windows.h>

#include <string>

// UTF-8 to UTF-16 and back; a malformed sequence becomes U+FFFD.
std::wstring wide(const std::string& utf8);
std::string utf8(const wchar_t* text, std::size_t length);
inline std::string utf8(const std::wstring& text) { return utf8(text.data(), text.size()); }

// The window's text, and a new one.
std::wstring wide_window_text(HWND h);
std::string window_text(HWND h);
void set_window_text(HWND h, const std::string& text);

// Characters of UTF-16 TEXT as the user counts them: a surrogate pair is one.
std::size_t char_count(const std::wstring& text);
