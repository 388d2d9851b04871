// The history store: searches, surroundings, delivery, ageing, damaged files
// and the writer thread, all through a real database on the disk.
#include <sqlite3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "history/history.h"
#include "test_files.h"

namespace {

using hist::delivery;
using hist::direction;

// Times count seconds, so t0 + day + 5 is five seconds into the second day of test data.
constexpr std::int64_t day = 86400;
constexpr std::int64_t t0 = 1'700'000'000;  // 14 Nov 2023

// Recipients, state and sealed keep the defaults of hist::line; a test that needs them sets them
// on the result before adding it.
hist::line make(std::int64_t time, const std::string& sender, const std::string& text,
                direction dir = direction::received) {
  hist::line l;
  l.time = time;
  l.sender = sender;
  l.text = text;
  l.dir = dir;
  return l;
}

// The order is kept, so comparing the result with a list of texts checks the sorting as well as
// the set of lines found.
std::vector<std::string> texts(const std::vector<hist::line>& lines) {
  std::vector<std::string> out;
  for (auto& l : lines) out.push_back(l.text);
  return out;
}

// It uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed open
// therefore comes back as a null pointer. Tests also call it to prove that a file they closed
// earlier opens with no error and nothing put aside.
std::unique_ptr<hist::store> open_ok(const std::string& path) {
  hist::opened o = hist::open_store(path);
  EXPECT_TRUE(o.db) << o.error;
  EXPECT_TRUE(o.error.empty()) << o.error;
  EXPECT_TRUE(o.kept_aside.empty());
  return std::move(o.db);
}

class store_test : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies may use db without
  // checking it first.
  void SetUp() override {
    db = open_ok(path());
    ASSERT_TRUE(db);
  }
  std::string path() const { return dir.file("mervok-history.db"); }
  // Declared before db on purpose: members are destroyed in reverse order, so the store is closed
  // before the folder object holding its file goes away.
  test::temp_dir dir;
  std::unique_ptr<hist::store> db;
};

struct search_case {
  const char* name;
  hist::query q;
  std::vector<std::string> expected;  // newest first
};

TEST_F(store_test, searches_find_what_they_ask_for) {
  db->add(make(t0, "alice", "Hello world"));
  db->add(make(t0 + 10, "Bob", "see you at the WORLD cup"));
  db->add(make(t0 + day, "Борис", "Привет, Мир! Как дела?"));
  db->add(make(t0 + day + 5, "alice", "мир во всём мире"));
  db->add(make(t0 + 2 * day, "bob", "ok"));
  db->add(make(t0 + 2 * day + 1, "carol", "Okay, helloworld"));
  db->add(make(t0 + 3 * day, "carol", "50% off \"quoted\" AND OR NOT*"));
  db->flush();

  // A zero for from or to means no bound on that side: the case with from = t0 + 5 and to = 0
  // still expects lines from two days later.
  auto q = [](const char* text, const char* sender = "", std::int64_t from = 0, std::int64_t to = 0,
              std::size_t limit = 500) {
    hist::query r;
    r.text = text;
    r.sender = sender;
    r.from = from;
    r.to = to;
    r.limit = limit;
    return r;
  };
  // Both time bounds are inclusive: up to t0 + 10 finds Bob's line written at exactly t0 + 10, and
  // the range t0 + day to t0 + day + 5 finds the lines at both ends. The limit applies after
  // sorting, so a limit of 2 leaves the two newest lines.
  const search_case cases[] = {
      {"one word, any case",
       q("WORLD"),
       {"Okay, helloworld", "see you at the WORLD cup", "Hello world"}},
      {"part of a word", q("lowor"), {"Okay, helloworld"}},
      {"every word must be there", q("hello world"), {"Okay, helloworld", "Hello world"}},
      {"words in any order", q("cup see"), {"see you at the WORLD cup"}},
      {"Cyrillic in any case", q("МИР"), {"мир во всём мире", "Привет, Мир! Как дела?"}},
      {"Cyrillic, part of a word", q("иве"), {"Привет, Мир! Как дела?"}},
      {"a short word", q("ok"), {"Okay, helloworld", "ok"}},
      {"a short word beside a long one", q("ok hello"), {"Okay, helloworld"}},
      {"a short Cyrillic word", q("ДЕ"), {"Привет, Мир! Как дела?"}},
      {"nothing matches", q("absent"), {}},
      {"query syntax is plain text", q("\"quoted\" AND NOT*"), {"50% off \"quoted\" AND OR NOT*"}},
      {"a percent sign is no wildcard", q("50%"), {"50% off \"quoted\" AND OR NOT*"}},
      {"sender in any case", q("", "BOB"), {"ok", "see you at the WORLD cup"}},
      {"Cyrillic sender in any case", q("", "борис"), {"Привет, Мир! Как дела?"}},
      {"sender and words", q("world", "alice"), {"Hello world"}},
      {"sender is the whole name", q("", "ali"), {}},
      {"from a time on", q("world", "", t0 + 5), {"Okay, helloworld", "see you at the WORLD cup"}},
      {"up to a time", q("", "", 0, t0 + 10), {"see you at the WORLD cup", "Hello world"}},
      {"a day", q("", "", t0 + day, t0 + day + 5), {"мир во всём мире", "Привет, Мир! Как дела?"}},
      {"limit keeps the newest",
       q("", "", 0, 0, 2),
       {"50% off \"quoted\" AND OR NOT*", "Okay, helloworld"}},
      {"limit with words", q("world", "", 0, 0, 1), {"Okay, helloworld"}},
  };
  // Right after the writes the newest lines may wait for the index and are
  // scanned; once the store has been closed every line is in the index.
  // Either way the answers are the same.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      EXPECT_EQ(texts(db->search(c.q)), c.expected) << c.name << (pass ? ", indexed" : "");
    }
    // The old store must be gone before the new one opens. Assigning the result of open_ok
    // straight to db would open the second store while the first still held the file.
    db.reset();
    db = open_ok(path());
  }
}

TEST_F(store_test, lines_come_back_whole_with_their_fields) {
  hist::line l = make(t0, "bob", "to two", direction::sent);
  l.recipients = "alice, Борис";
  l.state = delivery::pending;
  l.sealed = true;
  std::uint64_t key = db->add(l);
  db->flush();
  // An empty query sets no condition, so it returns the one line there is.
  auto found = db->search({});
  ASSERT_EQ(found.size(), 1u);
  // add() returns an unsigned key while a found line carries a signed id, hence the cast before
  // comparing.
  EXPECT_EQ(static_cast<std::uint64_t>(found[0].id), key);
  EXPECT_EQ(found[0].time, t0);
  EXPECT_EQ(found[0].dir, direction::sent);
  EXPECT_EQ(found[0].sender, "bob");
  EXPECT_EQ(found[0].recipients, "alice, Борис");
  EXPECT_EQ(found[0].state, delivery::pending);
  EXPECT_TRUE(found[0].sealed);
}

TEST_F(store_test, delivery_follows_what_the_extension_learns) {
  hist::line l = make(t0, "me", "a", direction::sent);
  l.state = delivery::pending;
  auto a = db->add(l);
  l.text = "b";
  auto b = db->add(l);
  l.text = "c";
  auto c = db->add(l);
  // Updates may come before the line reached the disk: they queue behind it.
  db->set_delivery(a, delivery::delivered);
  db->set_delivery(b, delivery::partly);
  db->set_delivery(c, delivery::failed);
  // The second update for b is queued after the first, so the later state must win: partly is
  // replaced by delivered.
  db->set_delivery(b, delivery::delivered);
  db->flush();
  auto found = db->search({});
  ASSERT_EQ(found.size(), 3u);
  // The three lines share the time t0, so the order of adding breaks the tie: c, added last, comes
  // first, then b, then a.
  EXPECT_EQ(found[0].state, delivery::failed);
  EXPECT_EQ(found[1].state, delivery::delivered);
  EXPECT_EQ(found[2].state, delivery::delivered);
}

TEST_F(store_test, around_gives_the_surroundings_in_order) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 10; ++i) {
    ids.push_back(
        static_cast<std::int64_t>(db->add(make(t0 + i, "a", "line " + std::to_string(i)))));
  }
  db->flush();
  EXPECT_EQ(texts(db->around(ids[5], 2, 3)),
            (std::vector<std::string>{"line 3", "line 4", "line 5", "line 6", "line 7", "line 8"}));
  EXPECT_EQ(texts(db->around(ids[0], 3, 1)), (std::vector<std::string>{"line 0", "line 1"}));
  EXPECT_EQ(texts(db->around(ids[9], 1, 5)), (std::vector<std::string>{"line 8", "line 9"}));
  EXPECT_EQ(texts(db->around(ids[4], 0, 0)), (std::vector<std::string>{"line 4"}));
  // An id that belongs to no line gives an empty result, not the nearest lines.
  EXPECT_TRUE(db->around(ids[9] + 100, 2, 2).empty());
  // What a search found, around() finds again.
  auto hit = db->search([] {
    hist::query q;
    q.text = "line 7";
    return q;
  }());
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(texts(db->around(hit[0].id, 1, 1)),
            (std::vector<std::string>{"line 6", "line 7", "line 8"}));
}

TEST_F(store_test, forget_before_removes_old_lines_and_their_index) {
  // The lines stand at t0 to t0 + 4999. Forgetting what is before t0 + 4990 leaves 4990 to 4999,
  // ten lines, and the late one makes the 11 expected below. The line at exactly t0 + 4990 stays.
  for (int i = 0; i < 5000; ++i) db->add(make(t0 + i, "a", "word" + std::to_string(i % 7)));
  db->add(make(t0 + 10 * day, "a", "word0 late"));
  db->forget_before(t0 + 4990);
  db->flush();
  EXPECT_EQ(db->search({}).size(), 11u);
  hist::query q;
  q.text = "word0";
  auto found = db->search(q);
  // Without this the loop below would pass on an empty result. Three lines should remain for
  // word0: 4991 and 4998, both multiples of 7, and the late one.
  ASSERT_FALSE(found.empty());
  for (auto& l : found) EXPECT_GE(l.time, t0 + 4990);
  // Gone for good: after opening again too, and the index holds exactly
  // what is left.
  db.reset();
  db = open_ok(path());
  EXPECT_EQ(db->search({}).size(), 11u);
  // The store lets go of the file before SQLite opens it directly.
  db.reset();
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path().c_str(), &raw), SQLITE_OK);
  // With rank 1 the FTS5 check also compares the index with the lines it was built from, so an
  // entry left behind for a forgotten line fails it.
  EXPECT_EQ(
      sqlite3_exec(raw, "INSERT INTO lines_text(lines_text, rank) VALUES ('integrity-check', 1)",
                   nullptr, nullptr, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(raw);
  sqlite3_close(raw);
}

TEST_F(store_test, lines_outlive_the_store_and_ids_go_on) {
  auto first = db->add(make(t0, "a", "before"));
  db.reset();  // shutdown writes what was queued
  db = open_ok(path());
  auto second = db->add(make(t0 + 1, "a", "after"));
  // Numbering continues from what the file holds; starting over would give a new line the id of an
  // old one.
  EXPECT_GT(second, first);
  db->flush();
  EXPECT_EQ(texts(db->search({})), (std::vector<std::string>{"after", "before"}));
}

// Two stores on one file hand out the same ids: neither line is lost, and a
// delivery follows its line to the id it got.
TEST_F(store_test, a_second_writer_of_the_same_file_loses_no_line) {
  // Opened before anything is added, so both stores count on from the same empty file.
  auto other = open_ok(path());
  hist::line mine = make(t0, "me", "mine", direction::sent);
  mine.state = delivery::pending;
  const auto a = db->add(mine);
  // This puts the first line on the disk under its id before the other store tries to write one
  // with the same id.
  db->flush();
  const auto b = other->add(make(t0 + 1, "me", "theirs", direction::sent));
  other->set_delivery(b, delivery::delivered);
  other->flush();
  // This proves that the ids really clash; if they differed, the checks below would show nothing
  // about a clash.
  EXPECT_EQ(a, b);
  auto found = db->search({});
  ASSERT_EQ(texts(found), (std::vector<std::string>{"theirs", "mine"}));
  EXPECT_EQ(found[0].state, delivery::delivered);
  EXPECT_EQ(found[1].state, delivery::pending);
}

TEST_F(store_test, the_writer_takes_lines_from_many_threads_while_searches_run) {
  constexpr int writers = 4, each = 500;
  std::atomic<bool> done{false};
  // The reader searches until the last line is written, so reads and writes overlap for the whole
  // run.
  std::thread reader([&] {
    hist::query q;
    q.text = "from";
    while (!done) db->search(q);
  });
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    // w is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, w] {
      for (int i = 0; i < each; ++i) {
        hist::line l = make(t0 + i, "w" + std::to_string(w), "from " + std::to_string(w));
        l.state = delivery::pending;
        db->set_delivery(db->add(l), delivery::delivered);
      }
    });
  }
  for (auto& t : threads) t.join();
  db->flush();
  // Set only after flush() has returned. The reader is joined before the first ASSERT, since
  // leaving the test with a joinable std::thread would end the program.
  done = true;
  reader.join();
  hist::query q;
  // The limit lies well above the 4 * 500 = 2000 lines expected, so it cannot hide a lost or
  // doubled one.
  q.limit = 100000;
  auto all = db->search(q);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(writers * each));
  for (auto& l : all) EXPECT_EQ(l.state, delivery::delivered);
  q.sender = "W2";
  EXPECT_EQ(db->search(q).size(), static_cast<std::size_t>(each));
}

// ---------------------------------------------------------------- damage

enum class damage { not_a_database, broken_header, broken_page };

std::string sound_database(const std::string& path) {
  auto db = open_ok(path);
  for (int i = 0; i < 3000; ++i)
    db->add(make(t0 + i, "a", "some text of line " + std::to_string(i)));
  // The store is closed before the bytes are read, so the copy holds what was still queued.
  db.reset();
  return test::file_text(path);
}

class damaged_test : public ::testing::TestWithParam<damage> {};

TEST_P(damaged_test, is_kept_aside_and_replaced) {
  test::temp_dir dir;
  std::string path = dir.file("mervok-history.db");
  std::string bytes;
  switch (GetParam()) {
    case damage::not_a_database:
      bytes = "[History]\r\nthis is no database at all, but it is long enough to look like one\r\n";
      break;
    case damage::broken_header:
      bytes = sound_database(path);
      // SQLite keeps the page size here as a big-endian number: 0x07 0x01 reads as 1793.
      bytes[16] = '\x07';  // the page size: no power of two
      bytes[17] = '\x01';
      break;
    case damage::broken_page:
      bytes = sound_database(path);
      // Bytes 16384 to 20479 are overwritten below, so the file must reach well past them for the
      // damage to lie inside it.
      ASSERT_GT(bytes.size(), 4096u * 8);
      // A page in the middle: the header says nothing, the check finds it.
      for (std::size_t i = 4096 * 4; i < 4096 * 5; ++i) bytes[i] = static_cast<char>(i * 37 + 11);
      break;
  }
  test::write_file(path, bytes);

  // A reader that does not repair leaves a file that is no database as it
  // is; a broken page inside is for the full check to find.
  if (GetParam() != damage::broken_page) {
    // Passing false forbids repair: the open fails with an error, puts nothing aside and leaves
    // the bytes untouched.
    hist::opened reader = hist::open_store(path, false);
    EXPECT_FALSE(reader.db);
    EXPECT_FALSE(reader.error.empty());
    EXPECT_TRUE(reader.kept_aside.empty());
    EXPECT_EQ(test::file_text(path), bytes);
  }

  hist::opened o = hist::open_store(path);
  ASSERT_TRUE(o.db) << o.error;
  // Here a store and an error come back together: the error tells of the damage, while the store
  // is the fresh, empty replacement.
  EXPECT_FALSE(o.error.empty());
  ASSERT_FALSE(o.kept_aside.empty());
  EXPECT_EQ(std::filesystem::path(o.kept_aside).parent_path(),
            std::filesystem::path(path).parent_path());
  EXPECT_EQ(test::file_text(o.kept_aside), bytes);  // kept as it was, for the user to look at
  EXPECT_TRUE(o.db->search({}).empty());
  o.db->add(make(t0, "a", "fresh"));
  o.db.reset();

  // The new one is sound: it opens without a word, and a second damage gets
  // a name of its own.
  auto again = open_ok(path);
  EXPECT_EQ(texts(again->search({})), std::vector<std::string>{"fresh"});
  // Closed first, so that the file is not overwritten under an open store.
  again.reset();
  test::write_file(path, "not a database either, and long enough to be taken for a file of one");
  hist::opened twice = hist::open_store(path);
  ASSERT_TRUE(twice.db);
  EXPECT_NE(twice.kept_aside, o.kept_aside);
  EXPECT_TRUE(std::filesystem::exists(o.kept_aside));
}

// The test runs once for each kind listed; a new kind of damage needs an entry here and a case in
// the switch.
INSTANTIATE_TEST_SUITE_P(kinds, damaged_test,
                         ::testing::Values(damage::not_a_database, damage::broken_header,
                                           damage::broken_page));

TEST(store_open, a_path_that_cannot_hold_a_database_is_an_error) {
  test::temp_dir dir;
  // SQLite creates a missing file but not a missing folder. With no file there is nothing to put
  // aside either.
  hist::opened o = hist::open_store(dir.file("no-such-folder/mervok-history.db"));
  EXPECT_FALSE(o.db);
  EXPECT_FALSE(o.error.empty());
  EXPECT_TRUE(o.kept_aside.empty());
}

}  // namespace
