// The delivered mark on mervok2's echo lines: two real windows on loopback
// whose programs acknowledge each other's lines through their sockets, an
// old peer that acknowledges nothing, and the view's batching.
#include <QBrush>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "arrive.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "net/network.h"
#include "qt_fixture.h"
#include "udp_probe.h"
#include "ui_pm/main_window.h"
#include "ui_pm/qt_desktop.h"
#include "ui_pm/start.h"

namespace {

// One running mervok2 on a settings file and port of its own, its hosts
// loopback only.
struct instance {
  QTemporaryDir dir;
  std::uint16_t port = test::probe().port;
  qt_desktop desk;
  std::unique_ptr<app::program> prog;
  std::unique_ptr<main_window> w;

  explicit instance(const std::string& name) {
    const std::string ini = dir.filePath("mervok.ini").toStdString();
    const std::string text = "[Main]\nUserName=" + name +
                             "\n[Network]\nHosts=1\nHost0=127.0.0.1\nPort=" + std::to_string(port) +
                             "\n";
    QFile f(QString::fromStdString(ini));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
    f.close();
    prog = std::make_unique<app::program>(desk);
    const char* args[] = {"mervok2", "-f", ini.c_str()};
    prog->parse_command_line(3, args);
    w = open_main_window(desk, *prog);
    EXPECT_TRUE(w);
    QCoreApplication::processEvents();  // the posted first apply
    // Both instances speak from 127.0.0.1, which each takes for its own
    // address and drops.
    prog->settings().localAddresses.clear();
    prog->network().publish_view(prog->settings());
    // Its first round asked its own port; taken after the clear, the query
    // and then its answer would list this instance as a peer of its own.
    // Each marker query is answered only once everything sent before it
    // has been taken; then the list starts empty.
    for (int step = 0; step < 2; ++step) {
      EXPECT_TRUE(test::pump_until([&] { return prog->network().queued_sends() == 0; }));
      test::probe marker;
      marker.send_to(port, net::build_query());
      EXPECT_NE(marker.receive(), "<none>");
    }
    test::pump_until([] { return false; }, 50);
    prog->rebuild_peer_list();
  }
  ~instance() {
    if (!w) return;
    prog->shut_down();
    w.reset();
    prog->close_network();
  }
  // OTHER's identity, as its announcement would bring it.
  void hears(const instance& other) {
    test::arrive(*prog, net::own_identity(other.prog->settings()), "127.0.0.1",
                 plat::to_net16(other.port));
    ASSERT_TRUE(test::pump_until([&] { return row_of(other.prog->settings().InstanceId) >= 0; }));
  }
  // The row of the peer with instance id ID, or of the old peer NAME; -1.
  // Each instance may also list itself: its queries to its own port come
  // back from 127.0.0.1, which it does not drop here.
  int row_of(const std::string& id, const std::string& name = std::string()) const {
    const core::global_var& g = prog->settings();
    for (int i = 0; i < g.peers.count(); ++i)
      if (!g.peers[i]->separator &&
          (id.empty() ? g.peers[i]->name == name : g.peers[i]->instance == id))
        return i;
    return -1;
  }
  QStringList lines() const { return w->messages()->toPlainText().split('\n'); }
  // The view's last line, as a screen reader gets it.
  QString last() const { return lines().back(); }
  void send(const QString& line) {
    w->input()->setText(line);
    w->command(CMD_SEND_ALL);
  }
};

const QString mark = main_window::delivered_mark();

class delivered_mark : public test::qt_test {};

TEST_F(delivered_mark, TheEchoIsMarkedOnceThePeerHasItAndTheReceivedLineIsNot) {
  instance ann("ann"), bob("bob");
  ASSERT_NE(ann.prog->settings().InstanceId, "");
  ann.hears(bob);
  bob.hears(ann);

  ann.send("hello");
  ASSERT_TRUE(test::pump_until([&] { return ann.last().endsWith(mark); }))
      << ann.last().toStdString();
  EXPECT_EQ(ann.last(), "(ann): hello" + mark);
  EXPECT_EQ(ann.prog->deliveries_pending(), 0);
  // Bob acknowledges on its receiver's thread, before its window shows the line.
  EXPECT_TRUE(test::pump_until([&] { return bob.last() == "(ann): hello"; }))
      << "what was received has no mark: " << bob.last().toStdString();
  EXPECT_EQ(bob.lines().count("(ann): hello"), 1);

  // The mark's colour stays with the mark: the next line is plain.
  QTextBlock marked = ann.w->messages()->document()->lastBlock();
  bob.send("back");
  ASSERT_TRUE(test::pump_until([&] { return ann.last() == "(bob): back"; }));
  const QTextBlock next = ann.w->messages()->document()->lastBlock();
  const QTextCharFormat plain = next.begin().fragment().charFormat();
  EXPECT_FALSE(plain.hasProperty(QTextFormat::ForegroundBrush));
  EXPECT_TRUE((--marked.end()).fragment().charFormat().hasProperty(QTextFormat::ForegroundBrush));
  EXPECT_EQ((--marked.end()).fragment().text(), mark);
  // Bob's echo is marked too, ann's received line is not.
  ASSERT_TRUE(test::pump_until([&] { return bob.last().endsWith(mark); }));
  EXPECT_EQ(ann.last(), "(bob): back");
}

// A line to an old peer only is never marked; one that also went to a
// capable peer is, once that one has it.
TEST_F(delivered_mark, OldPeersCountForNothing) {
  instance ann("ann"), bob("bob");
  ann.hears(bob);
  bob.hears(ann);
  test::probe old;
  test::arrive(*ann.prog, net::build_identity("old", "OS", 0, "i", "c"), "127.0.0.1",
               plat::to_net16(old.port));
  ASSERT_TRUE(test::pump_until([&] { return ann.row_of("", "old") >= 0; }));
  const int old_row = ann.row_of("", "old");

  ann.w->users()->clearSelection();
  ann.w->users()->item(old_row)->setSelected(true);
  ann.w->input()->setText("only you");
  ann.w->command(CMD_SEND_SELECTED);
  EXPECT_EQ(old.receive(), std::string("SendUserToMsg\nann\nonly you", 26) + '\0');
  EXPECT_EQ(ann.prog->deliveries_pending(), 0) << "nothing to wait for";

  ann.send("to all");
  EXPECT_EQ(old.receive(), std::string("SendUserMsg\nann\nto all", 22) + '\0');
  ASSERT_TRUE(test::pump_until([&] { return ann.last().endsWith(mark); }));
  const QStringList l = ann.lines();
  EXPECT_EQ(l[l.size() - 2], "(ann)(old): only you");
  EXPECT_EQ(l.back(), "(ann): to all" + mark);
}

// The mark finds its line wherever the view put it: still waiting in the
// turn's batch, above newer lines, below lines added on top, or the last
// line of an echo that has several.
TEST_F(delivered_mark, TheMarkFindsItsLineInTheBatchAndAfterLaterLines) {
  instance ann("ann");
  main_window& w = *ann.w;
  w.view_clear();
  const auto text = [&] { return w.messages()->toPlainText().toStdString(); };

  w.view_append("one", 1);
  w.view_append("two");
  w.mark_delivered(1);  // before the batch reaches the view
  QCoreApplication::processEvents();
  EXPECT_EQ(text(), "one" + mark.toStdString() + "\ntwo");

  w.view_append("three\r\nfour", 2);
  w.view_append("five", 3);
  QCoreApplication::processEvents();
  w.view_prepend("zero");
  w.view_append("six");
  QCoreApplication::processEvents();
  w.mark_delivered(3);
  w.mark_delivered(2);
  w.mark_delivered(2);  // a second time changes nothing
  w.mark_delivered(9);  // never shown
  const std::string m = mark.toStdString();
  EXPECT_EQ(text(), "zero\none" + m + "\ntwo\nthree\nfour" + m + "\nfive" + m + "\nsix");

  // Lines on top: the newest first, its mark where it is.
  w.view_clear();
  w.mark_delivered(3);  // cleared with the view
  w.view_prepend("a", 4);
  w.view_prepend("b", 5);
  QCoreApplication::processEvents();
  w.view_prepend("c");
  QCoreApplication::processEvents();
  w.mark_delivered(4);
  EXPECT_EQ(text(), "c\nb\na" + m + "\n");
}

}  // namespace
