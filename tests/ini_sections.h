// The keys of a written settings file by section, for tests that judge what a
// program saved.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace test {

using ini_map = std::map<std::string, std::map<std::string, std::string>>;

inline ini_map parse_ini(const std::string& bytes) {
  ini_map out;
  std::istringstream in(bytes);
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      out[section];
    } else if (auto eq = line.find('='); eq != std::string::npos) {
      out[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return out;
}

}  // namespace test
