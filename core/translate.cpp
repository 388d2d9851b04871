/*
 * Finds the chosen language's table once, when the language is set, and publishes it through an
 * atomic pointer that lookups read without a lock. The code string beside it has no such
 * protection, so set_language() has to finish before other threads call language().
 */
#include "core/translate.h"

#include <atomic>
#include <cstring>

#include "core/translations.h"

namespace core {

namespace {

std::string& chosen() {
  static std::string code;
  return code;
}

// Read by every thread that formats a text; written once at start.
std::atomic<const language_table*> current{nullptr};

const language_table* find_language(const std::string& code) {
  if (code.empty()) return nullptr;
  for (const language_table* l = language_tables(); l->code; ++l)
    if (code == l->code) return l;
  return nullptr;
}

}  // namespace

void set_language(const std::string& code) {
  const language_table* l = find_language(code);
  chosen() = l ? code : std::string();
  current.store(l);
}

const std::string& language() { return chosen(); }

const char* tr(const char* english) {
  const language_table* l = current.load();
  if (!l || !english || !*english) return english;
  std::size_t lo = 0, hi = l->count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int c = std::strcmp(l->entries[mid].english, english);
    if (c == 0) return l->entries[mid].translated;
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return english;
}

std::string tr(const std::string& english) {
  const char* t = tr(english.c_str());
  // The same pointer back means no translation, so the string itself is returned, keeping whatever
  // follows an embedded NUL.
  return t == english.c_str() ? english : std::string(t);
}

}  // namespace core
