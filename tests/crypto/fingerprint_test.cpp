// The safety number two people compare.
#include "crypto/fingerprint.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/sodium.h"

namespace {

bool twelve_groups_of_five(const std::string& n) {
  if (n.size() != 12 * 6 - 1) return false;
  for (std::size_t i = 0; i < n.size(); ++i)
    if (i % 6 == 5 ? n[i] != ' ' : (n[i] < '0' || n[i] > '9')) return false;
  return true;
}

TEST(SafetyNumber, SameOnBothSidesAndMadeOfBothKeys) {
  const std::string a = crypto::random_bytes(32), b = crypto::random_bytes(32);
  const std::string ab = crypto::safety_number(a, b);
  EXPECT_TRUE(twelve_groups_of_five(ab)) << ab;
  EXPECT_EQ(crypto::safety_number(b, a), ab);
  // Each key gives its own half: the one that sorts first the first half.
  const std::string& first = a < b ? a : b;
  const std::string& second = a < b ? b : a;
  const std::string half1 = crypto::safety_number(first, first).substr(0, 35);
  const std::string half2 = crypto::safety_number(second, second).substr(0, 35);
  EXPECT_EQ(ab, half1 + " " + half2);

  // One bit of either key changes its half.
  for (std::size_t byte : {0u, 17u, 31u}) {
    std::string a2 = a;
    a2[byte] = static_cast<char>(a2[byte] ^ 1);
    const std::string changed = crypto::safety_number(a2, b);
    EXPECT_TRUE(twelve_groups_of_five(changed));
    EXPECT_NE(changed, ab);
    EXPECT_NE(changed.find(crypto::safety_number(b, b).substr(0, 35)), std::string::npos);
  }
  EXPECT_NE(crypto::safety_number(a, crypto::random_bytes(32)), ab);
}

TEST(SafetyNumber, FixedForKnownKeys) {
  // People compare it with what another version shows: it never changes.
  // (Worked out apart from this code, with Python's hashlib.blake2b.)
  const std::string zero(32, '\0'), ff(32, '\xff');
  const std::string want =
      "96123 65669 31360 86875 64219 33692 93236 35836 30702 79213 72059 83783";
  EXPECT_EQ(crypto::safety_number(ff, zero), want);
  EXPECT_EQ(crypto::safety_number(zero, ff), want);
}

TEST(SafetyNumber, OnlyForKeysOf32Bytes) {
  const std::string k(32, 'k');
  EXPECT_EQ(crypto::safety_number(k, ""), "");
  EXPECT_EQ(crypto::safety_number(std::string(31, 'k'), k), "");
  EXPECT_EQ(crypto::safety_number(k, std::string(33, 'k')), "");
}

TEST(SafetyNumber, LaidOutInLines) {
  const std::string n = crypto::safety_number(std::string(32, 'a'), std::string(32, 'b'));
  ASSERT_TRUE(twelve_groups_of_five(n));
  EXPECT_EQ(crypto::safety_number_lines(n, 1, "\n"), n);
  const std::string three = crypto::safety_number_lines(n, 3, "\r\n");
  EXPECT_EQ(three, n.substr(0, 23) + "\r\n" + n.substr(24, 23) + "\r\n" + n.substr(48));
  const std::string six = crypto::safety_number_lines(n, 6, "|");
  EXPECT_EQ(six.size(), n.size());
  EXPECT_EQ(six.substr(0, 12), n.substr(0, 11) + "|");
  for (int lines : {2, 4}) {
    const std::string t = crypto::safety_number_lines(n, lines, "\n");
    std::size_t breaks = 0;
    for (char c : t) breaks += c == '\n';
    EXPECT_EQ(breaks, static_cast<std::size_t>(lines - 1));
  }
  // What cannot be laid out so is shown as it is.
  EXPECT_EQ(crypto::safety_number_lines(n, 5, "\n"), n);
  EXPECT_EQ(crypto::safety_number_lines(n, 0, "\n"), n);
  EXPECT_EQ(crypto::safety_number_lines("", 3, "\n"), "");
  EXPECT_EQ(crypto::safety_number_lines("12345 67890", 2, "\n"), "12345 67890");
}

}  // namespace
