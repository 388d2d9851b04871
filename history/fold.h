// Case folding for the history's searches: what "any case" means for a
// sender's name and for words too short for the text index.
#pragma once

#include <string>

namespace hist {

// TEXT (UTF-8) in lower case: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic letters fold; everything else, and bytes that are not UTF-8,
// stay as they are.
std::string fold(const std::string& text);

}  // namespace hist
