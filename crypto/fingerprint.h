// What two people read aloud to check that they see each other's keys: one
// number made from both long-term public keys, the same on both sides.
#pragma once

#include <string>

namespace crypto {

// Twelve groups of five digits, separated by blanks, from the 32-byte keys A
// and B: each key gives six groups (an iterated BLAKE2b hash of it, five
// bytes a group, taken modulo 100000), and the key that sorts first gives
// the first six, so both peers see the same number. Empty when a key is not
// 32 bytes.
std::string safety_number(const std::string& key_a, const std::string& key_b);

// The same number laid out in LINES lines of 12 / LINES groups (1, 2, 3, 4
// or 6), joined by EOL.
std::string safety_number_lines(const std::string& number, int lines, const char* eol);

}  // namespace crypto
