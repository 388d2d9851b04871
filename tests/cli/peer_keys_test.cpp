// What /info, /users and /trust tell of the peers' keys.
#include "cli/peer_keys.h"

#include <gtest/gtest.h>

#include <memory>

#include "crypto/fingerprint.h"

namespace {

// Trust is set by the caller and not derived from the key, so a row without a key has to pass
// KEY_NONE itself.
core::user_entry entry(const std::string& name, const std::string& key, int trust) {
  core::user_entry e;
  e.name = name;
  e.address = "10.0.0.5";
  e.key = key;
  e.keyTrust = trust;
  return e;
}

}  // namespace

TEST(peer_keys, key_lines_for_each_state) {
  // Keys of 32 equal bytes, different for the two sides. The number is computed here with the same
  // function the rows expect, so the test checks the wording and the choice of lines, not the
  // digits.
  const std::string own(32, '\x11'), theirs(32, '\x22');
  const std::string number = crypto::safety_number(own, theirs);
  // An empty number would let the rows below match a safety line with nothing on it, so the test
  // stops here.
  ASSERT_FALSE(number.empty());
  struct row {
    const char* what;
    std::string own_key;
    core::user_entry e;
    std::string lines;
  } rows[] = {
      {"no key", own, entry("ann", "", core::KEY_NONE), "key\tnone: lines travel in clear\n"},
      {"trusted", own, entry("bob", theirs, core::KEY_TRUSTED),
       "key\ttrusted\nsafety\t" + number + "\n"},
      {"changed", own, entry("bob", theirs, core::KEY_CHANGED),
       "key\tchanged, not accepted (/trust accepts it)\nsafety\t" + number + "\n"},
      {"off on this side", "", entry("bob", theirs, core::KEY_TRUSTED),
       "key\ttrusted\nsafety\tnone: encryption is off on this side\n"},
      {"no key, off on this side", "", entry("ann", "", core::KEY_NONE),
       "key\tnone: lines travel in clear\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh settings object for each row keeps one row's own key from reaching the next.
    core::global_var g;
    g.ownKey = r.own_key;
    EXPECT_EQ(cli::key_lines(g, r.e), r.lines);
  }
}

TEST(peer_keys, trust_finds_the_changed_entries_by_either_name) {
  core::ptr_array<core::user_entry> peers{10};
  const std::string old_key(32, '\x22'), new_key(32, '\x33');
  peers.add(std::make_unique<core::user_entry>(entry("bob", old_key, core::KEY_TRUSTED)));
  peers.add(std::make_unique<core::user_entry>(entry("bob", new_key, core::KEY_CHANGED)));
  peers.add(std::make_unique<core::user_entry>(entry("ann", "", core::KEY_NONE)));
  EXPECT_EQ(cli::listed_name(*peers[0]), "bob");
  EXPECT_EQ(cli::listed_name(*peers[1]), "bob (key changed)");
  for (const char* name : {"bob", "bob (key changed)"}) {
    SCOPED_TRACE(name);
    // Starts as false in each pass, so a true afterwards must come from the call.
    bool found = false;
    const auto changed = cli::changed_keys_named(peers, name, found);
    EXPECT_TRUE(found);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].key, new_key) << "a copy of the changed entry alone";
  }
  bool found = false;
  EXPECT_TRUE(cli::changed_keys_named(peers, "ann", found).empty());
  EXPECT_TRUE(found) << "listed, but its key did not change";
  // The flag is still true from the lookup of "ann", so the false expected next shows that the
  // call clears it. The suffixed name matches only an entry whose key has changed.
  EXPECT_TRUE(cli::changed_keys_named(peers, "ann (key changed)", found).empty());
  EXPECT_FALSE(found);
  EXPECT_TRUE(cli::changed_keys_named(peers, "cy", found).empty());
  EXPECT_FALSE(found);
}
