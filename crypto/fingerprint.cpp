/*
 * Hashes each public key over many rounds into six digit groups, joins the two halves in key
 * order, and can split the result over lines. safety_number() needs both keys at full length and
 * libsodium ready, or it returns an empty string, which safety_number_lines() passes through
 * unchanged.
 */
#include "crypto/fingerprint.h"

#include <sodium.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "crypto/sodium.h"

namespace crypto {

namespace {

constexpr char label[] = "MervokSafetyNumber1";
// Enough rounds that finding a second key with the same number costs that
// much more than a plain hash, yet nothing a person waits for.
constexpr int rounds = 1024;
// Six groups of five bytes use 30 of the 32 hash bytes; a seventh group would read past h.
constexpr std::size_t groups_per_key = 6;
constexpr std::size_t group_bytes = 5;

// Six groups of five digits for KEY.
std::string half(const std::string& key) {
  const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
  unsigned char h[crypto_generichash_BYTES];
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, sizeof h);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(label), sizeof label - 1);
  crypto_generichash_update(&st, k, key.size());
  crypto_generichash_final(&st, h, sizeof h);
  // Starts at 1 because the labelled hash above is the first round. The key goes into each round
  // again, not just the first.
  for (int i = 1; i < rounds; ++i) {
    crypto_generichash_init(&st, nullptr, 0, sizeof h);
    crypto_generichash_update(&st, h, sizeof h);
    crypto_generichash_update(&st, k, key.size());
    crypto_generichash_final(&st, h, sizeof h);
  }
  std::string out;
  for (std::size_t g = 0; g < groups_per_key; ++g) {
    std::uint64_t v = 0;
    // Big-endian: 00 00 01 86 A1 is 100001, which prints as "00001".
    for (std::size_t i = 0; i < group_bytes; ++i) v = v << 8 | h[g * group_bytes + i];
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(v % 100000));
    if (!out.empty()) out += ' ';
    out += digits;
  }
  return out;
}

}  // namespace

std::string safety_number(const std::string& key_a, const std::string& key_b) {
  if (key_a.size() != key_bytes || key_b.size() != key_bytes || !ready()) return std::string();
  const bool a_first = key_a <= key_b;
  return half(a_first ? key_a : key_b) + ' ' + half(a_first ? key_b : key_a);
}

std::string safety_number_lines(const std::string& number, int lines, const char* eol) {
  std::vector<std::string> groups;
  for (std::size_t pos = 0; pos <= number.size();) {
    std::size_t blank = number.find(' ', pos);
    if (blank == std::string::npos) blank = number.size();
    groups.push_back(number.substr(pos, blank - pos));
    pos = blank + 1;
  }
  // Anything else is shown as it is.
  if (groups.size() != 2 * groups_per_key || lines <= 0 || groups.size() % unsigned(lines) != 0)
    return number;
  // 12 groups over 3 lines give 4 per line, so the line end comes before groups 4 and 8, counted
  // from 0.
  const std::size_t per_line = groups.size() / static_cast<std::size_t>(lines);
  std::string out;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) out += i % per_line == 0 ? (eol ? eol : "\n") : " ";
    out += groups[i];
  }
  return out;
}

}  // namespace crypto
