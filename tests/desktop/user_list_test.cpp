// The user list's selection rule and tooltip.
#include <gtest/gtest.h>

#include <memory>

#include "desktop/user_list.h"

namespace {

// The order of the add calls fixes the indices used below: separators at 0 and 3, peers at 1, 2
// and 4. The separators and the last peer share status -1, so only the separator flag tells them
// apart.
struct peer_list {
  core::ptr_array<core::user_entry> peers{20};
  void add(const char* name, const char* address, short status, bool separator = false) {
    auto e = std::make_unique<core::user_entry>();
    e->name = name;
    e->address = address;
    e->status = status;
    e->separator = separator;
    peers.add(std::move(e));
  }
  peer_list() {
    add("--- Online ---", "", -1, true);
    add("anna", "192.168.1.5", 0);
    add("bob", "10.0.0.7", 1);
    add("--- Offline ---", "", -1, true);
    add("odd", "10.0.0.9", -1);  // a peer that sent status -1
  }
};

}  // namespace

TEST(user_list, every_selected_separator_is_deselected) {
  peer_list l;
  EXPECT_EQ(desk::separators_to_deselect(l.peers, {0, 1, 3, 4}), (std::vector<int>{0, 3}));
  EXPECT_EQ(desk::separators_to_deselect(l.peers, {3}), (std::vector<int>{3}));
  // Peers stay, the one with status -1 too; indices past the list are no entry.
  EXPECT_TRUE(desk::separators_to_deselect(l.peers, {1, 2, 4, 5, -1}).empty());
}

TEST(user_list, tooltip_by_entry) {
  peer_list l;
  // Indices outside the list give the general tip, separators an empty one, and status -1 leaves
  // nothing after its label. Some literals are split after the escape because a hex escape takes
  // in each hex digit that follows: \xA0 joined to "bob" would swallow the b.
  struct row {
    int index;
    const char* nbsp;
    const char* tip;
  } rows[] = {
      {-1, desk::NBSP_UTF8, "User list"},
      {5, desk::NBSP_UTF8, "User list"},
      {0, desk::NBSP_UTF8, ""},
      {3, desk::NBSP_ANSI, ""},
      {1, desk::NBSP_UTF8,
       "User:\xC2\xA0"
       "anna\r\nIP:\xC2\xA0"
       "192.168.1.5\r\nStatus:\xC2\xA0Online"},
      {2, desk::NBSP_ANSI,
       "User:\xA0"
       "bob\r\nIP:\xA0"
       "10.0.0.7\r\nStatus:\xA0"
       "Away"},
      {4, desk::NBSP_ANSI,
       "User:\xA0odd\r\nIP:\xA0"
       "10.0.0.9\r\nStatus:\xA0"},
  };
  for (const row& r : rows)
    EXPECT_EQ(desk::user_list_tip(l.peers, r.index, r.nbsp), r.tip) << r.index;
}
