/*
 * Checks that a secret survives the trip through its stored text and that altered texts are
 * refused, whichever back end is built. The tests first protect a value to get a genuine stored
 * text, then open it, inspect it or damage it. They rely on the tag up to the colon and on
 * printable characters, but fix nothing else about the format.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

std::string all_bytes_255() {
  std::string s;
  for (int i = 1; i <= 255; ++i) s += static_cast<char>(i);
  return s;
}

bool has_known_tag(const std::string& stored) {
  return stored.compare(0, 5, "sbox:") == 0 || stored.compare(0, 6, "dpapi:") == 0;
}

TEST(Secrets, RoundTripGivesTheSecretBackUnchanged) {
  for (const std::string& clear :
       {std::string(), std::string("p"), std::string("pass word\t!"),
        std::string("\x81\x94\xe1\xff", 4), all_bytes_255(), std::string(255, 'z')}) {
    // Starts as junk so that the empty secret has to be written and not merely left alone.
    std::string stored, back = "junk";
    ASSERT_TRUE(plat::protect_secret(clear, stored)) << clear.size();
    EXPECT_TRUE(has_known_tag(stored)) << stored;
    ASSERT_TRUE(plat::unprotect_secret(stored, back)) << stored;
    EXPECT_EQ(back, clear);
  }
}

TEST(Secrets, StoredFormIsPrintableAndHidesTheSecret) {
  const std::string clear = "SuperSecret42";
  std::string a, b;
  ASSERT_TRUE(plat::protect_secret(clear, a));
  ASSERT_TRUE(plat::protect_secret(clear, b));
  for (const std::string& s : {a, b}) {
    EXPECT_EQ(s.find(clear), std::string::npos);
    EXPECT_EQ(s.find("SuperSecret"), std::string::npos);
    for (char c : s) EXPECT_TRUE(c > 0x20 && c < 0x7f) << s;
  }
}

TEST(Secrets, UntaggedOrDamagedTextsAreRefused) {
  std::string stored;
  ASSERT_TRUE(plat::protect_secret("hunter2", stored));
  const std::string tag = stored.substr(0, stored.find(':') + 1);
  std::string flipped = stored;
  char& last = flipped.back();
  // Keeps the tag and the length, so only the content can give the change away.
  last = last == '0' ? '1' : '0';
  for (const std::string& bad :
       {std::string(), std::string("hunter2"), tag, tag + "zz", tag + "abc",
        stored.substr(0, stored.size() - 2), flipped, stored.substr(1),
        std::string("other:") + stored.substr(tag.size())}) {
    std::string clear = "unchanged";
    EXPECT_FALSE(plat::unprotect_secret(bad, clear)) << bad;
    EXPECT_EQ(clear, "unchanged");
  }
}

}  // namespace
