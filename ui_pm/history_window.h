// mervok2's history search (Ctrl+F): one window, not modal, beside the chat.
// The fields, Find, the results with their times and the lines around the
// chosen one.
#pragma once

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "desktop/history_search.h"
#include "history/history.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class history_window : public QDialog {
  Q_OBJECT

 public:
  // STORE is asked at every search: history can be turned on and off while
  // the window is open (null: off).
  history_window(std::function<hist::store*()> store, QWidget* owner,
                 const desk::time_zone& zone = desk::system_zone());

  // Find: the fields' query, the results newest first, the first one chosen.
  void find();

  QLineEdit* field(int f) const { return fields_[static_cast<std::size_t>(f)]; }
  QPushButton* find_button() const { return find_; }
  QPushButton* close_button() const { return close_; }
  QTreeWidget* results() const { return results_; }
  QPlainTextEdit* around() const { return around_; }
  QLabel* status() const { return status_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void show_around();
  // Off: says so and how to turn it on. True while it is off.
  bool say_if_off();

  std::function<hist::store*()> store_;
  const desk::time_zone& zone_;
  std::vector<desk::search_row> rows_;
  std::array<QLineEdit*, desk::FIND_FIELD_COUNT> fields_{};
  QPushButton* find_ = nullptr;
  QPushButton* close_ = nullptr;
  QTreeWidget* results_ = nullptr;
  QPlainTextEdit* around_ = nullptr;
  QLabel* status_ = nullptr;
};
