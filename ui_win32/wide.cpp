/*
 * Window text is read and set as UTF-16; the UTF-8 forms convert around those calls.
 */
#include "ui_win32/wide.h"

#include "platform/win32/utf16.h"

std::wstring wide(const std::string& utf8) { return plat::to_utf16(CP_UTF8, utf8); }

std::string utf8(const wchar_t* text, std::size_t length) {
  return plat::from_utf16(CP_UTF8, text, length);
}

std::wstring wide_window_text(HWND h) {
  // The extra unit is room for the terminating null: "ab" needs 3, and the copied count, 2, then
  // trims it.
  std::wstring s(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<std::size_t>(GetWindowTextW(h, &s[0], static_cast<int>(s.size()))));
  return s;
}

std::string window_text(HWND h) { return utf8(wide_window_text(h)); }

void set_window_text(HWND h, const std::string& text) { SetWindowTextW(h, wide(text).c_str()); }

std::size_t char_count(const std::wstring& text) {
  std::size_t n = 0;
  // An unpaired surrogate counts as one; D83D DE00 0041 gives 2.
  for (std::size_t i = 0; i < text.size(); ++i, ++n)
    if (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000)
      ++i;
  return n;
}
