#include "platform/console.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>

namespace plat {

namespace {

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// The display form is UTF-8. A pipe or a file carries the ANSI code page's
// bytes, as the programs that read or write it expect.
std::wstring widen(UINT codepage, const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(codepage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(codepage, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string narrow(UINT codepage, const std::wstring& text) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(codepage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(codepage, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

// What the console delivered beyond the last line handed out.
std::wstring pending;

std::atomic<bool> stopping{false};

}  // namespace

bool console_stop_reading() {
  stopping = true;
  return false;
}

bool console_read_line(std::string& line) {
  if (stopping.load()) return false;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!is_console(in)) {
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = narrow(CP_UTF8, widen(CP_ACP, line));
    return true;
  }
  std::wstring wide;
  for (;;) {
    std::size_t lf = pending.find(L'\n');
    if (lf != std::wstring::npos) {
      wide = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      break;
    }
    wchar_t buf[512];
    DWORD got = 0;
    if (!ReadConsoleW(in, buf, sizeof buf / sizeof buf[0], &got, nullptr) || got == 0) {
      if (pending.empty()) return false;
      wide.swap(pending);
      break;
    }
    pending.append(buf, got);
  }
  if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
  // Ctrl+Z alone on a line ends the input, as it does for the C library.
  if (wide == L"\x1A") return false;
  line = narrow(CP_UTF8, wide);
  return true;
}

void console_write(console_stream stream, const std::string& text) {
  HANDLE h = GetStdHandle(stream == console_stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (!is_console(h)) {
    std::FILE* f = stream == console_stream::out ? stdout : stderr;
    const std::string bytes = narrow(CP_ACP, widen(CP_UTF8, text));
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    return;
  }
  std::wstring wide = widen(CP_UTF8, text);
  // A console that interprets escape sequences must not get C1 controls.
  for (wchar_t& c : wide)
    if (c >= 0x80 && c <= 0x9F) c = L'?';
  const wchar_t* p = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    DWORD done = 0;
    // Older consoles fail a write larger than their 64 KB buffer heap.
    DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
    if (!WriteConsoleW(h, p, chunk, &done, nullptr) || done == 0) return;
    p += done;
    left -= done;
  }
}

}  // namespace plat
