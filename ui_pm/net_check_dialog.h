// "Network check": the report of app::net_check, updated while its answers
// arrive, with "Check again" and "Close".
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace app {
class program;
}

class net_check_dialog : public QDialog {
  Q_OBJECT

 public:
  // Shows PROG's check as it stands; PROG runs it again on "Check again".
  net_check_dialog(app::program& prog, QWidget* owner);

  // A new state of the report (qt_desktop::net_check_report).
  void show_report(const std::vector<std::string>& lines);

  QPlainTextEdit* text() const { return text_; }
  QPushButton* again() const { return again_; }
  QPushButton* close_button() const { return close_; }

 private:
  app::program& prog_;
  QPlainTextEdit* text_ = nullptr;
  QPushButton* again_ = nullptr;
  QPushButton* close_ = nullptr;
};
