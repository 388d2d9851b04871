// The main window of mervok2: the one top-level window. Its commands, close
// requests, posted messages and timers go to the program.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <map>

#include "app/program.h"

class main_window : public QMainWindow {
  Q_OBJECT

 public:
  // Placed from the settings record; shown by show_in_saved_state.
  explicit main_window(app::program& prog);

  void show_in_saved_state();
  // A menu item, key or button.
  void command(int id);

  // The program's timers by their ids.
  void timer_start(int id, unsigned period_ms);
  void timer_stop(int id);

 signals:
  // A close request was granted and the settings saved: the program ends.
  void ended();

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  app::program& prog_;
  std::map<int, int> timers_;  // program id -> Qt timer id
};
