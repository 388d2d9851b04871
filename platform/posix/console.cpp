#include "platform/console.h"

#include <cstdio>
#include <iostream>

namespace plat {

bool console_read_line(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

void console_write(console_stream stream, const std::string& text) {
  std::FILE* f = stream == console_stream::out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace plat
