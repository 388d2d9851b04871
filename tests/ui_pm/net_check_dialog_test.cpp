// mervok2's network check dialog over a running main window, offscreen: the
// menu item opens it, the report follows the answers of a peer on
// loopback, "Check again" runs it anew and "Close" ends it.
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "arrive.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "qt_fixture.h"
#include "ui_pm/net_check_dialog.h"

namespace {

// An old peer at 127.0.0.2 (the program drops what comes from its own
// addresses): it answers a query with its identity when told to.
struct old_peer {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::uint16_t port = 0;  // host order
  old_peer() {
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(0x7f000002);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    socklen_t len = sizeof me;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&me), &len);
    port = ntohs(me.sin_port);
    timeval limit{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~old_peer() { ::close(s); }
  // Waits for a query; answers it when ANSWER. False when none came.
  bool take_query(bool answer) {
    char buf[1100];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0 || std::string(buf, static_cast<std::size_t>(n)) != net::build_query()) return false;
    if (answer) {
      const std::string id = net::build_identity("olga", "OS", 0, "i", "c");
      ::sendto(s, id.data(), id.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
    return true;
  }
};

class net_check_dialog_test : public test::mervok2_test {
 protected:
  void start() {
    write_ini(loopback_hosts() + "IntervalBroadcast=0\n");
    w_ = mervok2_test::open();
    ASSERT_TRUE(w_);
    QCoreApplication::processEvents();  // the first apply
  }
};

TEST_F(net_check_dialog_test, TheReportFollowsTheAnswersAndRunsAgain) {
  start();
  old_peer olga;
  test::arrive(*prog_, "SendUserId\nolga\nOS\n0\ni\nc" + std::string(1, '\0'), "127.0.0.2",
               htons(olga.port));
  QCoreApplication::processEvents();
  ASSERT_EQ(prog_->settings().peers.count(), 3);

  QAction* item = test::menu_action(w_->menuBar()->actions(), CMD_NET_CHECK);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text(), "&Network check...");
  item->trigger();
  QCoreApplication::processEvents();
  QPointer<net_check_dialog> d = qobject_cast<net_check_dialog*>(QApplication::activeModalWidget());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), "Network check");
  EXPECT_TRUE(d->text()->isReadOnly());
  EXPECT_EQ(d->text()->accessibleName(), "Report");
  EXPECT_EQ(d->again()->accessibleName(), "Check again");
  EXPECT_EQ(d->close_button()->accessibleName(), "Close");
  const QString olga_at = "olga (127.0.0.2:" + QString::number(olga.port) + ")";
  EXPECT_TRUE(d->text()->toPlainText().startsWith("Checking"))
      << d->text()->toPlainText().toStdString();
  EXPECT_TRUE(d->text()->toPlainText().contains(olga_at + ": no answer yet"));

  // The answer shows while the dialog is open, the window's loop running.
  ASSERT_TRUE(olga.take_query(true));
  ASSERT_TRUE(test::pump_until([&] { return d->text()->toPlainText().startsWith("Done"); }))
      << d->text()->toPlainText().toStdString();
  EXPECT_TRUE(d->text()->toPlainText().contains(olga_at + ": answered in "))
      << d->text()->toPlainText().toStdString();

  // Again: a new round trip, this time unanswered, reported at the deadline.
  QTest::mouseClick(d->again(), Qt::LeftButton);
  EXPECT_TRUE(d->text()->toPlainText().startsWith("Checking"));
  ASSERT_TRUE(olga.take_query(false));
  ASSERT_TRUE(test::pump_until([&] { return d->text()->toPlainText().startsWith("Done"); }))
      << d->text()->toPlainText().toStdString();
  EXPECT_TRUE(d->text()->toPlainText().contains(olga_at + ": no answer within 2 s"));
  EXPECT_TRUE(d->text()->toPlainText().contains("Nothing answers"));

  // It can be made larger, and the report grows with it.
  const int width = d->text()->width();
  d->resize(d->width() + 200, d->height() + 100);
  QCoreApplication::processEvents();
  EXPECT_GT(d->text()->width(), width);

  QTest::mouseClick(d->close_button(), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(d.isNull());
  EXPECT_FALSE(prog_->network_check().running());
}

}  // namespace
