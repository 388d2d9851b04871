// mervok2's dialogs, opened from the main window's commands and driven
// through their controls as a user drives them.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/program.h"
#include "arrive.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "crypto/fingerprint.h"
#include "desktop/menus.h"
#include "desktop/pref_pages.h"
#include "net/datagram.h"
#include "qt_fixture.h"
#include "ui_pm/info_dialogs.h"
#include "ui_pm/main_window.h"
#include "ui_pm/prefs_notebook.h"

namespace {

using test::when_open;

class dialogs_test : public test::mervok2_test {
 protected:
  // The program on EXTRA and NETWORK (keys of its [Network]), its main
  // window up to the first apply.
  void start(const std::string& extra = "", const std::string& network = "") {
    write_ini(extra + loopback_hosts() + "IntervalBroadcast=0\n" + network);
    w_ = mervok2_test::open();
    ASSERT_TRUE(w_);
    QCoreApplication::processEvents();  // the first apply
    ASSERT_NE(w_->windowTitle(), "");
  }

  // The command's dialog, shown over the main window.
  template <class D>
  D* open(int command) {
    w_->command(command);
    QCoreApplication::processEvents();
    auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
    EXPECT_TRUE(d) << "command " << command;
    return d;
  }

  prefs_notebook* notebook(int command = CMD_PREFERENCES) { return open<prefs_notebook>(command); }

  template <class W>
  static W* control(prefs_notebook* n, int id) {
    auto* c = qobject_cast<W*>(n->control(id));
    EXPECT_TRUE(c) << id;
    return c;
  }

  static void type_into(prefs_notebook* n, int id, const QString& text) {
    auto* e = control<QLineEdit>(n, id);
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
  }

  // Closes N as its close box does; its changeFlags. N is gone afterwards.
  static std::uint32_t close(prefs_notebook* n) {
    n->close();
    EXPECT_TRUE(n->closed());
    const std::uint32_t changes = n->changes();
    QCoreApplication::processEvents();
    return changes;
  }

  // What the program sends a peer that asks who it is. The peer sits at
  // 127.0.0.2: the program drops what comes from its own addresses.
  std::string identity_reply() {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(s, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(0x7f000002);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(0x7f000001);
    to.sin_port = htons(port_);
    const std::string query = net::build_query();
    ::sendto(s, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    timeval limit{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buf[1100];
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    ::close(s);
    return n < 0 ? std::string("<none>") : std::string(buf, static_cast<std::size_t>(n));
  }

  void post_identity(const std::string& fields, const std::string& address) {
    test::arrive(*prog_, "SendUserId\n" + fields + std::string(1, '\0'), address);
    QCoreApplication::processEvents();
  }
};

// 303 opens the first page, 306 "About"; every tab with its pages, status
// lines and arrows; every field named by its label; the number ranges wrap.
TEST_F(dialogs_test, OpensAtMainOrAboutWithItsTabsPagesAndNames) {
  start("[Main]\nCtrlDist=2\n[Settings]\nmonitorSize=95\n[Sound]\nBeepTime=1\n");
  prefs_notebook* n = notebook();
  ASSERT_TRUE(n);
  EXPECT_EQ(n->windowTitle(), "Preference");
  EXPECT_EQ(n->current_page(), 0);
  QTabWidget* tabs = n->tabs();
  ASSERT_EQ(tabs->count(), 5);
  const char* tab_texts[] = {"&Main", "&Network", "&Sound", "&Colour", "&About"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(tabs->tabText(i), tab_texts[i]);

  // The arrows turn the pages of a tab; the status line follows.
  auto status_of = [n] {
    for (QLabel* l : n->tabs()->currentWidget()->findChildren<QLabel*>())
      if (l->isVisibleTo(n) && l->text().startsWith("Page ")) return l->text();
    return QString();
  };
  EXPECT_EQ(status_of(), "Page 1 of 3");
  QList<QToolButton*> arrows = tabs->currentWidget()->findChildren<QToolButton*>();
  ASSERT_EQ(arrows.size(), 2);
  QToolButton* back = arrows[0]->arrowType() == Qt::LeftArrow ? arrows[0] : arrows[1];
  QToolButton* forward = back == arrows[0] ? arrows[1] : arrows[0];
  EXPECT_FALSE(back->isEnabled());
  forward->click();
  forward->click();
  EXPECT_EQ(n->current_page(), 2);
  EXPECT_EQ(status_of(), "Page 3 of 3");
  EXPECT_FALSE(forward->isEnabled());
  n->turn_to(4);
  EXPECT_EQ(tabs->currentIndex(), 1);
  EXPECT_EQ(status_of(), "Page 2 of 3");
  n->turn_to(6);
  EXPECT_EQ(status_of(), "") << "one page, no status line";

  // Accessible names: the label without its mnemonic mark.
  struct named {
    int id;
    const char* name;
  } names[] = {{IDC_PREFS_SAVE_PLACE, "Save window position and size"},
               {IDC_PREFS_CTRL_DIST, "The distance between controls"},
               {IDC_PREFS_USER_NAME, "User name"},
               {IDC_PREFS_MONITOR, "Size"},
               {IDC_PREFS_INTERVAL, "Interval broadcast (sec)"},
               {IDC_PREFS_HOST, "Host addresses"},
               {IDC_PREFS_HOST_ADD, "Add"},
               {IDC_PREFS_HOST_DEL, "Delete"},
               {IDC_PREFS_PROXY_PORT, "Port:"},
               {IDC_PREFS_PROXY_PASSWORD, "Password:"},
               {IDC_PREFS_IGNORE_DEL, "Delete"},
               {IDC_PREFS_BEEP_FREQ, "Beep freq"},
               {IDC_PREFS_COLOURS, "Colours"},
               {IDC_PREFS_SAMPLE, "Sample"},
               {IDC_PREFS_COLOUR_CHANGE, "Change"}};
  for (const named& c : names) {
    ASSERT_TRUE(n->control(c.id)) << c.id;
    EXPECT_EQ(n->control(c.id)->accessibleName(), c.name) << c.id;
  }
  for (int id : {IDC_PREFS_CLEAR_INPUT, IDC_PREFS_TIME_FORMAT, IDC_PREFS_ENABLE_PROXY,
                 IDC_PREFS_IGNORE_HOST, IDC_PREFS_SOUND_DEVICE, IDC_PREFS_SYSTEM_COLOURS})
    EXPECT_FALSE(n->control(id)->accessibleName().isEmpty()) << id;
  EXPECT_FALSE(n->control(IDC_PREFS_WINDOW_COLOUR)) << "no UseColorWindow control";
  EXPECT_EQ(control<QLineEdit>(n, IDC_PREFS_PROXY_PASSWORD)->echoMode(), QLineEdit::Password);

  // Arrows only, wrapping at either end; the port also takes digits.
  struct spin_case {
    int id;
    int steps;
    const char* shown;
  } spins[] = {{IDC_PREFS_MONITOR, +6, "10"},
               {IDC_PREFS_CTRL_DIST, -3, "50"},
               {IDC_PREFS_BEEP_TIME, -2, "60000"}};
  ASSERT_EQ(control<QAbstractSpinBox>(n, IDC_PREFS_MONITOR)->text(), "95");
  for (const spin_case& s : spins) {
    auto* spin = control<QAbstractSpinBox>(n, s.id);
    EXPECT_TRUE(spin->findChild<QLineEdit*>()->isReadOnly()) << s.id;
    spin->stepBy(s.steps);
    EXPECT_EQ(spin->text(), s.shown) << s.id;
  }
  auto* port = control<QAbstractSpinBox>(n, IDC_PREFS_PROXY_PORT);
  QLineEdit* port_digits = port->findChild<QLineEdit*>();
  EXPECT_FALSE(port_digits->isReadOnly());
  port_digits->selectAll();
  QTest::keyClicks(port, "7x00099");
  EXPECT_EQ(port->text(), "70009") << "five digits, nothing else";

  n->turn_to(0);
  close(n);
  // The port is kept as its low 16 bits.
  EXPECT_EQ(prog_->settings().proxyPort, 70009 & 0xFFFF);
  EXPECT_EQ(prog_->settings().monitorSize, 10);
  EXPECT_EQ(prog_->settings().BeepTime, 60000);

  n = notebook(CMD_ABOUT);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->current_page(), desk::PAGE_ABOUT);
  EXPECT_EQ(n->tabs()->currentIndex(), 4);
  bool version = false, compiled = false;
  for (QLabel* l : n->tabs()->currentWidget()->findChildren<QLabel*>()) {
    version |= l->text() == "Mervok v2.3";
    compiled |= l->text().startsWith("Compiled on ");
  }
  EXPECT_TRUE(version);
  EXPECT_TRUE(compiled);
}

// Closing at once changes nothing but the window-colour flag, which has no
// control here.
TEST_F(dialogs_test, ClosingAtOnceAppliesNothingButStoresUseColorWindowZero) {
  start("[Main]\nUserName=anna\nUserName2=bob\n[Colours]\nUseColorWindow=1\n");
  const std::string title = w_->windowTitle().toStdString();
  for (int command : {CMD_PREFERENCES, CMD_ABOUT}) {
    prefs_notebook* n = notebook(command);
    ASSERT_TRUE(n);
    EXPECT_EQ(close(n), 0u) << command;
    EXPECT_EQ(prog_->settings().UseColorWindow, 0);
    EXPECT_EQ(w_->windowTitle().toStdString(), title);
    EXPECT_EQ(prog_->settings().Hosts.count(), 1);
  }
  // Esc is a way out as well, and it too accepts.
  prefs_notebook* n = notebook();
  ASSERT_TRUE(n);
  type_into(n, IDC_PREFS_USER_NAME, "carl");
  QPointer<prefs_notebook> gone(n);
  QTest::keyClick(n, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(prog_->settings().UserName, "carl");
}

// A new name is in the title at once and in the next identity reply.
TEST_F(dialogs_test, ANewUserNameReachesTheTitleAndTheNextIdentityReply) {
  start("[Main]\nUserName=anna\n");
  EXPECT_EQ(identity_reply().substr(0, 16), "SendUserId\nanna\n");
  prefs_notebook* n = notebook();
  ASSERT_TRUE(n);
  type_into(n, IDC_PREFS_USER_NAME, "Boris the long name");  // 15 characters at most
  EXPECT_EQ(control<QLineEdit>(n, IDC_PREFS_USER_NAME)->text(), "Boris the long ");
  type_into(n, IDC_PREFS_USER_NAME, "boris");
  EXPECT_EQ(close(n), static_cast<std::uint32_t>(core::CHANGE_USERNAMES));
  EXPECT_EQ(w_->windowTitle(), "Mervok v2.3. User: boris (Online)");
  EXPECT_EQ(identity_reply().substr(0, 17), "SendUserId\nboris\n");
  EXPECT_EQ(read_ini()["Main"]["UserName"], "boris") << "written at the accept, not at the quit";
}

// Text set without a key (as the accessibility interface, a paste or an
// input method sets it) is taken as typed text is; the notebook's own loads
// are not edits.
TEST_F(dialogs_test, TextSetWithoutTypingIsTaken) {
  start("[Main]\nUserName=anna\n");
  prefs_notebook* n = notebook();
  ASSERT_TRUE(n);
  control<QLineEdit>(n, IDC_PREFS_USER_NAME)->setText("carol");
  auto* host = qobject_cast<QLineEdit*>(n->findChild<QLineEdit*>("1033"));
  ASSERT_TRUE(host);
  host->setText("127.0.0.2");  // loopback only: the accept queries it
  auto* add = qobject_cast<QPushButton*>(n->findChild<QPushButton*>("1035"));
  ASSERT_TRUE(add);
  add->click();
  n->undo();
  EXPECT_EQ(control<QLineEdit>(n, IDC_PREFS_USER_NAME)->text(), "anna")
      << "Undo loads the old name";
  control<QLineEdit>(n, IDC_PREFS_USER_NAME)->setText("carol");
  host->setText("127.0.0.3");
  add->click();
  // A line selected without being made current, as the accessible list
  // selects it, is the one Delete takes.
  auto* hosts = qobject_cast<QListWidget*>(n->findChild<QListWidget*>("1034"));
  ASSERT_TRUE(hosts);
  ASSERT_EQ(hosts->count(), 2);
  host->setText("127.0.0.4");
  add->click();
  ASSERT_EQ(hosts->count(), 3);
  hosts->clearSelection();
  hosts->selectionModel()->select(hosts->model()->index(0, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(host->text(), "127.0.0.1") << "the selected line in the field";
  qobject_cast<QPushButton*>(n->findChild<QPushButton*>("1037"))->click();
  // The value the accessible spin box reads and sets, within the range.
  auto* interval = n->findChild<QAbstractSpinBox*>("1031");
  ASSERT_TRUE(interval);
  EXPECT_EQ(interval->property("value").toInt(), 0);
  EXPECT_EQ(interval->property("maximum").toInt(), 3600);
  interval->setProperty("value", 99999);
  EXPECT_EQ(interval->property("value").toInt(), 3600);
  interval->setProperty("value", 120);
  EXPECT_EQ(interval->text(), "120");

  EXPECT_NE(close(n) & core::CHANGE_USERNAMES, 0u);
  const core::global_var& g = prog_->settings();
  EXPECT_EQ(g.UserName, "carol");
  ASSERT_EQ(g.Hosts.count(), 2);
  EXPECT_EQ(g.Hosts[0]->name, "127.0.0.3");
  EXPECT_EQ(g.Hosts[1]->name, "127.0.0.4");
  EXPECT_EQ(g.IntervalBroadcast, 120);
}

// Undo brings back what the notebook opened with; Default then close gives
// every setting the notebook shows its default.
TEST_F(dialogs_test, UndoRestoresAndDefaultResetsEveryShownSetting) {
  start(
      "[Main]\nUserName=anna\nUserName2=bob\nUserInfo=here\nCtrlDist=9\nShowMenu=0\n"
      "savePosAndSize=0\nClearInput=0\nOnTop=1\nConfirmQuit=1\nEscMinimizeKey=1\n"
      "[Settings]\nInsertTime=2\nPopUp=2\nEnableMonitor=0\nmonitorSize=55\n"
      "[Proxy]\nenableProxy=0\nproxyServer=relay\nproxyPort=1081\nproxyUsername=u\n"
      "[Sound]\nPlaySound=2\nPlayMessage=1\nBeepFreq=900\nBeepTime=70\n"
      "[Colours]\nUseSystemColours=0\nDialogFG=255\n",
      "IgnoreHosts=1\nIgnoreHost0=10.1.1.1\n");
  const int show_menu = prog_->settings().ShowMenu;
  prefs_notebook* n = notebook();
  ASSERT_TRUE(n);
  type_into(n, IDC_PREFS_USER_NAME, "zed");
  control<QCheckBox>(n, IDC_PREFS_SHOW_MENU)->click();
  control<QComboBox>(n, IDC_PREFS_SOUND_DEVICE)->setCurrentIndex(0);
  n->undo();
  EXPECT_EQ(control<QLineEdit>(n, IDC_PREFS_USER_NAME)->text(), "anna");
  EXPECT_EQ(control<QCheckBox>(n, IDC_PREFS_SHOW_MENU)->isChecked(), show_menu != 0);
  EXPECT_EQ(control<QComboBox>(n, IDC_PREFS_SOUND_DEVICE)->currentIndex(), 2);

  for (QPushButton* b : n->findChildren<QPushButton*>())
    if (b->text() == "&Default") b->click();
  EXPECT_EQ(control<QLineEdit>(n, IDC_PREFS_USER_NAME)->text(), "User");
  EXPECT_EQ(control<QListWidget>(n, IDC_PREFS_HOSTS)->count(), 0);
  // The colour list takes input once system colours are off.
  EXPECT_TRUE(control<QCheckBox>(n, IDC_PREFS_SYSTEM_COLOURS)->isChecked());
  EXPECT_FALSE(n->control(IDC_PREFS_COLOURS)->isEnabled());
  EXPECT_FALSE(n->control(IDC_PREFS_COLOUR_CHANGE)->isEnabled());

  // The loopback host again, through the list's own controls: an empty
  // list would make the program broadcast.
  n->turn_to(3);
  type_into(n, IDC_PREFS_HOST, "127.0.0.9");
  control<QPushButton>(n, IDC_PREFS_HOST_ADD)->click();
  EXPECT_EQ(control<QLineEdit>(n, IDC_PREFS_HOST)->text(), "") << "Add empties the field";
  type_into(n, IDC_PREFS_HOST, "127.0.0.1");
  control<QListWidget>(n, IDC_PREFS_HOSTS)->setCurrentRow(0);
  EXPECT_EQ(control<QLineEdit>(n, IDC_PREFS_HOST)->text(), "127.0.0.9")
      << "selecting copies the line";
  type_into(n, IDC_PREFS_HOST, "127.0.0.1");
  control<QPushButton>(n, IDC_PREFS_HOST_CHANGE)->click();
  ASSERT_EQ(control<QListWidget>(n, IDC_PREFS_HOSTS)->count(), 1);
  EXPECT_EQ(control<QListWidget>(n, IDC_PREFS_HOSTS)->item(0)->text(), "127.0.0.1");
  close(n);

  const core::global_var d;
  const core::global_var& g = prog_->settings();
  EXPECT_EQ(g.UserName, d.UserName);
  EXPECT_EQ(g.UserName2, d.UserName2);
  EXPECT_EQ(g.activeUserName, d.UserName);
  EXPECT_EQ(g.UserInfo, d.UserInfo);
  EXPECT_EQ(g.CtrlDist, d.CtrlDist);
  EXPECT_EQ(g.ShowMenu, d.ShowMenu);
  EXPECT_EQ(g.savePosAndSize, d.savePosAndSize);
  EXPECT_EQ(g.ClearInput, d.ClearInput);
  EXPECT_EQ(g.OnTop, d.OnTop);
  EXPECT_EQ(g.ConfirmQuit, d.ConfirmQuit);
  EXPECT_EQ(g.EscMinimizeKey, d.EscMinimizeKey);
  EXPECT_EQ(g.InsertTime, d.InsertTime);
  EXPECT_EQ(g.PopUp, d.PopUp);
  EXPECT_EQ(g.EnableMonitor, d.EnableMonitor);
  EXPECT_EQ(g.monitorSize, d.monitorSize);
  EXPECT_EQ(g.enableProxy, d.enableProxy);
  EXPECT_EQ(g.proxyServer, d.proxyServer);
  EXPECT_EQ(g.proxyPort, d.proxyPort);
  EXPECT_EQ(g.proxyUsername, d.proxyUsername);
  EXPECT_EQ(g.PlaySound, d.PlaySound);
  EXPECT_EQ(g.PlayMessage, d.PlayMessage);
  EXPECT_EQ(g.BeepFreq, d.BeepFreq);
  EXPECT_EQ(g.BeepTime, d.BeepTime);
  EXPECT_EQ(g.UseSystemColours, d.UseSystemColours);
  EXPECT_EQ(g.IgnoreHosts.count(), 0);
  EXPECT_EQ(g.colours[core::COL_DIALOG_FG], d.colours[core::COL_DIALOG_FG]);
  ASSERT_EQ(g.Hosts.count(), 1);
  EXPECT_EQ(g.Hosts[0]->name, "127.0.0.1");
  EXPECT_EQ(w_->windowTitle(), "Mervok v2.3. User: User (Online)");
}

// "Change" opens the chooser at the chosen colour; its choice goes into the
// sample and, at the close, into the settings; closing it without a choice
// keeps the colour.
TEST_F(dialogs_test, TheColourChooserStartsAtTheColourAndReturnsTheChoice) {
  start("[Colours]\nUseSystemColours=1\nUsersFG=123456\nUsersBG=00ff00\n");
  prefs_notebook* n = notebook();
  ASSERT_TRUE(n);
  n->turn_to(7);
  EXPECT_FALSE(n->control(IDC_PREFS_COLOURS)->isEnabled());
  control<QCheckBox>(n, IDC_PREFS_SYSTEM_COLOURS)->click();
  EXPECT_TRUE(n->control(IDC_PREFS_COLOURS)->isEnabled());
  control<QListWidget>(n, IDC_PREFS_COLOURS)->setCurrentRow(3);  // User list background
  QLineEdit* sample = control<QLineEdit>(n, IDC_PREFS_SAMPLE);
  EXPECT_EQ(sample->palette().color(QPalette::Text), QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(sample->palette().color(QPalette::Base), QColor(0, 0xff, 0));

  QColor started;
  QString title;
  auto cancel = when_open<QColorDialog>([&](QColorDialog* d) {
    started = d->currentColor();
    title = d->windowTitle();
    d->setCurrentColor(Qt::red);
    d->reject();
  });
  control<QPushButton>(n, IDC_PREFS_COLOUR_CHANGE)->click();
  EXPECT_EQ(started, QColor(0, 0xff, 0));
  EXPECT_EQ(title, "Edit colour");
  EXPECT_EQ(sample->palette().color(QPalette::Base), QColor(0, 0xff, 0)) << "no choice";

  control<QListWidget>(n, IDC_PREFS_COLOURS)->setCurrentRow(2);  // its foreground
  auto choose = when_open<QColorDialog>([&](QColorDialog* d) {
    started = d->currentColor();
    d->setCurrentColor(QColor(0xab, 0xcd, 0xef));
    d->accept();
  });
  control<QPushButton>(n, IDC_PREFS_COLOUR_CHANGE)->click();
  EXPECT_EQ(started, QColor(0x12, 0x34, 0x56));
  EXPECT_EQ(sample->palette().color(QPalette::Text), QColor(0xab, 0xcd, 0xef));
  close(n);
  EXPECT_EQ(prog_->settings().colours[core::COL_USERS_FG], 0xabcdefu);
  EXPECT_EQ(prog_->settings().colours[core::COL_USERS_BG], 0x00ff00u);
  EXPECT_EQ(prog_->settings().UseSystemColours, 0);
  EXPECT_EQ(w_->users()->palette().color(QPalette::Text), QColor(0xab, 0xcd, 0xef));
}

// The user information shows its snapshot: a peer that leaves while it is
// open can still be chosen; the next opening shows the list as it is.
TEST_F(dialogs_test, UserInfoKeepsItsSnapshotWhilePeersLeave) {
  start();
  auto* d = open<user_info_dialog>(CMD_USER_INFO);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), "User info");
  EXPECT_EQ(d->names()->count(), 0) << "no peers, no names";
  for (QLineEdit* f : d->fields()) EXPECT_EQ(f->text(), "");
  d->close();
  QCoreApplication::processEvents();

  post_identity("ann\nLinux 6\n0\n \nMervok v2.3", "10.0.0.5");
  post_identity("bob\nOS/2\n1\nlunch\nMervok v2.3", "10.0.0.6");
  d = open<user_info_dialog>(CMD_USER_INFO);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->names()->count(), 2);
  EXPECT_EQ(d->names()->currentText(), "ann");
  ASSERT_EQ(d->fields().size(), 5u);
  EXPECT_EQ(d->fields()[0]->text(), "Online");
  EXPECT_EQ(d->fields()[1]->text(), "10.0.0.5");
  EXPECT_EQ(d->fields()[3]->text(), " ") << "an empty info is a blank";
  EXPECT_EQ(d->names()->accessibleName(), "User name");
  EXPECT_EQ(d->fields()[1]->accessibleName(), "IP address");

  // bob goes while the dialog is open.
  const core::global_var& g = prog_->settings();
  for (int i = 0; i < g.peers.count(); ++i)
    if (g.peers[i]->name == "bob") prog_->remove_aged_peer(i);
  QCoreApplication::processEvents();
  ASSERT_EQ(g.peers.count(), 3);
  d->names()->setCurrentIndex(1);
  EXPECT_EQ(d->fields()[0]->text(), "Away");
  EXPECT_EQ(d->fields()[1]->text(), "10.0.0.6");
  EXPECT_EQ(d->fields()[2]->text(), "OS/2");
  EXPECT_EQ(d->fields()[3]->text(), "lunch");
  EXPECT_EQ(d->fields()[4]->text(), "Mervok v2.3");
  QTest::keyClick(d, Qt::Key_Escape);
  QCoreApplication::processEvents();

  d = open<user_info_dialog>(CMD_USER_INFO);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->names()->count(), 1);
  QPointer<user_info_dialog> gone(d);
  QTest::keyClick(d->names(), Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_TRUE(gone.isNull()) << "Enter ends it";
}

// The key field shows each peer's key state; only a changed key can be
// accepted, and once the program takes it the dialog shows it trusted.
TEST_F(dialogs_test, UserInfoShowsTheKeyAndAcceptsAChangedOne) {
  start();
  post_identity("cy\nLinux 6\n0\n \nMervok v2.3", "10.0.0.7");
  post_identity("bob\nLinux 6\n0\n \nMervok v2.3", "10.0.0.6");
  post_identity("ann\nLinux 6\n0\n \nMervok v2.3", "10.0.0.5");
  core::global_var& g = prog_->settings();
  const std::string own(32, '\x11'), bobs(32, '\x22'), cys(32, '\x33');
  g.ownKey = own;
  bool changed_listed = false;
  for (int i = 0; i < g.peers.count(); ++i) {
    core::user_entry* e = g.peers[i];
    if (e->name == "bob") {
      e->key = bobs;
      e->keyTrust = core::KEY_TRUSTED;
    } else if (e->name == "cy") {
      e->key = cys;
      e->keyTrust = core::KEY_CHANGED;
      changed_listed = true;
    }
  }
  ASSERT_TRUE(changed_listed);
  // Found anew: taking the key may rebuild the entries.
  const auto trust_of = [&](const std::string& name) {
    for (int i = 0; i < g.peers.count(); ++i)
      if (!g.peers[i]->separator && g.peers[i]->name == name) return g.peers[i]->keyTrust;
    return -1;
  };

  auto* d = open<user_info_dialog>(CMD_USER_INFO);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->names()->count(), 3);
  EXPECT_EQ(d->key()->objectName(), QString::number(IDC_INFO_KEY));
  EXPECT_EQ(d->key()->accessibleName(), "Key");
  EXPECT_TRUE(d->key()->isReadOnly());
  EXPECT_EQ(d->accept_key()->text(), "&Accept new key");
  EXPECT_EQ(d->key()->toPlainText(), "None: lines travel in clear");
  EXPECT_FALSE(d->accept_key()->isEnabled());

  d->names()->setCurrentIndex(1);
  const QString trusted = QString::fromStdString(
      crypto::safety_number_lines(crypto::safety_number(own, bobs), 3, "\n"));
  EXPECT_EQ(d->key()->toPlainText(), trusted);
  EXPECT_FALSE(d->accept_key()->isEnabled());
  // The three lines show whole, without scrolling.
  EXPECT_GE(d->key()->viewport()->height(), 3 * d->key()->fontMetrics().lineSpacing());
  EXPECT_GE(d->key()->viewport()->width(),
            d->key()->fontMetrics().horizontalAdvance(trusted.section('\n', 0, 0)));

  d->names()->setCurrentIndex(2);
  EXPECT_EQ(d->names()->currentText(), "cy (key changed)");
  EXPECT_TRUE(d->key()->toPlainText().startsWith("The key changed and is not accepted\n"));
  ASSERT_TRUE(d->accept_key()->isEnabled());
  QTest::mouseClick(d->accept_key(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(trust_of("cy"), core::KEY_TRUSTED) << "the program took the key";
  EXPECT_EQ(d->names()->currentText(), "cy");
  EXPECT_EQ(d->key()->toPlainText(), QString::fromStdString(crypto::safety_number_lines(
                                         crypto::safety_number(own, cys), 3, "\n")));
  EXPECT_FALSE(d->accept_key()->isEnabled());

  // Without a key of its own: a note, and Enter still ends the dialog.
  d->close();
  QCoreApplication::processEvents();
  g.ownKey.clear();
  d = open<user_info_dialog>(CMD_USER_INFO);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->key()->toPlainText(), "None: lines travel in clear\nEncryption is off on this side");
  QPointer<user_info_dialog> gone(d);
  d->accept_key()->setEnabled(true);
  d->accept_key()->setFocus();
  QTest::keyClick(d->accept_key(), Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_TRUE(gone.isNull()) << "Enter ends it, also on the button";
}

// The menu's "Error log" opens the listing: a line per peer, Online first.
TEST_F(dialogs_test, TheErrorLogItemListsThePeers) {
  start();
  post_identity("ann\nLinux 6\n0\nhi\nMervok v2.3", "10.0.0.5");
  post_identity("alice\nWindows 9x\n1\nlunch\nMervok v2.3", "192.168.1.7");
  post_identity("bob\nOS/2\n0\n \nMervok v2.3", "10.0.0.6");
  const desk::menu_entry* item =
      desk::find_entry(desk::pm_menu_bar(&prog_->settings()).items, CMD_PEER_LISTING);
  ASSERT_TRUE(item);
  QAction* listing = test::menu_action(w_->menuBar()->actions(), CMD_PEER_LISTING);
  ASSERT_TRUE(listing);
  listing->trigger();
  QCoreApplication::processEvents();
  auto* d = qobject_cast<peer_listing_dialog*>(QApplication::activeModalWidget());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), "Error log");
  const QStringList lines = d->text()->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 4) << d->text()->toPlainText().toStdString();
  // In the list's order, numbered without the separators.
  const core::global_var& g = prog_->settings();
  int k = 0;
  for (int i = 0; i < g.peers.count(); ++i)
    if (!g.peers[i]->separator) {
      const std::string start = std::to_string(k + 1) + ". " + g.peers[i]->name + " (";
      EXPECT_TRUE(lines[k++].startsWith(QString::fromStdString(start))) << start;
    }
  EXPECT_TRUE(lines.contains("1. bob (10.0.0.6) Online. OS/2 ( )") ||
              lines.contains("2. bob (10.0.0.6) Online. OS/2 ( )"));
  EXPECT_EQ(lines[2], "3. alice (192.168.1.7) Away. Windows 9x (lunch)") << "Away after Online";
  EXPECT_EQ(lines[3], "");
  EXPECT_TRUE(d->text()->isReadOnly());
  // Enter ends it, from its text too.
  QPointer<peer_listing_dialog> gone(d);
  QTest::keyClick(d->text(), Qt::Key_Return);
  QCoreApplication::processEvents();
  EXPECT_TRUE(gone.isNull());
}

}  // namespace

// The About page's link, drawn on a light and a dark theme: the theme's link
// colour where it reads, a lighter one on the dark page. MERVOK_SHOT_DIR
// keeps a picture of each page.
TEST_F(dialogs_test, AboutLinkReadsOnLightAndDarkThemes) {
  static const struct {
    const char* theme;
    QColor window, text, link;
    bool kept;  // the theme's own link colour is drawn
  } themes[] = {
      {"light", QColor(0xef, 0xef, 0xef), Qt::black, QColor(0x00, 0x00, 0xff), true},
      {"dark", QColor(0x35, 0x35, 0x35), Qt::white, QColor(0x2a, 0x82, 0xda), false},
      {"dark-blue-link", QColor(0x20, 0x20, 0x20), QColor(0xdd, 0xdd, 0xdd), QColor(0, 0, 0xff),
       false},
  };
  const QPalette before = QApplication::palette();
  start();
  for (const auto& t : themes) {
    SCOPED_TRACE(t.theme);
    QPalette p = before;
    p.setColor(QPalette::Window, t.window);
    p.setColor(QPalette::WindowText, t.text);
    p.setColor(QPalette::Base, t.window.darker(120));
    p.setColor(QPalette::Text, t.text);
    p.setColor(QPalette::Button, t.window);
    p.setColor(QPalette::ButtonText, t.text);
    p.setColor(QPalette::Link, t.link);
    QApplication::setPalette(p);
    prefs_notebook* n = notebook(CMD_ABOUT);
    ASSERT_TRUE(n);
    auto* link = n->findChild<QLabel*>(QString::number(IDC_PREFS_LINK));
    ASSERT_TRUE(link);
    QCoreApplication::processEvents();
    // What is on the screen: the darkest or lightest pixel of the text, as
    // far from the page as the text gets.
    const QImage shot = n->grab().toImage();
    const QRect r(link->mapTo(n, QPoint(0, 0)), link->size());
    const core::colour page = t.window.rgb() & 0xFFFFFF;
    double best = 1;
    QColor drawn;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        const double ratio = desk::contrast_ratio(c.rgb() & 0xFFFFFF, page);
        if (ratio > best) best = ratio, drawn = c;
      }
    EXPECT_GE(best, desk::READABLE_CONTRAST) << drawn.name().toStdString();
    EXPECT_EQ(drawn == t.link, t.kept) << drawn.name().toStdString();
    if (const char* dir = std::getenv("MERVOK_SHOT_DIR"))
      shot.save(QString("%1/mervok2-about-%2.png").arg(dir, t.theme));
    close(n);
  }
  QApplication::setPalette(before);
}
