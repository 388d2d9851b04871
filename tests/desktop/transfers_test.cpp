// The transfers window and the offer dialog without a window: the texts of
// sizes, speeds and times, each row's columns, the buttons a row enables,
// the offer's heading and lines, and where a drop goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "desktop/transfers.h"

namespace {

// Fills the six fields that the cases vary. The others keep the defaults of core::transfer_row,
// and a test sets id, files, speed or folder itself where its result depends on them.
core::transfer_row row(bool outgoing, const char* peer, const char* name, const char* state,
                       std::uint64_t done, std::uint64_t total) {
  core::transfer_row r;
  r.outgoing = outgoing;
  r.peer = peer;
  r.name = name;
  r.state = state;
  r.done = done;
  r.total = total;
  return r;
}

}  // namespace

TEST(transfers, sizes_round_to_a_tenth_and_carry_into_the_next_unit) {
  // The units step by 1024: 13107200 / 1048576 is 12.5. The largest 64-bit value is one byte short
  // of 16 EB and rounds up to it. The ull suffixes keep the products out of int, which 5 * 1024^4
  // would overflow.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {13107200, "12.5 MB"},
      // Just under a unit: rounding gives the next unit, not "1024.0 KB".
      {1024 * 1024 - 1, "1.0 MB"},
      {1024ull * 1024 * 1024, "1.0 GB"},
      {5ull * 1024 * 1024 * 1024 * 1024 + 1, "5.0 TB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.0 EB"},
  };
  for (const auto& c : cases) EXPECT_EQ(desk::size_text(c.bytes), c.text) << c.bytes;
}

TEST(transfers, speed_and_time_left) {
  EXPECT_EQ(desk::speed_text(12.0 * 1024 * 1024), "12.0 MB/s");
  // A speed that is zero, negative, NaN or infinite gives an empty text, so the column stays blank
  // instead of showing a meaningless number.
  EXPECT_EQ(desk::speed_text(0), "");
  EXPECT_EQ(desk::speed_text(-5), "");
  EXPECT_EQ(desk::speed_text(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(desk::speed_text(std::numeric_limits<double>::infinity()), "");
  // From a minute on, seconds round up to whole minutes: 61 s gives 2 min, and 3599 s gives 60
  // min, which is written as 1 h. 7500 s is 125 min, so 2 h 5 min. 400000 s rounds up to 6667 min,
  // that is 111 h 7 min, and at that length the minutes are left out.
  const struct {
    long long seconds;
    const char* text;
  } cases[] = {{-1, ""},      {0, "0 s"},          {5, "5 s"},          {59, "59 s"},
               {60, "1 min"}, {61, "2 min"},       {180, "3 min"},      {3599, "1 h"},
               {3600, "1 h"}, {3601, "1 h 1 min"}, {7500, "2 h 5 min"}, {400000, "111 h"}};
  for (const auto& c : cases) EXPECT_EQ(desk::time_left_text(c.seconds), c.text) << c.seconds;
}

TEST(transfers, each_row_gives_its_columns) {
  // 3 MB of 12.5 MB is exactly 24 percent. The files column reads 1/3 because files is set; the
  // rows that leave it at its default expect an empty text there.
  core::transfer_row moving = row(false, "anna", "big.iso", "Receiving", 3 * 1024 * 1024, 13107200);
  moving.files = 3;
  moving.files_done = 1;
  moving.bytes_per_second = 2 * 1024 * 1024;
  moving.seconds_left = 5;
  core::transfer_row waiting = row(true, "bob", "photos", "Waiting", 0, 1536);
  waiting.seconds_left = 40;  // no speed: no time left shown either
  core::transfer_row done = row(true, "cleo", "a.txt", "Done", 10, 10);
  done.files = 1;
  done.files_done = 1;
  done.bytes_per_second = 100;  // the last speed stays out once every byte is there
  // The texts stand in column order. The last case has a total of 0: its percent is 0 although the
  // state is Done, so the division by the total has to be avoided.
  const struct {
    core::transfer_row r;
    std::vector<std::string> texts;
    int percent;
  } cases[] = {
      {moving,
       {"from anna", "big.iso", "1/3", "3.0 MB / 12.5 MB", "2.0 MB/s", "5 s", "Receiving"},
       24},
      {waiting, {"to bob", "photos", "", "0 B / 1.5 KB", "", "", "Waiting"}, 0},
      {done, {"to cleo", "a.txt", "1/1", "10 B / 10 B", "", "", "Done"}, 100},
      {row(true, "dan", "empty", "Done", 0, 0),
       {"to dan", "empty", "", "0 B / 0 B", "", "", "Done"},
       0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desk::row_texts(c.r), c.texts) << c.r.peer;
    EXPECT_EQ(desk::row_percent(c.r), c.percent) << c.r.peer;
  }
  // One byte short of a large total is not yet 100.
  EXPECT_EQ(desk::row_percent(row(false, "e", "x", "", (1ull << 40) - 1, 1ull << 40)), 99);
  // Runs over the column numbers from 0, so a column added without a title fails here. The width
  // is compared with the title's length in bytes, which for these English titles is also its
  // length in characters.
  for (int c = 0; c < desk::COLUMN_COUNT; ++c) {
    EXPECT_FALSE(desk::column_title(c).empty()) << c;
    EXPECT_GE(desk::column_chars(c), static_cast<int>(desk::column_title(c).size())) << c;
  }
  EXPECT_EQ(desk::column_title(desk::COL_LEFT), "Time left");
}

TEST(transfers, buttons_follow_the_selected_row) {
  // The four rows differ in what the buttons depend on: going has a folder and can be cancelled,
  // cut can be cancelled and resumed but has no folder, sent is done without a folder, and got is
  // done with one.
  core::transfer_row going = row(false, "anna", "a", "Receiving", 1, 2);
  going.id = 7;
  going.can_cancel = true;
  going.folder = "/home/u/Downloads";
  core::transfer_row cut = row(false, "anna", "b", "Interrupted", 1, 2);
  cut.id = 8;
  cut.can_cancel = cut.can_resume = true;
  core::transfer_row sent = row(true, "bob", "c", "Done", 2, 2);
  sent.id = 9;
  core::transfer_row got = row(false, "bob", "d", "Done", 2, 2);
  got.id = 10;
  got.folder = "/tmp/in";

  const std::vector<core::transfer_row> active{going, cut};
  // Index -1 stands for no selection and enables nothing.
  desk::transfer_buttons b = desk::buttons_for(active, -1);
  EXPECT_FALSE(b.cancel || b.resume || b.open || b.clear);
  b = desk::buttons_for(active, 0);
  EXPECT_TRUE(b.cancel && b.open);
  EXPECT_FALSE(b.resume || b.clear);
  b = desk::buttons_for(active, 1);
  EXPECT_TRUE(b.cancel && b.resume);
  EXPECT_FALSE(desk::buttons_for(active, 2).cancel);  // past the end: none selected

  // The finished rows join the list here, so clear, which was off for the rows still under way,
  // can be seen to come on.
  const std::vector<core::transfer_row> all{going, cut, sent, got};
  b = desk::buttons_for(all, 2);
  EXPECT_TRUE(b.clear);
  EXPECT_FALSE(b.cancel || b.resume || b.open);  // a sent transfer has no folder here
  EXPECT_TRUE(desk::buttons_for(all, 3).open);
  // Goes from an id to its place in the list: id 9 is the third row, index 2. An id that is not
  // there gives -1, the same value that buttons_for takes as no selection.
  EXPECT_EQ(desk::row_of(all, 9), 2);
  EXPECT_EQ(desk::row_of(all, 11), -1);
}

TEST(transfers, offer_heading_lines_and_folder) {
  core::file_offer o;
  o.sender = "anna";
  o.address = "10.0.0.2";
  o.key_state = "Key known since the first contact";
  // The sizes add up to the total set below: 1536 + 10 + 13105654 = 13107200. The last file alone
  // is a little under 12.5 MB and rounds to it, so it shows the same text as the whole.
  o.files = {{"docs/a.txt", 1536}, {"docs/b.txt", 10}, {"c.bin", 13107200 - 1546}};
  o.total = 13107200;
  EXPECT_EQ(desk::offer_heading(o), "anna (10.0.0.2) offers 3 files, 12.5 MB");
  EXPECT_EQ(
      desk::offer_lines(o),
      (std::vector<std::string>{"docs/a.txt (1.5 KB)", "docs/b.txt (10 B)", "c.bin (12.5 MB)"}));
  EXPECT_EQ(desk::offer_key_line(o), o.key_state);
  // The folder passed in is the fallback; it counts as long as the offer names none of its own.
  EXPECT_EQ(desk::offer_folder(o, "/home/u/Downloads"), "/home/u/Downloads");
  o.folder = "/srv/in";
  EXPECT_EQ(desk::offer_folder(o, "/home/u/Downloads"), "/srv/in");

  // One file: its name in place of the count; a '%' in a name is text.
  core::file_offer one;
  one.sender = "bob";
  one.address = "10.0.0.3";
  one.files = {{"100% big.iso", 1024ull * 1024 * 1024}};
  one.total = 1024ull * 1024 * 1024;
  EXPECT_EQ(desk::offer_heading(one), "bob (10.0.0.3) offers 100% big.iso, 1.0 GB");
}

TEST(transfers, a_drop_on_a_user_selects_that_user_alone) {
  core::ptr_array<core::user_entry> peers{10};
  for (const char* n : {"--- Online ---", "anna", "bob"}) {
    // The list owns its entries, so each is built on the heap and moved in. A name that begins
    // with '-' makes a separator, which puts the separator at 0, anna at 1 and bob at 2.
    auto e = std::make_unique<core::user_entry>();
    e->name = n;
    e->separator = n[0] == '-';
    peers.add(std::move(e));
  }
  // The third argument is the selection before the drop. A drop on bob replaces it; a drop on the
  // separator (0), outside the rows (-1) or one past the end (3) leaves it as it was.
  EXPECT_EQ(desk::drop_selection(peers, 2, {1}), (std::vector<int>{2}));
  EXPECT_EQ(desk::drop_selection(peers, 0, {1, 2}), (std::vector<int>{1, 2}));
  EXPECT_EQ(desk::drop_selection(peers, -1, {1}), (std::vector<int>{1}));
  EXPECT_EQ(desk::drop_selection(peers, 3, {}), (std::vector<int>{}));
}
