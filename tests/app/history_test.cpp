// The running program's history: two programs with their real receivers on
// loopback record what they show, sent lines follow their delivery, and a
// damaged database is reported and replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/program.h"
#include "app_fixture.h"
#include "core/ids.h"
#include "core/texts.h"
#include "history/history.h"
#include "test_files.h"
#include "two_programs.h"

namespace {

// The history on, beside a settings file of the node's own folder.
void keep_history(node& n, int days = 0) {
  const std::string ini = n.dir.path() + plat::path_separator() + "mervok.ini";
  // The path is held in the named string ini because args only points into it, and the pointer has
  // to stay good through the parse call.
  const char* args[] = {"mervok", "-f", ini.c_str()};
  n.p.parse_command_line(3, args);
  n.g.KeepHistory = 1;
  n.g.HistoryDays = days;
  // The new values are set first, then the flag that names what changed, and only then are the
  // settings applied. Each later switch of the history in these tests keeps that order.
  n.g.changeFlags = core::CHANGE_HISTORY;
  n.p.apply_settings(false);
}

// Has to agree with what history_path() makes of the settings file in keep_history(): "mervok.ini"
// gives "mervok-history.db" in the same folder.
std::string db_path(node& n) { return n.dir.path() + plat::path_separator() + "mervok-history.db"; }

std::vector<hist::line> all_lines(node& n) {
  // An ASSERT cannot stand in a function that returns a value, so a missing store is reported here
  // and the next line leaves with an empty list instead of using a null store.
  EXPECT_TRUE(n.p.history());
  if (!n.p.history()) return {};
  // Flushed before the search, so that the result does not hang on lines still waiting to be
  // written. The empty query then sets no condition.
  n.p.history()->flush();
  return n.p.history()->search({});
}

// Gives the first line whose text matches exactly, or null. The pointer leads into the caller's
// vector, so the vector must be kept in a variable and left unchanged while the pointer is used.
const hist::line* find_text(const std::vector<hist::line>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.text == text) return &l;
  return nullptr;
}

// The index counts the separators too, because it is used as the selected row of the list. A
// separator is never the answer, even if its name matches, and -1 means that no such peer is
// there.
int row_of(node& n, const std::string& name) {
  for (int i = 0; i < n.g.peers.count(); ++i)
    if (!n.g.peers[i]->separator && n.g.peers[i]->name == name) return i;
  return -1;
}

}  // namespace

TEST(history, sent_and_received_lines_are_recorded_with_their_delivery) {
  node a("ann", id_a), b("bob", id_b);
  keep_history(a);
  keep_history(b);
  ASSERT_TRUE(a.p.history());
  ASSERT_TRUE(b.p.history());
  EXPECT_EQ(a.p.history_path(a.dir.path() + "/mervok.ini"), a.dir.path() + "/mervok-history.db");
  // Two settings files in one folder keep two histories.
  EXPECT_EQ(a.p.history_path("/x/anna.ini"), "/x/anna-history.db");
  // A name that is nothing but ".ini" has no stem to keep, so the suffix goes behind the whole of
  // it. The same happens on the next line to a name without an extension.
  EXPECT_EQ(a.p.history_path("/x/.ini"), "/x/.ini-history.db");
  EXPECT_EQ(a.p.history_path("mervok"), "mervok-history.db");
  a.hears(b);
  b.hears(a);
  // Zed announces that it can acknowledge, but its port is only a test socket on which nothing
  // answers. So a line to it is waited for and ends as failed.
  test::probe silent;
  test::identify(a.p, "zed\nOS\n0\ni\nc\ninstance=cccccccccccccccccccccccccccccccc\ncaps=ack,utf8",
                 "127.0.0.1", plat::to_net16(silent.port));
  // Bob and zed, and the two separators.
  ASSERT_EQ(a.g.peers.count(), 4);

  a.d.input = "just you, bob";
  a.d.selection = {row_of(a, "bob")};
  a.p.command(CMD_SEND_SELECTED);
  a.d.input = "hello both";
  a.p.command(CMD_SEND_ALL);
  a.d.input = "zed alone";
  a.d.selection = {row_of(a, "zed")};
  a.p.command(CMD_SEND_SELECTED);
  b.d.input = "Привет, ann";
  b.p.command(CMD_SEND_ALL);

  // Pending while the acknowledgements are awaited.
  auto early = all_lines(a);
  ASSERT_TRUE(find_text(early, "hello both"));
  // Neither node has been run by run_until since the sends, so no answer can have settled the line
  // yet.
  EXPECT_EQ(find_text(early, "hello both")->state, hist::delivery::pending);

  // Both nodes run in both waits, since each one's lines are settled by answers from the other.
  ASSERT_TRUE(run_until({&a, &b}, [&] { return a.p.deliveries_pending() == 0; }));
  ASSERT_TRUE(run_until({&a, &b}, [&] { return b.p.deliveries_pending() == 0; }));
  auto sent = all_lines(a);
  const hist::line* to_bob = find_text(sent, "just you, bob");
  const hist::line* both = find_text(sent, "hello both");
  const hist::line* to_zed = find_text(sent, "zed alone");
  const hist::line* got = find_text(sent, "Привет, ann");
  ASSERT_TRUE(to_bob && both && to_zed && got);
  EXPECT_EQ(to_bob->dir, hist::direction::sent);
  EXPECT_EQ(to_bob->sender, "ann");
  EXPECT_EQ(to_bob->recipients, "bob");
  EXPECT_EQ(to_bob->state, hist::delivery::delivered);
  EXPECT_EQ(both->recipients, "") << "to all";
  // Bob acknowledged the line and zed did not: one of two, so neither delivered nor failed.
  EXPECT_EQ(both->state, hist::delivery::partly);
  EXPECT_EQ(to_zed->recipients, "zed");
  EXPECT_EQ(to_zed->state, hist::delivery::failed);
  EXPECT_EQ(got->dir, hist::direction::received);
  EXPECT_EQ(got->sender, "bob");
  // A received line has no delivery of its own to follow.
  EXPECT_EQ(got->state, hist::delivery::none);
  // Seconds since 1970: the bound lies in September 2020, so a time left at zero or counted from
  // the start of the program would fail.
  EXPECT_GT(got->time, 1'600'000'000);
  // Joins and the failure lines are no conversation.
  for (const auto& l : sent) {
    EXPECT_EQ(l.text.find("connected"), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find("Not delivered"), std::string::npos) << l.text;
  }
  // Three lines sent and one received. An extra record for a second recipient or for the failure
  // would show here.
  EXPECT_EQ(sent.size(), 4u);

  auto heard = all_lines(b);
  const hist::line* mine = find_text(heard, "just you, bob");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->dir, hist::direction::received);
  EXPECT_EQ(mine->sender, "ann");
  EXPECT_EQ(mine->recipients, "bob") << "to the selected: this one";
  ASSERT_TRUE(find_text(heard, "hello both"));
  EXPECT_EQ(find_text(heard, "hello both")->recipients, "");
  ASSERT_TRUE(find_text(heard, "Привет, ann"));
  EXPECT_EQ(find_text(heard, "Привет, ann")->state, hist::delivery::delivered);
  // What the search finds, in any case.
  hist::query q;
  // The recorded text is "Привет, ann", so the match has to ignore case for Cyrillic letters as
  // well as for ASCII.
  q.text = "ПРИВЕТ";
  EXPECT_EQ(b.p.history()->search(q).size(), 1u);
}

TEST(history, do_not_disturb_and_keep_off_record_nothing) {
  node a("ann", id_a), b("bob", id_b);
  keep_history(b);
  a.hears(b);
  b.g.Status = core::STATUS_DND;
  a.d.input = "unseen";
  a.p.command(CMD_SEND_ALL);
  // The wait ends when ann's delivery is settled, so the history is not looked at while the line
  // is still on its way.
  ASSERT_TRUE(run_until({&a, &b}, [&] { return a.p.deliveries_pending() == 0; }));
  EXPECT_TRUE(all_lines(b).empty());

  // Switched off: the store is closed, and nothing is made for A at all.
  b.g.KeepHistory = 0;
  b.g.changeFlags = core::CHANGE_HISTORY;
  b.p.apply_settings(false);
  EXPECT_FALSE(b.p.history());
  EXPECT_FALSE(std::filesystem::exists(db_path(a)));
}

TEST(history, old_lines_go_when_the_age_is_limited) {
  node a("ann", id_a);
  keep_history(a);
  ASSERT_TRUE(a.p.history());
  hist::line l;
  l.time = 1'000'000'000;  // 2001
  l.text = "ancient";
  a.p.history()->add(l);
  // One hour old, well inside the limit of 30 days (2,592,000 seconds) set below, while the line
  // from 2001 is far outside it.
  l.time = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
  l.text = "recent";
  a.p.history()->add(l);
  // The limit comes after both lines are stored, so this shows that applying a new limit also
  // reaches lines already there.
  a.g.HistoryDays = 30;
  a.g.changeFlags = core::CHANGE_HISTORY;
  a.p.apply_settings(false);
  auto left = all_lines(a);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].text, "recent");
}

TEST(history, a_damaged_database_is_reported_and_replaced) {
  node a("ann", id_a), b("bob", id_b);
  // The bad file must lie in place before keep_history() opens the store, or a new database would
  // be made and nothing would be damaged.
  test::write_file(db_path(a), std::string(8192, 'x'));
  const std::string log_before = a.log_text();
  keep_history(a);
  ASSERT_TRUE(a.p.history()) << "the program goes on with a new one";
  EXPECT_NE(a.d.view.find("The history was damaged"), std::string::npos) << a.d.view;
  EXPECT_NE(a.d.view.find("mervok-history.db.damaged-"), std::string::npos) << a.d.view;
  bool aside = false;
  // The end of the new name is not known here, so the folder is searched for the beginning: rfind
  // with position 0 matches only at the start of the name. The content must still be the same 8192
  // bytes, which shows that the old file was kept and not rewritten.
  for (const auto& e : std::filesystem::directory_iterator(a.dir.path()))
    aside |= e.path().filename().string().rfind("mervok-history.db.damaged-", 0) == 0 &&
             test::file_text(e.path().string()) == std::string(8192, 'x');
  EXPECT_TRUE(aside);
  // The log goes on as before: what it had stays, and the line is added.
  const std::string log_after = a.log_text();
  EXPECT_EQ(log_after.compare(0, log_before.size(), log_before), 0);

  a.hears(b);
  b.hears(a);
  b.d.input = "after the damage";
  b.p.command(CMD_SEND_ALL);
  ASSERT_TRUE(run_until({&a, &b}, [&] { return b.p.deliveries_pending() == 0; }));
  auto lines = all_lines(a);
  // Exactly one line: neither the report of the damage nor bob's arrival is recorded as
  // conversation.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "after the damage");
}

TEST(history, a_folder_that_takes_no_database_is_one_line_and_no_store) {
  node a("ann", id_a);
  // keep_history() cannot be used here, as it puts the settings file into a folder that exists.
  // The folder "gone" is not made by the test, so a database beside this settings file has no
  // place to go.
  const std::string ini =
      a.dir.path() + plat::path_separator() + "gone" + plat::path_separator() + "mervok.ini";
  const char* args[] = {"mervok", "-f", ini.c_str()};
  a.p.parse_command_line(3, args);
  a.g.KeepHistory = 1;
  a.g.changeFlags = core::CHANGE_HISTORY;
  a.p.apply_settings(false);
  EXPECT_FALSE(a.p.history());
  EXPECT_NE(a.d.view.find("Could not open the history"), std::string::npos) << a.d.view;
}
