// mervok2's windows of files over a running main window, offscreen: the
// offer dialog answers and goes when the offer is closed elsewhere, files
// dropped on the window or chosen from the menu are offered, and the
// transfers window shows the reported rows and acts on the selected one.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrive.h"
#include "core/ids.h"
#include "file_actions_recorder.h"
#include "net/datagram.h"
#include "qt_fixture.h"
#include "ui_pm/transfers_window.h"

namespace {

// Windows closed from the test's own code are deleted at the next turn
// of the outermost loop, not in a nested one.
template <class Done>
bool gone_soon(Done done) {
  return test::pump_until([&] {
    QCoreApplication::processEvents();
    return done();
  });
}

using recorder = test::file_actions_recorder;

core::file_offer offer(std::uint32_t id) { return test::sample_offer(id); }

class transfers_ui_test : public test::mervok2_test {
 protected:
  void start() {
    write_ini(loopback_hosts() + "IntervalBroadcast=0\n");
    w_ = mervok2_test::open();
    ASSERT_TRUE(w_);
    QCoreApplication::processEvents();  // the first apply
    w_->set_file_actions(&rec_);
  }
  offer_dialog* offer_open(std::uint32_t id) const {
    return w_->findChild<offer_dialog*>(offer_dialog::name_of(id), Qt::FindDirectChildrenOnly);
  }
  // Two peers after the "--- Online ---" separator: rows 1 and 2.
  void two_peers() {
    test::arrive(*prog_, net::build_identity("bob", "OS", 0, "i", "c"), "10.0.0.7");
    test::arrive(*prog_, net::build_identity("cleo", "OS", 0, "i", "c"), "10.0.0.8");
    ASSERT_TRUE(test::pump_until([&] { return w_->users()->count() >= 4; }));
  }
  recorder rec_;
};

TEST_F(transfers_ui_test, TheOfferDialogAnswersAndGoesWhenClosedElsewhere) {
  start();
  desk_.offer_files(offer(1));
  desk_.offer_files(offer(1));  // the same offer again: still one dialog
  offer_dialog* d = offer_open(1);
  ASSERT_TRUE(d);
  EXPECT_EQ(w_->findChildren<offer_dialog*>().size(), 1);
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->isModal());
  EXPECT_EQ(d->heading()->text(), "anna (10.0.0.2) offers 2 files, 12.5 MB");
  EXPECT_EQ(d->key_line()->text().toStdString(), offer(1).key_state);
  ASSERT_EQ(d->files()->count(), 2);
  EXPECT_EQ(d->files()->item(0)->text(), "photos/a.jpg (1.5 KB)");
  EXPECT_EQ(d->folder()->text().toStdString(), prog_->download_folder());
  EXPECT_EQ(d->accept_button()->accessibleName(), "Accept");
  EXPECT_EQ(d->folder()->accessibleName(), "Save in:");

  // Several at once; the one closed elsewhere goes without an answer.
  core::file_offer second = offer(2);
  second.folder = "/srv/in";
  desk_.offer_files(second);
  desk_.offer_files(offer(3));
  desk_.offer_files(offer(4));
  ASSERT_TRUE(offer_open(2) && offer_open(3) && offer_open(4));
  EXPECT_EQ(offer_open(2)->folder()->text(), "/srv/in");

  // A refused accept (the folder is gone) leaves the dialog for another try.
  rec_.accept_result = false;
  d->folder()->setText("/tmp/\xC3\xA9t\xC3\xA9");
  QTest::mouseClick(d->accept_button(), Qt::LeftButton);
  EXPECT_TRUE(offer_open(1));
  rec_.accept_result = true;
  QPointer<offer_dialog> gone = d;
  QTest::mouseClick(d->accept_button(), Qt::LeftButton);
  ASSERT_TRUE(gone_soon([&] { return gone.isNull(); }));

  QTest::mouseClick(offer_open(2)->decline_button(), Qt::LeftButton);
  desk_.offer_closed(3);
  // Escape (or the frame's close button) declines.
  QTest::keyClick(offer_open(4), Qt::Key_Escape);
  desk_.offer_closed(99);  // none such: nothing happens
  ASSERT_TRUE(gone_soon([&] { return w_->findChildren<offer_dialog*>().isEmpty(); }));
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"accept 1 /tmp/\xC3\xA9t\xC3\xA9",
                                                  "accept 1 /tmp/\xC3\xA9t\xC3\xA9", "decline 2",
                                                  "decline 4"}));
}

TEST_F(transfers_ui_test, DroppedAndChosenFilesAreOfferedToTheSelection) {
  start();
  two_peers();
  const QString name = QString::fromUtf8("/tmp/\xD0\xB4\xD0\xB0 file.txt");
  auto drop_at = [&](QWidget* target, QPoint at) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(name), QUrl::fromLocalFile("/tmp/dir")});
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
  };
  // Two selected; a drop on cleo's row goes to cleo alone, and selects her.
  w_->users()->item(1)->setSelected(true);
  w_->users()->item(2)->setSelected(true);
  const QPoint on_cleo = w_->users()->visualItemRect(w_->users()->item(2)).center();
  drop_at(w_->users()->viewport(), on_cleo);
  ASSERT_TRUE(test::pump_until([&] { return rec_.calls.size() == 1; }));
  const std::string utf8 = name.toStdString();
  EXPECT_EQ(rec_.calls[0], "offer " + utf8 + " /tmp/dir to 2");
  EXPECT_FALSE(w_->users()->item(1)->isSelected());
  EXPECT_TRUE(w_->users()->item(2)->isSelected());

  // On the message view: the selection as it is.
  w_->users()->item(1)->setSelected(true);
  drop_at(w_->messages()->viewport(), {5, 5});
  ASSERT_TRUE(test::pump_until([&] { return rec_.calls.size() == 2; }));
  EXPECT_EQ(rec_.calls[1], "offer " + utf8 + " /tmp/dir to 1 2");

  // A drag of text, not files, is not taken.
  QMimeData text;
  text.setText("hello");
  QDragEnterEvent enter({5, 5}, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w_->messages()->viewport(), &enter);
  EXPECT_FALSE(enter.isAccepted());

  // The menu's chooser; one cancelled offers nothing.
  std::vector<bool> asked;
  QStringList answer{"/tmp/a b.txt"};
  w_->choose_files = [&](QWidget*, bool folder) {
    asked.push_back(folder);
    return answer;
  };
  QAction* files = test::menu_action(w_->menuBar()->actions(), CMD_SEND_FILES);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->text(), "Send &files...");
  files->trigger();
  answer = QStringList{"/tmp/dir"};
  test::menu_action(w_->menuBar()->actions(), CMD_SEND_FOLDER)->trigger();
  answer.clear();
  w_->command(CMD_SEND_FILES);
  EXPECT_EQ(asked, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(rec_.calls.size(), 4u);
  EXPECT_EQ(rec_.calls[2], "offer /tmp/a b.txt to 1 2");
  EXPECT_EQ(rec_.calls[3], "offer /tmp/dir to 1 2");
}

TEST_F(transfers_ui_test, TheTransfersWindowShowsRowsAndActsOnTheSelectedOne) {
  start();
  core::transfer_row moving;
  moving.id = 5;
  moving.peer = "anna";
  moving.name = "big.iso";
  moving.state = "Receiving";
  moving.total = 13107200;
  moving.done = 3 * 1024 * 1024;
  moving.bytes_per_second = 2 * 1024 * 1024;
  moving.seconds_left = 5;
  moving.files = 3;
  moving.files_done = 1;
  moving.can_cancel = true;
  moving.folder = "/tmp";
  core::transfer_row done;
  done.id = 6;
  done.outgoing = true;
  done.peer = "bob";
  done.name = "a.txt";
  done.state = "Done";
  done.total = done.done = 10;
  // Reported before the window opens: it starts with them.
  desk_.transfers_report({moving, done});

  QAction* item = test::menu_action(w_->menuBar()->actions(), CMD_TRANSFERS);
  ASSERT_TRUE(item);
  item->trigger();
  auto* t = w_->findChild<transfers_window*>("transfers", Qt::FindDirectChildrenOnly);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->isVisible());
  EXPECT_FALSE(t->isModal());
  w_->command(CMD_TRANSFERS);  // one instance
  EXPECT_EQ(w_->findChildren<transfers_window*>().size(), 1);

  QTreeWidget* list = t->list();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->headerItem()->text(5), "Time left");
  QTreeWidgetItem* first = list->topLevelItem(0);
  EXPECT_EQ(first->text(0), "from anna");
  EXPECT_EQ(first->text(2), "1/3");
  EXPECT_EQ(first->text(4), "2.0 MB/s");
  EXPECT_EQ(first->text(5), "5 s");
  auto* bar = qobject_cast<QProgressBar*>(list->itemWidget(first, 3));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->value(), 24);
  EXPECT_EQ(bar->text(), "3.0 MB / 12.5 MB");
  EXPECT_EQ(list->topLevelItem(1)->text(0), "to bob");
  // Nothing selected: only "Clear finished".
  EXPECT_FALSE(t->cancel_button()->isEnabled());
  EXPECT_TRUE(t->clear_button()->isEnabled());
  EXPECT_EQ(t->open_button()->accessibleName(), "Open folder");

  first->setSelected(true);
  EXPECT_TRUE(t->cancel_button()->isEnabled());
  EXPECT_FALSE(t->resume_button()->isEnabled());
  EXPECT_TRUE(t->open_button()->isEnabled());
  // A new report moves the row down: the selection follows its id.
  core::transfer_row newer = done;
  newer.id = 7;
  desk_.transfers_report({newer, moving, done});
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_TRUE(list->topLevelItem(1)->isSelected());
  EXPECT_FALSE(list->topLevelItem(0)->isSelected());
  QTest::mouseClick(t->cancel_button(), Qt::LeftButton);
  QTest::mouseClick(t->clear_button(), Qt::LeftButton);
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"cancel 5", "clear"}));

  // The row goes: nothing selected, its buttons off.
  desk_.transfers_report({done});
  EXPECT_EQ(list->topLevelItemCount(), 1);
  EXPECT_FALSE(t->cancel_button()->isEnabled());
  QPointer<transfers_window> gone = t;
  QTest::mouseClick(t->close_button(), Qt::LeftButton);
  ASSERT_TRUE(gone_soon([&] { return gone.isNull(); }));
}

}  // namespace
