// mervok2's main window from the settings file to the settings file.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/program.h"
#include "arrive.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "desktop/menus.h"
#include "desktop/panel_layout.h"
#include "ini_sections.h"
#include "net/datagram.h"
#include "qt_fixture.h"
#include "udp_probe.h"
#include "ui_pm/activity_monitor.h"
#include "ui_pm/end_requests.h"
#include "ui_pm/main_window.h"
#include "ui_pm/start.h"

namespace {

using test::ini_map;

// The modal box that came up, answered with a button.
struct seen_box {
  QString caption, text;
};

class ui_pm_test : public test::mervok2_test {
 protected:
  // While the result lives, answers the next modal box with BUTTON and
  // records it in SEEN.
  static std::unique_ptr<QTimer> answer_box(QMessageBox::StandardButton button, seen_box* seen) {
    return test::when_open<QMessageBox>([button, seen](QMessageBox* box) {
      seen->caption = box->windowTitle();
      seen->text = box->text();
      box->button(button)->click();
    });
  }

  // Counts the window's "program ends" signals.
  static std::shared_ptr<int> count_ends(main_window& w) {
    auto n = std::make_shared<int>(0);
    QObject::connect(&w, &main_window::ended, [n] { ++*n; });
    return n;
  }

  static int desktop_bottom() {
    const QRect s = QGuiApplication::primaryScreen()->geometry();
    return s.y() + s.height();
  }
};

const char* const all_sections[] = {"Main",  "Network", "Proxy", "Settings",
                                    "Sound", "Colours", "Fonts", "Security"};

// The window forwards posts, timers, commands and its close to the program,
// and shows what the program pushes.
TEST_F(ui_pm_test, FirstStartForwardsToTheProgramAndExitFillsTheFile) {
  write_ini(loopback_hosts());
  auto w = open();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->objectName(), "Mervok v2.3");
  EXPECT_EQ(w->windowTitle(), "") << "the title comes with the first apply";
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(w->geometry(), QRect(area.x() + (area.width() - 500) / 2,
                                 area.y() + (area.height() - 300) / 2, 500, 300))
      << "a first start is in the middle of the work area";

  const core::global_var& g = prog_->settings();
  prog_->rebuild_peer_list();
  test::arrive(*prog_, net::build_identity("ann", "OS", 0, "i", "c"));
  QCoreApplication::processEvents();
  EXPECT_EQ(g.peers.count(), 3) << "a received identity reaches the peer list";

  // The rounds query only the window's own address: it drops them.
  desk_.timer_start(TIMER_DISCOVERY, 5);
  test::pump_until([&] { return g.discoveryRound >= 2; });
  desk_.timer_stop(TIMER_DISCOVERY);
  EXPECT_GE(g.discoveryRound, 2) << "the timer runs discovery rounds";

  w->command(CMD_STATUS_AWAY);
  EXPECT_EQ(w->windowTitle(), "Mervok v2.3. User: User (Away)");

  // Where the window is once shown: the platform may have framed it by now.
  const QRect at_close = w->geometry();
  auto ends = count_ends(*w);
  w->command(CMD_EXIT);
  EXPECT_EQ(*ends, 0) << "the close request is posted";
  test::pump_until([&] { return *ends != 0; });
  EXPECT_EQ(*ends, 1);
  EXPECT_FALSE(w->isVisible());
  ini_map ini = read_ini();
  for (const char* s : all_sections) EXPECT_EQ(ini.count(s), 1u) << s;
  EXPECT_EQ(ini["Main"]["runApp"], "0");
  EXPECT_EQ(ini["Main"]["x"], std::to_string(at_close.x()));
  EXPECT_EQ(ini["Main"]["y"], std::to_string(desktop_bottom() - at_close.y() - at_close.height()));
  EXPECT_EQ(ini["Main"]["cx"], "500");
  EXPECT_EQ(ini["Main"]["cy"], "300");
  EXPECT_EQ(ini["Network"]["Host0"], "127.0.0.1");
  EXPECT_EQ(ini["Settings"]["Status"], "1");
}

// A place no screen holds and sizes no window can have are mended on the
// screen and saved as shown.
TEST_F(ui_pm_test, OutOfRangePlaceIsMendedAndSavedAsShown) {
  write_ini(std::string("[Main]\nx=-100000\ny=100000\ncx=-5\ncy=99999999\n"
                        "[Settings]\nEnableMonitor=1\nmonitorSize=2147483647\n"
                        "monitorX=99999\nmonitorY=-99999\n") +
            loopback_hosts());
  auto w = open();
  ASSERT_TRUE(w);
  QCoreApplication::processEvents();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect shown = w->geometry();
  const QRect frame = w->frameGeometry();
  EXPECT_TRUE(area.contains(frame)) << "the frame too: " << frame.x() << "," << frame.y() << " "
                                    << frame.width() << "x" << frame.height();
  EXPECT_GE(shown.width(), 500) << "the file's width is raised to its minimum";
  EXPECT_EQ(frame.height(), area.height()) << "no higher than the work area";
  ASSERT_TRUE(w->monitor());
  const QRect monitor = w->monitor()->geometry();
  EXPECT_EQ(monitor.width(), 100) << "the monitor stays a small picture";
  EXPECT_TRUE(area.contains(monitor));

  EXPECT_TRUE(w->close());
  ini_map ini = read_ini();
  EXPECT_EQ(ini["Main"]["x"], std::to_string(shown.x()));
  EXPECT_EQ(ini["Main"]["y"], std::to_string(desktop_bottom() - shown.y() - shown.height()));
  EXPECT_EQ(ini["Main"]["cx"], std::to_string(shown.width()));
  EXPECT_EQ(ini["Main"]["cy"], std::to_string(shown.height()));
  EXPECT_EQ(ini["Settings"]["monitorSize"], "100");
  EXPECT_EQ(ini["Settings"]["monitorX"], std::to_string(monitor.x()));
  EXPECT_EQ(ini["Settings"]["monitorY"],
            std::to_string(desktop_bottom() - monitor.y() - monitor.height()));
}

// A first monitor stands beside the window, not over its buttons.
TEST_F(ui_pm_test, FirstMonitorStandsOffTheWindow) {
  write_ini(std::string("[Settings]\nEnableMonitor=1\n") + loopback_hosts());
  auto w = open();
  ASSERT_TRUE(w);
  QCoreApplication::processEvents();
  ASSERT_TRUE(w->monitor());
  const QRect monitor = w->monitor()->geometry();
  EXPECT_FALSE(monitor.intersects(w->geometry()));
  EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(monitor));
  EXPECT_TRUE(w->close());
}

TEST_F(ui_pm_test, PlaceIsMeasuredFromTheDesktopBottomBothWays) {
  write_ini(std::string("[Main]\nx=40\ny=50\ncx=520\ncy=340\n") + loopback_hosts());
  auto w = open();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->geometry(), QRect(40, desktop_bottom() - 50 - 340, 520, 340));

  w->setGeometry(100, 120, 600, 400);
  EXPECT_TRUE(w->close());
  ini_map ini = read_ini();
  EXPECT_EQ(ini["Main"]["x"], "100");
  EXPECT_EQ(ini["Main"]["y"], std::to_string(desktop_bottom() - 520));
  EXPECT_EQ(ini["Main"]["cx"], "600");
  EXPECT_EQ(ini["Main"]["cy"], "400");
}

TEST_F(ui_pm_test, StartsInTheSavedStateAndSavesTheStateItEndsIn) {
  struct state_case {
    const char* runApp;
    bool minimised, maximised;
  };
  for (const state_case& c : {state_case{"1", true, false}, state_case{"2", false, true}}) {
    SCOPED_TRACE(c.runApp);
    fresh_program();
    write_ini(std::string("[Main]\nrunApp=") + c.runApp + "\nx=40\n" + loopback_hosts());
    auto w = open();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isMinimized() || w->isMaximized()) << "placed first, as saved";
    // The first apply; a window is minimised once the platform shows it.
    test::pump_until(
        [&] { return w->isMinimized() == c.minimised && w->isMaximized() == c.maximised; });
    EXPECT_EQ(w->isMinimized(), c.minimised);
    EXPECT_EQ(w->isMaximized(), c.maximised);
    EXPECT_TRUE(w->close());
    ini_map ini = read_ini();
    EXPECT_EQ(ini["Main"]["runApp"], c.runApp);
    EXPECT_EQ(ini["Main"]["x"], "40") << "the place is kept only from a normal window";
  }
}

TEST_F(ui_pm_test, ConfirmQuitAsksAndOnlyYesSaves) {
  write_ini("[Settings]\nConfirmQuit=1\n" + loopback_hosts());
  const QByteArray before = file_bytes();
  auto w = open();
  ASSERT_TRUE(w);
  auto ends = count_ends(*w);

  seen_box seen;
  auto answer = answer_box(QMessageBox::No, &seen);
  EXPECT_FALSE(w->close());
  EXPECT_EQ(seen.caption, "Confirm");
  EXPECT_EQ(seen.text, "Are you sure you want to exit Mervok?");
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(*ends, 0);

  answer = answer_box(QMessageBox::Yes, &seen);
  EXPECT_TRUE(w->close());
  EXPECT_EQ(*ends, 1);
  EXPECT_EQ(read_ini().count("Fonts"), 1u);
}

TEST_F(ui_pm_test, FailedLoadShowsTheErrorBoxAndOpensNoWindow) {
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ini_)));  // cannot be a file
  seen_box seen;
  auto answer = answer_box(QMessageBox::Ok, &seen);
  EXPECT_FALSE(open());
  EXPECT_EQ(seen.caption, "Error");
  EXPECT_EQ(seen.text.toStdString(), "Could not open ini file " + ini_ + ": it is a directory");
}

// The window after its first apply: the window system's view of the app's
// data, and the way commands and keys take back to the program.
class ui_pm_running : public ui_pm_test {
 protected:
  void SetUp() override {
    ui_pm_test::SetUp();
    write_ini(extra_ + loopback_hosts());
    w_ = open();
    ASSERT_TRUE(w_);
    // The posted first apply.
    QCoreApplication::processEvents();
    ASSERT_NE(w_->windowTitle(), "");
    // The offscreen platform activates every window it shows, the monitor
    // too; a window manager leaves the focus with the main window.
    w_->activateWindow();
    QCoreApplication::processEvents();
  }

  static QAction* action(const QList<QAction*>& actions, int id) {
    return test::menu_action(actions, id);
  }

  // The Qt menu holds the entries in their order, labels, states and commands.
  static void expect_menu(const QList<QAction*>& got, const std::vector<desk::menu_entry>& want) {
    ASSERT_EQ(got.size(), static_cast<int>(want.size()));
    for (std::size_t i = 0; i < want.size(); ++i) {
      const desk::menu_entry& e = want[i];
      const QAction* a = got[static_cast<int>(i)];
      SCOPED_TRACE(e.label);
      EXPECT_EQ(a->isSeparator(), e.kind == desk::menu_kind::separator);
      if (e.kind == desk::menu_kind::separator) continue;
      EXPECT_EQ(a->text().toStdString(), desk::menu_text(e, '&'));
      EXPECT_EQ(a->isEnabled(), e.enabled);
      EXPECT_EQ(a->menu() != nullptr, e.kind == desk::menu_kind::submenu);
      if (e.kind == desk::menu_kind::command) {
        EXPECT_EQ(a->data().toInt(), e.id);
      }
      if (a->menu()) expect_menu(a->menu()->actions(), e.items);
    }
  }

  void key(QWidget* to, int k, Qt::KeyboardModifiers mods = Qt::NoModifier,
           const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QCoreApplication::sendEvent(to, &press);
  }

  // SOURCE: "address\nport", the port as the number it is in network order.
  void post_identity(const std::string& name, const std::string& source) {
    const std::size_t lf = source.find('\n');
    test::arrive(*prog_, net::build_identity(name, "OS", 0, "i", "c"), source.substr(0, lf),
                 static_cast<std::uint16_t>(std::stoul(source.substr(lf + 1))));
    QCoreApplication::processEvents();
  }

  std::string extra_;
};

TEST_F(ui_pm_running, ControlsMenuAndLayoutComeWithTheFirstApply) {
  main_window& w = *w_;
  EXPECT_EQ(w.input()->accessibleName(), "Message");
  EXPECT_EQ(w.input()->maxLength(), 512);
  EXPECT_EQ(w.send_all()->accessibleName(), "SendAll");
  EXPECT_EQ(w.send_all()->text(), "Send&All");
  EXPECT_TRUE(w.send_all()->isDefault());
  EXPECT_EQ(w.send_to()->accessibleName(), "SendTo");
  EXPECT_EQ(w.send_to()->text(), "&SendTo");
  EXPECT_EQ(w.users()->accessibleName(), "User list");
  EXPECT_EQ(w.users()->selectionMode(), QAbstractItemView::MultiSelection);
  EXPECT_EQ(w.messages()->accessibleName(), "Messages");
  EXPECT_TRUE(w.messages()->isReadOnly());
  EXPECT_EQ(w.messages()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(w.messages()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(w.users()->count(), 2) << "the two separators";

  const core::global_var& g = prog_->settings();
  ASSERT_TRUE(w.menuBar()->isVisible());
  expect_menu(w.menuBar()->actions(), desk::pm_menu_bar(&g).items);

  // Bottom-up from CtrlDist 10 in the client area; the controls do not overlap.
  const QWidget* panel = w.centralWidget();
  const int h = panel->height(), c = 10;
  const QRect list = w.users()->geometry(), view = w.messages()->geometry();
  const QRect input = w.input()->geometry(), to = w.send_to()->geometry();
  EXPECT_EQ(to.x(), c);
  EXPECT_EQ(h - to.bottom() - 1, c);
  EXPECT_EQ(h - input.bottom() - 1, c + 2);
  EXPECT_EQ(list.x(), c);
  EXPECT_EQ(list.y(), c) << "top margin";
  EXPECT_EQ(view.x(), 2 * c + list.width());
  EXPECT_EQ(view.right() + 1 + c, panel->width());
  EXPECT_EQ(input.width(), view.width());
  EXPECT_LT(list.bottom(), to.top());
  const QRect all = w.send_all()->geometry();
  EXPECT_EQ(all.right(), list.right()) << "SendAll ends under the list's right edge";
  EXPECT_LT(to.right(), all.left()) << "the two buttons side by side";

  // The growing controls follow a size change; the margins stay.
  const QSize before = panel->size();
  w.resize(w.width() + 40, w.height() + 30);
  QCoreApplication::processEvents();
  const QSize grown = panel->size() - before;
  ASSERT_EQ(grown, QSize(40, 30));
  EXPECT_EQ(w.messages()->geometry(), view.adjusted(0, 0, 40, 30));
  EXPECT_EQ(w.users()->geometry(), list.adjusted(0, 0, 0, 30));
  EXPECT_EQ(w.input()->geometry(), input.adjusted(0, 30, 40, 30));
  EXPECT_EQ(w.send_to()->geometry(), to.translated(0, 30));
}

TEST_F(ui_pm_running, MenuCommandsReachTheProgramAndTheApplyRebuildsTheMenu) {
  main_window& w = *w_;
  QAction* away = action(w.menuBar()->actions(), CMD_STATUS_AWAY);
  ASSERT_TRUE(away);
  away->trigger();
  EXPECT_EQ(w.windowTitle(), "Mervok v2.3. User: User (Away)");

  // Keys through the table, wherever the focus is.
  key(w.messages(), Qt::Key_1, Qt::AltModifier, "1");
  EXPECT_EQ(w.windowTitle(), "Mervok v2.3. User: User (Online)");
  key(w.users(), Qt::Key_3, Qt::AltModifier, "3");
  EXPECT_EQ(w.windowTitle(), "Mervok v2.3. User: User (DND)");

  QAction* change = action(w.menuBar()->actions(), desk::MENU_CHANGE_NAME);
  ASSERT_TRUE(change);
  EXPECT_FALSE(change->isEnabled()) << "no second name";

  core::global_var& g = prog_->settings();
  g.UserName2 = "bob";
  g.ShowMenu = 0;
  desk_.apply_window_settings(g, core::CHANGE_USERNAMES, false);
  EXPECT_TRUE(w.menuBar()->isVisible()) << "the menu is hidden only by its own bit";
  expect_menu(w.menuBar()->actions(), desk::pm_menu_bar(&g).items);
  QAction* second = action(w.menuBar()->actions(), CMD_USE_NAME2);
  ASSERT_TRUE(second);
  second->trigger();
  EXPECT_EQ(w.windowTitle(), "Mervok v2.3. User: bob (DND)");

  desk_.apply_window_settings(g, core::CHANGE_SHOWMENU, false);
  EXPECT_FALSE(w.menuBar()->isVisible());

  // "Error log" opens the peer listing.
  QAction* listing = action(w.menuBar()->actions(), CMD_PEER_LISTING);
  ASSERT_TRUE(listing);
  listing->trigger();
  QWidget* shown = QApplication::activeModalWidget();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->windowTitle(), "Error log");
  shown->close();

  // Clear Messages empties the view; Esc minimises only with EscMinimizeKey.
  action(w.menuBar()->actions(), CMD_CLEAR)->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.messages()->toPlainText(), "");
  desk_.view_append("first");
  QCoreApplication::processEvents();
  EXPECT_EQ(w.messages()->toPlainText(), "first") << "no line break ahead of a first line";
  key(w.input(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.isMinimized());
  g.EscMinimizeKey = 1;
  key(w.input(), Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_TRUE(w.isMinimized());
}

// A status command that names the status in force does nothing: no
// announcement goes out, as one does for a change.
TEST_F(ui_pm_running, AStatusCommandThatRepeatsTheStatusAnnouncesNothing) {
  main_window& w = *w_;
  test::probe peer;
  // Announcements go to the hosts at the port every instance listens on: here
  // the peer's. One within a second of the first apply's waits on a timer.
  prog_->settings().Port = peer.port;
  const auto heard = [&](int limit_ms) {
    std::string got = "<none>";
    test::pump_until(
        [&] {
          got = peer.receive(1);
          return got != "<none>";
        },
        limit_ms);
    return got;
  };
  const std::string title = w.windowTitle().toStdString();
  ASSERT_EQ(title, "Mervok v2.3. User: User (Online)");
  w.command(CMD_STATUS_ONLINE);
  EXPECT_EQ(heard(1500), "<none>");
  EXPECT_EQ(w.windowTitle().toStdString(), title);

  w.command(CMD_STATUS_AWAY);
  // The six fields, then the extension lines of this instance, signed.
  const std::string away = heard(5000);
  EXPECT_EQ(away.rfind(std::string("SendUserId\nUser\n") + prog_->settings().osDescription +
                           "\n1\n \nMervok v2.3\ninstance=" + prog_->settings().InstanceId +
                           "\ncaps=ack,utf8,box,peers,ping,round,files\nkey=",
                       0),
            0u)
      << away;
  EXPECT_EQ(away, prog_->network().identity());
  w.command(CMD_STATUS_AWAY);
  EXPECT_EQ(heard(1500), "<none>");
  EXPECT_EQ(w.windowTitle(), "Mervok v2.3. User: User (Away)");
}

TEST_F(ui_pm_running, IdentitiesFillTheListAndEnterSendsTheLineToThem) {
  main_window& w = *w_;
  test::probe peer;
  // Not 127.0.0.1: the window's own address, whose datagrams it drops.
  post_identity("ann", "127.0.0.2\n" + std::to_string(plat::to_net16(peer.port)));
  const core::global_var& g = prog_->settings();
  ASSERT_EQ(g.peers.count(), 3);
  ASSERT_EQ(w.users()->count(), 3);
  int ann = -1;
  for (int i = 0; i < g.peers.count(); ++i) {
    if (g.peers[i]->separator) continue;
    EXPECT_EQ(w.users()->item(i)->text(), "ann");
    ann = i;
  }
  ASSERT_GE(ann, 0);

  // Every selected separator drops out of the selection, the peer stays.
  w.users()->selectAll();
  ASSERT_EQ(w.users()->selectedItems().size(), 1);
  EXPECT_EQ(desk_.list_selection(), std::vector<int>{ann});

  w.input()->setText("hello");
  key(w.input(), Qt::Key_Return);
  EXPECT_EQ(peer.receive(), std::string("SendUserMsg\nUser\nhello", 22) + '\0');
  EXPECT_EQ(w.input()->text(), "") << "ClearInput";
  QCoreApplication::processEvents();
  EXPECT_NE(w.messages()->toPlainText().indexOf("hello"), -1) << "the echo";
  // One line per line the program wrote, none blank, the echo last.
  EXPECT_FALSE(w.messages()->toPlainText().contains("\n\n"));
  EXPECT_FALSE(w.messages()->toPlainText().startsWith("\n"));
  EXPECT_TRUE(w.messages()->toPlainText().endsWith("(User): hello"));

  // A character typed into the view goes to the input line.
  key(w.messages(), Qt::Key_X, Qt::NoModifier, "x");
  QCoreApplication::processEvents();
  EXPECT_EQ(w.input()->text(), "x");
  ASSERT_TRUE(w.input()->hasFocus());

  // Up in the input line recalls the sent line.
  key(w.input(), Qt::Key_Up);
  EXPECT_EQ(w.input()->text(), "hello");
}

// With a scroll bar the view keeps the reader's place; without one it shows
// the newest line.
TEST_F(ui_pm_running, TheViewKeepsThePlaceTheReaderScrolledTo) {
  main_window& w = *w_;
  QPlainTextEdit* view = w.messages();
  QScrollBar* bar = view->verticalScrollBar();
  desk_.view_clear();
  for (int i = 0; i < 100; ++i) desk_.view_append("line " + std::to_string(i));
  QCoreApplication::processEvents();
  ASSERT_GT(bar->maximum(), 20);
  EXPECT_EQ(bar->value(), bar->maximum()) << "at the end, it follows the end";
  const auto first_visible = [view] {
    return view->cursorForPosition(QPoint(2, 2)).block().text().toStdString();
  };

  bar->setValue(10);
  const std::string shown = first_visible();
  desk_.view_append("at the end");
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), 10);
  desk_.view_prepend("on top");
  desk_.view_prepend("on top");
  QCoreApplication::processEvents();
  EXPECT_EQ(first_visible(), shown) << "the text the reader was at stays";
  EXPECT_EQ(view->document()->firstBlock().text(), "on top");

  bar->setValue(0);
  desk_.view_prepend("newest");
  QCoreApplication::processEvents();
  EXPECT_EQ(first_visible(), "newest");

  core::global_var& g = prog_->settings();
  g.ShowScrollBar = 0;
  desk_.apply_window_settings(g, 0, false);
  EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  bar->setValue(10);
  desk_.view_append("last");
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->value(), bar->maximum());
}

// Colours and font from the record, every apply; at a granted close the
// window's own go back into the file, changed or not.
TEST_F(ui_pm_test, ColoursAndFontComeFromTheSettingsAndGoBackAtClose) {
  write_ini(
      "[Colours]\nUseSystemColours=0\nDialogFG=102030\nDialogBG=c0c0c0\nUsersFG=1\n"
      "UsersBG=fefefe\nMessagesFG=2\nMessagesBG=fdfdfd\nMessageFG=3\nMessageBG=fcfcfc\n"
      "[Fonts]\nuseDefFont=0\nFacename=DejaVu Sans\nPointSize=11\n" +
      loopback_hosts());
  auto w = open();
  ASSERT_TRUE(w);
  QCoreApplication::processEvents();
  struct role_case {
    QWidget* widget;
    QPalette::ColorRole fg_role, bg_role;
    QRgb fg, bg;
  };
  const role_case roles[] = {
      {w.get(), QPalette::WindowText, QPalette::Window, 0x102030, 0xc0c0c0},
      {w->send_all(), QPalette::ButtonText, QPalette::Button, 0x102030, 0xc0c0c0},
      {w->send_to(), QPalette::ButtonText, QPalette::Button, 0x102030, 0xc0c0c0},
      {w->users(), QPalette::Text, QPalette::Base, 0x000001, 0xfefefe},
      {w->messages(), QPalette::Text, QPalette::Base, 0x000002, 0xfdfdfd},
      {w->input(), QPalette::Text, QPalette::Base, 0x000003, 0xfcfcfc},
  };
  for (const role_case& r : roles) {
    SCOPED_TRACE(r.widget->accessibleName().toStdString());
    EXPECT_EQ(r.widget->palette().color(r.fg_role).rgb() & 0xffffff, r.fg);
    EXPECT_EQ(r.widget->palette().color(r.bg_role).rgb() & 0xffffff, r.bg);
  }
  EXPECT_EQ(w->font().family(), "DejaVu Sans");
  EXPECT_EQ(w->font().pointSize(), 11);
  EXPECT_EQ(w->messages()->font().pointSize(), 11) << "the controls take the window's font";

  // What reached the window some other way is what is saved.
  QPalette p = w->users()->palette();
  p.setColor(QPalette::Base, QColor(0x12, 0x34, 0x56));
  w->users()->setPalette(p);
  w->setFont(QFont("Liberation Mono", 14));
  EXPECT_TRUE(w->close());
  ini_map ini = read_ini();
  EXPECT_EQ(ini["Colours"]["UsersBG"], "123456");
  EXPECT_EQ(ini["Colours"]["UsersFG"], "1");
  EXPECT_EQ(ini["Colours"]["DialogFG"], "102030");
  EXPECT_EQ(ini["Fonts"]["Facename"], "Liberation Mono");
  EXPECT_EQ(ini["Fonts"]["PointSize"], "14");
}

// With the system's colours and font the window holds none of its own, and
// the file keeps the values it had.
TEST_F(ui_pm_test, SystemColoursAndDefaultFontLeaveTheRecordAlone) {
  write_ini(
      "[Colours]\nUseSystemColours=0\nUsersBG=fefefe\n[Fonts]\nuseDefFont=0\n"
      "Facename=DejaVu Sans\nPointSize=11\n" +
      loopback_hosts());
  auto w = open();
  ASSERT_TRUE(w);
  QCoreApplication::processEvents();
  ASSERT_TRUE(w->users()->testAttribute(Qt::WA_SetPalette));
  core::global_var& g = prog_->settings();
  g.UseSystemColours = 1;
  g.useDefFont = 1;
  desk_.apply_window_settings(g, 0, false);
  for (QWidget* c : {static_cast<QWidget*>(w.get()), static_cast<QWidget*>(w->send_all()),
                     static_cast<QWidget*>(w->send_to()), static_cast<QWidget*>(w->users()),
                     static_cast<QWidget*>(w->messages()), static_cast<QWidget*>(w->input())}) {
    SCOPED_TRACE(c->accessibleName().toStdString());
    EXPECT_FALSE(c->testAttribute(Qt::WA_SetPalette));
    EXPECT_EQ(c->palette().color(QPalette::Base), QApplication::palette(c).color(QPalette::Base));
  }
  EXPECT_FALSE(w->testAttribute(Qt::WA_SetFont));
  EXPECT_TRUE(w->close());
  ini_map ini = read_ini();
  EXPECT_EQ(ini["Colours"]["UsersBG"], "fefefe");
  EXPECT_EQ(ini["Fonts"]["Facename"], "DejaVu Sans");
  EXPECT_EQ(ini["Fonts"]["PointSize"], "11");
}

// The activity monitor in the running program: its messages, its input and
// the place it is dropped at.
class ui_pm_monitor : public ui_pm_running {
 protected:
  void SetUp() override {
    extra_ = "[Settings]\nEnableMonitor=1\nmonitorSize=5\nmonitorX=30\nmonitorY=40\n";
    ui_pm_running::SetUp();
  }
  void post_message(bool to_me, const std::string& text) {
    test::arrive(*prog_, net::build_message(
                             to_me ? net::datagram_kind::to_message : net::datagram_kind::message,
                             "ann", text)
                             .bytes);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();  // the monitor's message, posted by the first
  }
  // Another application's window takes the activation.
  void deactivate() {
    other_.show();
    other_.activateWindow();
    QCoreApplication::processEvents();
    ASSERT_FALSE(w_->isActiveWindow());
  }
  QWidget other_;
};

TEST_F(ui_pm_monitor, ShowsTheStatusAndNewMessagesUntilTheWindowIsActivated) {
  activity_monitor* m = w_->monitor();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->isVisible());
  EXPECT_EQ(m->side(), 10) << "never smaller than 10";
  EXPECT_EQ(m->bottom_up_pos(), QPoint(30, 40));
  EXPECT_EQ(m->picture(), activity_monitor::online);

  post_message(false, "while active");
  EXPECT_EQ(m->picture(), activity_monitor::online) << "the window is active";
  deactivate();
  post_message(false, "to all");
  EXPECT_EQ(m->picture(), activity_monitor::new_message);
  // Online again while online: nothing reaches the monitor.
  w_->command(CMD_STATUS_ONLINE);
  QCoreApplication::processEvents();
  EXPECT_EQ(m->picture(), activity_monitor::new_message);
  w_->activateWindow();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(m->picture(), activity_monitor::online) << "activation shows the status again";

  deactivate();
  post_message(true, "to me");
  EXPECT_EQ(m->picture(), activity_monitor::new_message);
  w_->command(CMD_STATUS_AWAY);
  QCoreApplication::processEvents();
  EXPECT_EQ(m->picture(), activity_monitor::away) << "a status change replaces the alert";
  post_message(false, "away");
  EXPECT_EQ(m->picture(), activity_monitor::away) << "only Online alerts";
  EXPECT_NE(w_->messages()->toPlainText().indexOf("away"), -1);
}

TEST_F(ui_pm_monitor, ItsInputReachesTheWindowAndItsPlaceIsSaved) {
  activity_monitor* m = w_->monitor();
  ASSERT_TRUE(m);
  w_->showMinimized();
  QCoreApplication::processEvents();
  emit m->restore_main();  // as its double click does
  QCoreApplication::processEvents();
  EXPECT_FALSE(w_->isMinimized());
  EXPECT_TRUE(w_->isActiveWindow());
  EXPECT_TRUE(w_->input()->hasFocus());

  // Its context menu is the window's popup, whose commands go to the window.
  QTimer::singleShot(50, [] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup) return;
    for (QAction* a : popup->actions())
      if (a->menu())
        for (QAction* s : a->menu()->actions())
          if (s->data().toInt() == CMD_STATUS_DND) s->trigger();
    popup->close();
  });
  emit m->context_menu(QPoint(40, 40));
  QCoreApplication::processEvents();
  EXPECT_EQ(prog_->settings().Status, core::STATUS_DND);
  EXPECT_EQ(m->picture(), activity_monitor::dnd);

  emit m->moved(200, 300);  // as the end of a drag does
  core::global_var& g = prog_->settings();
  g.monitorSize = 48;
  desk_.apply_window_settings(g, core::CHANGE_MONITOR, false);
  m = w_->monitor();
  ASSERT_TRUE(m) << "a new size makes a new monitor";
  EXPECT_EQ(m->side(), 48);
  EXPECT_EQ(m->bottom_up_pos(), QPoint(200, 300));
  EXPECT_EQ(m->picture(), activity_monitor::dnd);
  EXPECT_TRUE(w_->close());
  ini_map ini = read_ini();
  EXPECT_EQ(ini["Settings"]["monitorX"], "200");
  EXPECT_EQ(ini["Settings"]["monitorY"], "300");

  g.EnableMonitor = 0;
  desk_.apply_window_settings(g, core::CHANGE_MONITOR, false);
  EXPECT_FALSE(w_->monitor());
}

// A sound plays on the sound thread: the window goes on with its messages
// while it lasts.
TEST_F(ui_pm_test, TheWindowHandlesMessagesWhileASoundPlays) {
  write_ini(
      "[Sound]\nPlaySound=2\nPlayMessage=2\nBeepFreq=0\nBeepTime=300\n"
      "[Settings]\nPopUp=2\n" +
      loopback_hosts());
  auto w = open();
  ASSERT_TRUE(w);
  QCoreApplication::processEvents();
  w->showMinimized();
  QCoreApplication::processEvents();
  test::arrive(*prog_, net::build_message(net::datagram_kind::message, "ann", "hi").bytes);
  test::arrive(*prog_, net::build_identity("bob", "OS", 0, "i", "c"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(prog_->sound().busy()) << "three seconds of silence on the sound thread";
  EXPECT_EQ(prog_->settings().peers.count(), 3) << "handled while the sound lasts";
  EXPECT_FALSE(w->isMinimized()) << "the pop-up restores the window";
  EXPECT_TRUE(w->isActiveWindow());
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(prog_->sound().running()) << "the close stopped the sound thread";
}

// A datagram as the receiver takes it from the socket, from a peer at
// 10.0.0.9 (the program's own addresses it drops).
void receive(app::program& p, const std::string& datagram, std::uint16_t from_port = 4000) {
  p.network().receive_datagram(datagram.data(), datagram.size(), plat::parse_dotted("10.0.0.9"),
                               plat::to_net16(from_port));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The tip comes through the event the platform sends when the pointer rests
// on the list: the peer's name, address and status, nothing over a
// separator, "User list" below the entries.
TEST_F(ui_pm_running, TheUserListTipNamesThePeerUnderThePointer) {
  main_window& w = *w_;
  receive(*prog_, net::build_identity("ann", "OS", core::STATUS_AWAY, "i", "c"));
  const core::global_var& g = prog_->settings();
  ASSERT_EQ(g.peers.count(), 3);
  QWidget* surface = w.users()->viewport();
  const QString nbsp(QChar(0xA0));
  auto hover = [&](const QPoint& at) {
    QHelpEvent e(QEvent::ToolTip, at, surface->mapToGlobal(at));
    QApplication::sendEvent(surface, &e);
  };
  auto tip_gone = [] { return test::pump_until([] { return !QToolTip::isVisible(); }); };
  for (int i = 0; i < g.peers.count(); ++i) {
    SCOPED_TRACE(i);
    hover(w.users()->visualItemRect(w.users()->item(i)).center());
    if (g.peers[i]->separator) {
      EXPECT_TRUE(tip_gone()) << "no tip over a separator";
      continue;
    }
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(),
              "User:" + nbsp + "ann\nIP:" + nbsp + "10.0.0.9\nStatus:" + nbsp + "Away");
  }
  const QRect last = w.users()->visualItemRect(w.users()->item(g.peers.count() - 1));
  ASSERT_LT(last.bottom() + 10, surface->height());
  hover(QPoint(last.center().x(), last.bottom() + 10));
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), "User list");
  QToolTip::hideText();
  EXPECT_TRUE(tip_gone());
}

// SIGTERM, SIGHUP and SIGINT through the real signal handler and the
// window's event loop: saved and ended, though the quit rules refuse every
// close.
TEST_F(ui_pm_test, AnEndSignalSavesAndEndsWhateverTheQuitRules) {
  end_requests catcher;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    fresh_program();
    write_ini("[Settings]\nEverlasting=1\nConfirmQuit=1\n" + loopback_hosts());
    auto w = open();
    ASSERT_TRUE(w);
    catcher.attach(*w);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w->close()) << "Everlasting";
    w->command(CMD_STATUS_DND);
    auto ends = count_ends(*w);
    ASSERT_EQ(::raise(sig), 0);
    test::pump_until([&] { return *ends != 0; });
    EXPECT_EQ(*ends, 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no question asked";
    ini_map ini = read_ini();
    for (const char* s : all_sections) EXPECT_EQ(ini.count(s), 1u) << s;
    EXPECT_EQ(ini["Settings"]["Status"], "2");
    EXPECT_FALSE(prog_->sound().running()) << "the threads are stopped";
  }
}

// The end of the desktop session saves at once; the close that follows is
// granted without a question.
TEST_F(ui_pm_test, AtTheSessionEndTheSettingsAreSavedAndTheCloseGranted) {
  write_ini("[Settings]\nEverlasting=1\nConfirmQuit=1\n" + loopback_hosts());
  auto w = open();
  ASSERT_TRUE(w);
  QCoreApplication::processEvents();
  w->command(CMD_STATUS_AWAY);
  w->session_ending();
  EXPECT_EQ(read_ini()["Settings"]["Status"], "1");
  auto ends = count_ends(*w);
  EXPECT_TRUE(w->close());
  EXPECT_EQ(*ends, 1);
}

// A sound file that is a FIFO would hold the sound thread in its open until
// a writer came, and the close with it: it is refused at once.
TEST_F(ui_pm_test, AFifoAsTheSoundFileHoldsNeitherTheSoundNorTheClose) {
  const std::string fifo = dir_.filePath("sound.wav").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_ini("[Sound]\nPlaySound=1\nPlayMessage=2\nPlayFile=" + fifo + "\n" + loopback_hosts());
  auto w = open();
  ASSERT_TRUE(w);
  QCoreApplication::processEvents();
  receive(*prog_, net::build_message(net::datagram_kind::message, "ann", "hi").bytes);
  ASSERT_NE(w->messages()->toPlainText().indexOf("hi"), -1);
  const bool busy = !test::pump_until([&] { return !prog_->sound().busy(); });
  EXPECT_FALSE(busy) << "the sound thread waits in the open of the FIFO";
  if (busy) {
    // A writer releases it, so that the failure does not hang the test.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(prog_->sound().running());
}

}  // namespace
