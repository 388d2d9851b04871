// mervok2's history search window over a real store on the disk, offscreen:
// a word typed and Enter, the results with their times, the lines around the
// chosen one, a bad date, history off.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "arrive.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "qt_fixture.h"
#include "test_files.h"
#include "ui_pm/history_window.h"

namespace {

// Moscow: three hours east of UTC all year.
const desk::fixed_zone msk(3 * 3600);
constexpr std::int64_t dec26 = 1798243200;  // 2026-12-26 00:00 UTC

// Each test gets its own store file and a visible window on it. Clearing on_ makes the window see
// history as off while the store itself stays open.
class history_window_test : public test::qt_test {
 protected:
  void SetUp() override {
    hist::opened o = hist::open_store(dir_.file("history.db"));
    ASSERT_TRUE(o.db) << o.error;
    db_ = std::move(o.db);
    // Ten lines a minute apart; "apple" in the 3rd and the 8th.
    for (int i = 0; i < 10; ++i) {
      hist::line l;
      l.time = dec26 + 60 * i;
      l.dir = i % 2 ? hist::direction::sent : hist::direction::received;
      l.sender = i % 2 ? "Bob" : "Анна";
      l.text = (i == 2 || i == 7) ? "an apple, " + std::to_string(i) : "line " + std::to_string(i);
      if (i == 7) l.state = hist::delivery::delivered;
      db_->add(l);
    }
    db_->flush();
    // The window gets a function, not the store, so a test can switch history off and on under an
    // open window. The pointer it returns is borrowed; db_ keeps the ownership.
    w_ = std::make_unique<history_window>([this] { return on_ ? db_.get() : nullptr; }, nullptr,
                                          msk);
    w_->show();
  }
  void TearDown() override {
    // The window goes before the store, because its function hands out a raw pointer into db_.
    w_.reset();
    db_.reset();
  }

  // topLevelItem returns null for a row that does not exist, so assert the number of results
  // before calling this.
  QString cell(int row, int col) const { return w_->results()->topLevelItem(row)->text(col); }

  // Declared first and so destroyed last, after the store that has its file in this directory.
  test::temp_dir dir_;
  std::unique_ptr<hist::store> db_;
  bool on_ = true;
  std::unique_ptr<history_window> w_;
};

}  // namespace

TEST_F(history_window_test, EnterFindsAndTheChosenResultShowsItsSurroundings) {
  EXPECT_EQ(w_->windowTitle(), "Search history");
  // Every control says what it is.
  EXPECT_EQ(w_->field(desk::FIND_TEXT)->accessibleName(), "Text");
  EXPECT_EQ(w_->field(desk::FIND_SENDER)->accessibleName(), "Sender");
  EXPECT_EQ(w_->field(desk::FIND_FROM)->accessibleName(), "From");
  EXPECT_EQ(w_->field(desk::FIND_TO)->accessibleName(), "To");
  EXPECT_EQ(w_->find_button()->accessibleName(), "Find");
  EXPECT_EQ(w_->close_button()->accessibleName(), "Close");
  EXPECT_EQ(w_->results()->accessibleName(), "Results");
  EXPECT_EQ(w_->around()->accessibleName(), "Around the selected line");

  // Typed in capitals while the stored text is in small letters: the search must ignore case.
  QTest::keyClicks(w_->field(desk::FIND_TEXT), "APPLE");
  QTest::keyClick(w_->field(desk::FIND_TEXT), Qt::Key_Return);
  ASSERT_EQ(w_->results()->topLevelItemCount(), 2);
  EXPECT_EQ(w_->status()->text(), "Lines found: 2");
  // Newest first, in local time.
  EXPECT_EQ(cell(0, desk::COL_TIME), "2026-12-26 03:07:00");
  EXPECT_EQ(cell(0, desk::COL_SENDER), "Bob");
  EXPECT_EQ(cell(0, desk::COL_TO), "all");
  EXPECT_EQ(cell(0, desk::COL_TEXT), "an apple, 7 \u2713");
  EXPECT_EQ(cell(1, desk::COL_TIME), "2026-12-26 03:02:00");
  EXPECT_EQ(cell(1, desk::COL_SENDER), "Анна");

  // The newest is chosen: five lines either side of it, itself marked.
  const QStringList around = w_->around()->toPlainText().split('\n');
  ASSERT_EQ(around.size(), 8);  // 2..9: only two come after it
  EXPECT_EQ(around[5], "\u25B6 2026-12-26 03:07:00 (Bob): an apple, 7 \u2713");
  EXPECT_EQ(around[0], "  2026-12-26 03:02:00 (Анна): an apple, 2");

  // Another result chosen: its surroundings.
  w_->results()->setCurrentItem(w_->results()->topLevelItem(1));
  const QStringList second = w_->around()->toPlainText().split('\n');
  ASSERT_EQ(second.size(), 8);  // 0..7
  EXPECT_EQ(second[2], "\u25B6 2026-12-26 03:02:00 (Анна): an apple, 2");
  EXPECT_EQ(second[0], "  2026-12-26 03:00:00 (Анна): line 0");
}

TEST_F(history_window_test, SenderAndDaysNarrowTheSearch) {
  // Small letters again, this time Cyrillic, so case folding has to work beyond ASCII.
  w_->field(desk::FIND_SENDER)->setText("анна");
  w_->find_button()->click();
  // Анна's lines are 0, 2, 4, 6 and 8.
  EXPECT_EQ(w_->results()->topLevelItemCount(), 5);
  // The lines were all written on the 26th, Moscow time.
  w_->field(desk::FIND_FROM)->setText("2026-12-27");
  w_->find_button()->click();
  EXPECT_EQ(w_->results()->topLevelItemCount(), 0);
  EXPECT_EQ(w_->status()->text(), "Lines found: 0");
  w_->field(desk::FIND_FROM)->setText("2026-12-26");
  // The same day at both ends still finds everything written on it, so the end day counts in full.
  // The sender field is still filled in, hence five lines and not ten.
  w_->field(desk::FIND_TO)->setText("2026-12-26");
  w_->find_button()->click();
  EXPECT_EQ(w_->results()->topLevelItemCount(), 5);
}

TEST_F(history_window_test, ABadDateIsSaidAndItsFieldTakesTheFocus) {
  w_->activateWindow();
  w_->field(desk::FIND_TEXT)->setText("apple");
  w_->find_button()->click();
  // There must be results first, or the empty list checked after the bad date would prove nothing.
  ASSERT_EQ(w_->results()->topLevelItemCount(), 2);
  w_->field(desk::FIND_FROM)->setText("2026-12-32");
  w_->find_button()->click();
  EXPECT_EQ(w_->results()->topLevelItemCount(), 0);
  EXPECT_TRUE(w_->around()->toPlainText().isEmpty());
  EXPECT_EQ(w_->status()->text(), "2026-12-32 is not a date; write it as YYYY-MM-DD");
  EXPECT_EQ(w_->focusWidget(), w_->field(desk::FIND_FROM));
  // From is valid now, so the complaint is about the order of the two dates, and the focus moves
  // to To instead.
  w_->field(desk::FIND_FROM)->setText("2026-12-26");
  w_->field(desk::FIND_TO)->setText("2026-12-01");
  w_->find_button()->click();
  EXPECT_EQ(w_->status()->text(), "The range ends before it starts");
  EXPECT_EQ(w_->focusWidget(), w_->field(desk::FIND_TO));
}

TEST_F(history_window_test, WithHistoryOffItSaysSoAndHowToTurnItOn) {
  on_ = false;
  // SetUp showed the window while history was on; showing it again makes it look at the state
  // anew.
  w_->hide();
  w_->show();
  const QString off =
      "History is off. Turn it on in Preferences to keep and search the conversation.";
  EXPECT_EQ(w_->status()->text(), off);
  w_->field(desk::FIND_TEXT)->setText("apple");
  w_->find_button()->click();
  EXPECT_EQ(w_->results()->topLevelItemCount(), 0);
  EXPECT_EQ(w_->status()->text(), off);
  // Turned on while the window is open: the next Find searches.
  on_ = true;
  // The search text is still in its field, so this click alone must find both apples.
  w_->find_button()->click();
  EXPECT_EQ(w_->results()->topLevelItemCount(), 2);
}

namespace {

// Runs the search from the program's main window, with history set through the ini file instead of
// a store made by the test.
class history_main_window : public test::mervok2_test {
 protected:
  // The [History] header is written last, so the argument holds just the lines of that section,
  // such as "Keep=1\n".
  void start(const std::string& history) {
    write_ini(loopback_hosts() + "IntervalBroadcast=0\n[History]\n" + history);
    w_ = open();
    ASSERT_TRUE(w_);
    QCoreApplication::processEvents();  // the first apply
  }
  void ctrl_f() {
    // Character 6 is the control code of Ctrl+F, F being the sixth letter, and is the text a real
    // key press would carry.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier, QString(QChar(6)));
    QCoreApplication::sendEvent(w_->input(), &press);
    QCoreApplication::processEvents();
  }
  // Null for none and also for more than one, so a non-null result proves there is exactly one
  // search window.
  history_window* open_window() const {
    const auto all = w_->findChildren<history_window*>(QString(), Qt::FindDirectChildrenOnly);
    return all.size() == 1 ? all.front() : nullptr;
  }
};

}  // namespace

TEST_F(history_main_window, CtrlFOpensOneSearchOverTheLinesOfTheChat) {
  start("Keep=1\n");
  QAction* item = test::menu_action(w_->menuBar()->actions(), CMD_FIND);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text(), "&Search history...\tCtrl-F");

  test::arrive(*prog_,
               net::build_message(net::datagram_kind::message, "ann", "a pear for you").bytes,
               "127.0.0.2", 1);
  QCoreApplication::processEvents();
  ASSERT_TRUE(prog_->history());
  // Flushed before the search, which reads the lines back from the store.
  prog_->history()->flush();

  ctrl_f();
  history_window* h = open_window();
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->isVisible());
  EXPECT_FALSE(h->isModal()) << "the chat goes on beside it";
  h->field(desk::FIND_TEXT)->setText("pear");
  h->find();
  ASSERT_EQ(h->results()->topLevelItemCount(), 1);
  EXPECT_EQ(h->results()->topLevelItem(0)->text(desk::COL_SENDER), "ann");
  EXPECT_TRUE(h->around()->toPlainText().contains("(ann): a pear for you"));

  // A second Ctrl+F and the menu item bring the same window forward.
  ctrl_f();
  item->trigger();
  QCoreApplication::processEvents();
  // Equal pointers show that the window was reused, and open_window would have returned null had a
  // second one been made.
  EXPECT_EQ(open_window(), h);
}

TEST_F(history_main_window, WithHistoryOffTheWindowSaysHowToTurnItOn) {
  start("Keep=0\n");
  EXPECT_FALSE(prog_->history());
  ctrl_f();
  history_window* h = open_window();
  ASSERT_TRUE(h);
  // Opening the window is enough for the message; no Find is pressed here.
  EXPECT_EQ(h->status()->text(),
            "History is off. Turn it on in Preferences to keep and search the conversation.");
}
