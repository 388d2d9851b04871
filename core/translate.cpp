#include "core/translate.h"

namespace core {

namespace {
std::string& chosen() {
  static std::string code;
  return code;
}
}  // namespace

void set_language(const std::string& code) { chosen() = code; }
const std::string& language() { return chosen(); }

const char* tr(const char* english) { return english; }
std::string tr(const std::string& english) { return tr(english.c_str()); }

}  // namespace core
