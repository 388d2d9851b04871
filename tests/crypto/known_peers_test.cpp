// Trust on first use: what the known-peers list says of a key, and its file.
#include "crypto/known_peers.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/sodium.h"
#include "platform/platform.h"
#include "test_files.h"

namespace {

using verdict = crypto::known_peers::verdict;

const std::string key_a(32, 'a'), key_b(32, 'b'), key_c(32, 'c');
const std::string inst1 = "0123456789abcdef0123456789abcdef";
const std::string inst2 = "fedcba9876543210fedcba9876543210";

TEST(KnownPeers, VerdictsByInstanceAndByNameAndAddress) {
  crypto::known_peers kp;
  EXPECT_EQ(kp.check(inst1, "ann", "10.0.0.1", key_a), verdict::first_use);
  EXPECT_TRUE(kp.remember(inst1, "ann", "10.0.0.1", key_a));
  EXPECT_FALSE(kp.remember(inst1, "ann", "10.0.0.1", key_a));  // nothing new

  // The instance decides, wherever it is and whatever it is called.
  EXPECT_EQ(kp.check(inst1, "ann", "10.0.0.1", key_a), verdict::same);
  EXPECT_EQ(kp.check(inst1, "anna", "10.0.0.9", key_a), verdict::same);
  EXPECT_EQ(kp.check(inst1, "ann", "10.0.0.1", key_b), verdict::changed);
  EXPECT_EQ(kp.check(inst1, "bob", "10.0.0.7", key_b), verdict::changed);

  // Without an entry for its instance: the same name from the same address.
  EXPECT_EQ(kp.check(inst2, "ann", "10.0.0.1", key_b), verdict::changed);
  EXPECT_EQ(kp.check("", "ann", "10.0.0.1", key_b), verdict::changed);
  EXPECT_EQ(kp.check("", "ann", "10.0.0.1", key_a), verdict::same);
  EXPECT_EQ(kp.check(inst2, "ann", "10.0.0.2", key_b), verdict::first_use);
  EXPECT_EQ(kp.check(inst2, "Ann", "10.0.0.1", key_b), verdict::first_use);

  // A peer without an instance id is known by name and address alone.
  EXPECT_TRUE(kp.remember("", "cid", "10.0.0.3", key_c));
  EXPECT_EQ(kp.check("", "cid", "10.0.0.3", key_c), verdict::same);
  EXPECT_EQ(kp.check("", "cid", "10.0.0.3", key_a), verdict::changed);
  EXPECT_EQ(kp.check("", "cid", "10.0.0.4", key_a), verdict::first_use);
  EXPECT_EQ(kp.remembered_key("", "cid", "10.0.0.3"), key_c);
  EXPECT_EQ(kp.remembered_key(inst2, "nobody", "10.0.0.3"), "");
}

TEST(KnownPeers, AcceptedKeyReplacesTheOld) {
  crypto::known_peers kp;
  ASSERT_TRUE(kp.remember(inst1, "ann", "10.0.0.1", key_a));
  ASSERT_TRUE(kp.remember(inst2, "bob", "10.0.0.2", key_b));
  // Ann's new key, now from another address and under a new name.
  EXPECT_TRUE(kp.remember(inst1, "anna", "10.0.0.5", key_c));
  ASSERT_EQ(kp.entries().size(), 2u);
  EXPECT_EQ(kp.check(inst1, "anna", "10.0.0.5", key_c), verdict::same);
  EXPECT_EQ(kp.check(inst1, "ann", "10.0.0.1", key_a), verdict::changed);
  EXPECT_EQ(kp.remembered_key(inst1, "", ""), key_c);
  EXPECT_EQ(kp.entries().back().name, "anna");
  EXPECT_EQ(kp.entries().back().address, "10.0.0.5");
  EXPECT_EQ(kp.check(inst2, "bob", "10.0.0.2", key_b), verdict::same);

  // A new installation under an old name and address replaces that entry.
  EXPECT_TRUE(kp.remember(inst1, "bob", "10.0.0.2", key_a));
  ASSERT_EQ(kp.entries().size(), 1u);
  EXPECT_EQ(kp.check(inst2, "bob", "10.0.0.2", key_b), verdict::changed);

  // Nothing is remembered that the file could not hold.
  for (const auto& bad : {std::pair<std::string, std::string>{"short", "10.0.0.1"},
                          {key_a, "10.0.0"},
                          {key_a, "host.lan"},
                          {key_a, "10.0.0.01"}}) {
    EXPECT_FALSE(kp.remember(inst2, "x", bad.second, bad.first)) << bad.second;
  }
  EXPECT_EQ(kp.entries().size(), 1u);
  // An instance id the file cannot hold: remembered by name and address.
  EXPECT_TRUE(kp.remember("not hex", "x", "10.0.0.1", key_b));
  ASSERT_EQ(kp.entries().size(), 2u);
  EXPECT_EQ(kp.entries().back().instance, "");
  EXPECT_EQ(kp.check("not hex", "x", "10.0.0.1", key_c), verdict::changed);
  EXPECT_EQ(kp.check("", "x", "10.0.0.1", key_b), verdict::same);
}

TEST(KnownPeers, FileRoundTripSkipsBadLines) {
  crypto::known_peers kp;
  const std::string odd_name = std::string("\xe1\xef \t\x01", 5) + "=;\n";
  ASSERT_TRUE(kp.remember(inst1, odd_name, "192.168.1.20", key_a));
  ASSERT_TRUE(kp.remember("", "", "10.1.2.3", key_b));
  const std::string text = kp.text();
  const std::string a64 = crypto::to_base64(key_a);
  EXPECT_EQ(text.find(a64 + " " + inst1 + " 192.168.1.20 " + crypto::to_base64(odd_name) + "\n"),
            0u)
      << text;
  EXPECT_NE(text.find(crypto::to_base64(key_b) + " - 10.1.2.3 \n"), std::string::npos) << text;

  const std::string good_c = crypto::to_base64(key_c) + " - 10.9.9.9 " + crypto::to_base64("cid");
  const std::string noise[] = {
      "# a comment",
      "",
      a64,                                   // one field
      a64 + " - 10.0.0.1",                   // three
      a64 + " - 10.0.0.1 bmFtZQ extra",      // five
      a64 + "  - 10.0.0.1 bmFtZQ",           // two blanks
      a64.substr(1) + " - 10.0.0.1 bmFtZQ",  // key cut short
      a64 + " xyz 10.0.0.1 bmFtZQ",          // not an instance
      a64 + " - 300.0.0.1 bmFtZQ",           // not an address
      a64 + " - 10.0.0.1 b",                 // not base64
      a64 + " - 10.0.0.1 bmFtZQ==",          // padding
  };
  std::string file = text;
  for (const std::string& n : noise) file += n + "\n";
  file += good_c + "\r\n";  // a line end of Windows too

  crypto::known_peers back;
  back.parse(file);
  ASSERT_EQ(back.entries().size(), 3u);
  EXPECT_EQ(back.entries()[0].name, odd_name);
  EXPECT_EQ(back.entries()[0].instance, inst1);
  EXPECT_EQ(back.entries()[1].name, "");
  EXPECT_EQ(back.entries()[1].instance, "");
  EXPECT_EQ(back.entries()[2].name, "cid");
  EXPECT_EQ(back.check("", "cid", "10.9.9.9", key_c), verdict::same);
  EXPECT_EQ(back.text(), text + good_c + "\n");

  // Through the file itself, where the settings are.
  test::temp_dir dir;
  const std::string path = crypto::known_peers::path_for(dir.file("mervok.ini"));
  EXPECT_EQ(path, dir.file("mervok.known"));
  crypto::known_peers disk;
  int err = -1;
  ASSERT_TRUE(disk.load(path, err));  // none yet: an empty list
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(disk.entries().empty());
  disk.parse(file);
  ASSERT_TRUE(disk.save(err)) << plat::error_text(err);
  EXPECT_EQ(test::file_text(path), back.text());
  crypto::known_peers again;
  ASSERT_TRUE(again.load(path, err));
  EXPECT_EQ(again.text(), back.text());

  // A folder in its place is an error, not an empty list.
  const std::string folder = dir.file("folder.known");
  std::filesystem::create_directory(folder);
  crypto::known_peers none;
  EXPECT_FALSE(none.load(folder, err));
  EXPECT_NE(err, 0);
  EXPECT_FALSE(none.save(err));
}

TEST(KnownPeers, KeepsTheNewestWhenFull) {
  crypto::known_peers kp;
  std::string text;
  const std::size_t n = crypto::known_peers::max_entries + 3;
  for (std::size_t i = 0; i < n; ++i) {
    std::string key(32, '\0');
    key[0] = static_cast<char>(i & 0xff);
    key[1] = static_cast<char>(i >> 8);
    text += crypto::to_base64(key) + " - 10.0." + std::to_string(i >> 8) + "." +
            std::to_string(i & 0xff) + " " + crypto::to_base64("p" + std::to_string(i)) + "\n";
  }
  kp.parse(text);
  ASSERT_EQ(kp.entries().size(), crypto::known_peers::max_entries);
  EXPECT_EQ(kp.entries().front().name, "p3");
  EXPECT_TRUE(kp.remember("", "new", "10.200.0.1", key_a));
  ASSERT_EQ(kp.entries().size(), crypto::known_peers::max_entries);
  EXPECT_EQ(kp.entries().front().name, "p4");
  EXPECT_EQ(kp.entries().back().name, "new");
}

}  // namespace
