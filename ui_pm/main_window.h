// The main window of mervok2: the one top-level window, owner of every
// command and of the quit rules.
#pragma once

#include <QMainWindow>

#include <cstdint>

class main_window : public QMainWindow {
  Q_OBJECT

 public:
  // Placed from the settings record; shown by show_in_saved_state.
  main_window();

  void show_in_saved_state();

 signals:
  // A close request was granted and the settings saved: the program ends.
  void ended();

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  // Messages posted through the desktop.
  void on_message(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam);
};
