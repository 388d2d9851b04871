// What every test of mervok2's windows stands on: the one QApplication of the
// test program, an event loop run until a condition holds, and the program
// with its main window on a settings file of its own.
#pragma once

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <errno.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/program.h"
#include "ini_sections.h"
#include "udp_probe.h"
#include "ui_pm/main_window.h"
#include "ui_pm/qt_desktop.h"
#include "ui_pm/start.h"

namespace test {

// The platform (offscreen or xcb) is the environment's QT_QPA_PLATFORM.
inline void qt_application() {
  static int argc = 1;
  static char* argv[] = {program_invocation_short_name, nullptr};
  if (!qApp) new QApplication(argc, argv);
}

// Runs the event loop, timers included, for MS milliseconds.
inline void pump_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until DONE holds or LIMIT_MS have passed; says whether
// it held. The limit only bounds a failing test.
template <class Done>
bool pump_until(Done done, int limit_ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() >= limit_ms) return done();
    pump_for(5);
  }
  return true;
}

// While the result lives, hands the next modal dialog of type D to ACT once.
template <class D>
std::unique_ptr<QTimer> when_open(std::function<void(D*)> act) {
  auto poll = std::make_unique<QTimer>();
  QTimer* t = poll.get();
  QObject::connect(t, &QTimer::timeout, [t, act] {
    auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
    if (!d) return;
    t->stop();
    act(d);
  });
  t->start(10);
  return poll;
}

// The menu's item with that command, searched through the submenus.
inline QAction* menu_action(const QList<QAction*>& actions, int id) {
  for (QAction* a : actions) {
    if (!a->isSeparator() && a->data().toInt() == id) return a;
    if (a->menu())
      if (QAction* found = menu_action(a->menu()->actions(), id)) return found;
  }
  return nullptr;
}

class qt_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qt_application(); }
};

// mervok2 as a new run makes it, on this test's settings file in a folder of
// its own.
class mervok2_test : public qt_test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ini_ = dir_.filePath("mervok.ini").toStdString();
    fresh_program();
  }

  // The window in w_ ends as the program does: the threads stop before the
  // sockets close under them.
  void TearDown() override {
    if (!w_) return;
    prog_->shut_down();
    w_.reset();
    prog_->close_network();
  }

  void fresh_program() {
    prog_.reset();
    prog_ = std::make_unique<app::program>(desk_);
    const char* args[] = {"mervok2", "-f", ini_.c_str()};
    prog_->parse_command_line(3, args);
  }
  std::unique_ptr<main_window> open() { return open_main_window(desk_, *prog_); }

  // Never an empty host list: the program would broadcast. The port is one
  // nobody else holds: the first apply binds it.
  std::string loopback_hosts() const {
    return "[Network]\nHosts=1\nHost0=127.0.0.1\nPort=" + std::to_string(port_) + "\n";
  }

  void write_ini(const std::string& text) {
    QFile f(QString::fromStdString(ini_));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  QByteArray file_bytes() const {
    QFile f(QString::fromStdString(ini_));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  ini_map read_ini() const { return parse_ini(file_bytes().toStdString()); }

  QTemporaryDir dir_;
  std::string ini_;
  std::uint16_t port_ = probe().port;
  qt_desktop desk_;
  std::unique_ptr<app::program> prog_;
  // The main window of a test that keeps one open; ended before the program.
  std::unique_ptr<main_window> w_;
};

}  // namespace test
