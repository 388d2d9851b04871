// mervok2 in Russian, offscreen: Qt's own dialogs (the message box of the
// program's questions, the file chooser) speak it once Qt's translations are
// loaded, and every label, button and tab of the program's windows shows its
// text whole.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>

#include <cstdlib>
#include <string>

#include "core/ids.h"
#include "core/texts.h"
#include "core/translate.h"
#include "qt_fixture.h"
#include "ui_pm/prefs_notebook.h"
#include "ui_pm/qt_translations.h"

namespace {

using test::when_open;

bool cyrillic(const QString& s) {
  for (QChar c : s)
    if (c.unicode() >= 0x0400 && c.unicode() <= 0x04FF) return true;
  return false;
}

// "label (needs N, has M)" for every text of W's children that is cut.
QStringList cut_texts(QWidget* w) {
  QStringList cut;
  auto check = [&](QWidget* c, const QString& text, int need, int has) {
    if (!c->isVisible() || text.isEmpty()) return;
    if (need > has) cut << QString("%1 (needs %2, has %3)").arg(text).arg(need).arg(has);
    // A letter cut in two bytes shows as the replacement character.
    if (text.contains(QChar::ReplacementCharacter)) cut << text + " (garbled)";
  };
  for (QLabel* l : w->findChildren<QLabel*>())
    if (!l->wordWrap()) check(l, l->text(), l->minimumSizeHint().width(), l->width());
  for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
    check(b, b->text(), b->sizeHint().width(), b->width());
  for (QTabBar* t : w->findChildren<QTabBar*>())
    for (int i = 0; i < t->count(); ++i)
      check(t, t->tabText(i),
            t->fontMetrics().horizontalAdvance(QString(t->tabText(i)).remove('&')),
            t->tabRect(i).width());
  return cut;
}

class russian_test : public test::mervok2_test {
 protected:
  static void SetUpTestSuite() {
    test::qt_application();
    core::set_language("ru");
    loaded_ = load_qt_translations(*qApp, "ru");
  }
  static void TearDownTestSuite() { core::set_language(""); }

  void start() {
    write_ini(loopback_hosts() + "IntervalBroadcast=0\n");
    w_ = open();
    ASSERT_TRUE(w_);
    QCoreApplication::processEvents();
  }
  static bool loaded_;
};
bool russian_test::loaded_ = false;

}  // namespace

TEST_F(russian_test, qt_own_dialogs_are_russian) {
  ASSERT_TRUE(loaded_) << "no qtbase_ru.qm (qt6-translations-l10n)";
  start();
  // The quit question, as the program asks it.
  QString yes, no;
  auto answer = when_open<QMessageBox>([&](QMessageBox* b) {
    yes = b->button(QMessageBox::Yes)->text();
    no = b->button(QMessageBox::No)->text();
    b->button(QMessageBox::No)->click();
  });
  desk_.message_box(core::text_of(core::TEXT_CONFIRM_QUIT), "Confirm", core::box_buttons::yes_no,
                    core::box_icon::question);
  EXPECT_TRUE(cyrillic(yes)) << yes.toStdString();
  EXPECT_TRUE(cyrillic(no)) << no.toStdString();

  // The file chooser of "Send files...".
  QStringList buttons;
  auto chooser = when_open<QFileDialog>([&](QFileDialog* d) {
    for (QAbstractButton* b : d->findChildren<QDialogButtonBox*>().value(0)->buttons())
      buttons << b->text();
    d->reject();
  });
  w_->choose_files(w_.get(), false);
  ASSERT_FALSE(buttons.isEmpty());
  for (const QString& b : buttons) EXPECT_TRUE(cyrillic(b)) << b.toStdString();
}

TEST_F(russian_test, every_window_shows_its_texts_whole) {
  start();
  EXPECT_TRUE(cut_texts(w_.get()).isEmpty()) << cut_texts(w_.get()).join("\n").toStdString();
  if (core::language() == "ru") {
    EXPECT_TRUE(cyrillic(w_->findChild<QPushButton*>()->text()));
  }
  struct opened {
    int command;
    const char* name;
  };
  for (const opened& o : {opened{CMD_PREFERENCES, "preferences"}, opened{CMD_USER_INFO, "user"},
                          opened{CMD_PEER_LISTING, "listing"}}) {
    SCOPED_TRACE(o.name);
    w_->command(o.command);
    QCoreApplication::processEvents();
    QWidget* d = QApplication::activeModalWidget();
    ASSERT_TRUE(d);
    // MERVOK_SHOT_DIR keeps a picture of each window as it was measured.
    const char* shots = std::getenv("MERVOK_SHOT_DIR");
    if (auto* n = qobject_cast<prefs_notebook*>(d)) {
      // Every page in turn: only the page turned to is shown.
      for (int p = 0; p < 9; ++p) {
        n->turn_to(p);
        QCoreApplication::processEvents();
        EXPECT_TRUE(cut_texts(n).isEmpty()) << p << ": " << cut_texts(n).join("\n").toStdString();
        if (shots)
          n->grab().save(QString("%1/screenshot-ru-qt-prefs-%2.png").arg(shots).arg(p + 1));
      }
    } else {
      EXPECT_TRUE(cut_texts(d).isEmpty()) << cut_texts(d).join("\n").toStdString();
      if (shots) d->grab().save(QString("%1/screenshot-ru-qt-%2.png").arg(shots, o.name));
    }
    d->close();
    QCoreApplication::processEvents();
  }
  // The windows that are not modal: only pictured, when asked.
  if (const char* shots = std::getenv("MERVOK_SHOT_DIR")) {
    for (const opened& o :
         {opened{CMD_NET_CHECK, "net-check"}, opened{CMD_TRANSFERS, "transfers"}}) {
      w_->command(o.command);
      QCoreApplication::processEvents();
      for (QWidget* t : QApplication::topLevelWidgets()) {
        if (t == w_.get() || !t->isVisible() || !t->isWindow()) continue;
        t->grab().save(QString("%1/screenshot-ru-qt-%2.png").arg(shots, o.name));
        t->close();
      }
      QCoreApplication::processEvents();
    }
  }
}
