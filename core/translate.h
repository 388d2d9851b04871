// The language of what the programs show. English is the source; a text
// with no translation in the chosen language is shown in English. The texts
// of the datagrams, the INI keys and the log file never pass through here.
#pragma once

#include <string>

namespace core {

// The language every text is shown in, by its code ("ru"); "" or an unknown
// code is English. Chosen once at start, before the first window.
void set_language(const std::string& code);
const std::string& language();

// ENGLISH (UTF-8) in the chosen language; ENGLISH itself when it has none.
// The result lives as long as the program.
const char* tr(const char* english);
std::string tr(const std::string& english);

// Marks ENGLISH as a text to translate that is looked up later, where it is
// shown (a constant label the front ends pass through tr). Changes nothing.
constexpr const char* tr_mark(const char* english) { return english; }

}  // namespace core
