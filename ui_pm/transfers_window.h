// mervok2's transfers window (one, not modal, resizable) and its offer
// dialogs (one per offer, not modal). Both act through the program.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>
#include <vector>

#include "core/desktop.h"
#include "desktop/transfers.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

using desk::file_actions;
using desk::program_actions;

class transfers_window : public QDialog {
  Q_OBJECT

 public:
  // Shows ROWS, the transfers as last reported.
  transfers_window(file_actions& act, const std::vector<core::transfer_row>& rows, QWidget* owner);

  // A new report (qt_desktop::transfers_report); the selected transfer
  // stays selected while it is listed.
  void show_rows(const std::vector<core::transfer_row>& rows);

  QTreeWidget* list() const { return list_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* resume_button() const { return resume_; }
  QPushButton* open_button() const { return open_; }
  QPushButton* clear_button() const { return clear_; }
  QPushButton* close_button() const { return close_; }

 private:
  int selected_row() const;
  void update_buttons();

  file_actions& act_;
  std::vector<core::transfer_row> rows_;
  QTreeWidget* list_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* resume_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* close_ = nullptr;
};

class offer_dialog : public QDialog {
  Q_OBJECT

 public:
  // DEFAULT_FOLDER: where the files go unless the offer or the user says.
  offer_dialog(file_actions& act, const core::file_offer& offer, const std::string& default_folder,
               QWidget* owner);

  // The object name it goes by while open, so that offer_closed finds it.
  static QString name_of(std::uint32_t id);

  // Answered elsewhere, withdrawn or expired: it goes without an answer.
  void close_unanswered();

  std::uint32_t id() const { return id_; }
  QLabel* heading() const { return heading_; }
  QLabel* key_line() const { return key_; }
  QListWidget* files() const { return files_; }
  QLineEdit* folder() const { return folder_; }
  QPushButton* browse_button() const { return browse_; }
  QPushButton* accept_button() const { return accept_; }
  QPushButton* decline_button() const { return decline_; }

 protected:
  // Closed by its frame or Escape: declined.
  void reject() override;

 private:
  file_actions& act_;
  std::uint32_t id_;
  bool answered_ = false;
  QLabel* heading_ = nullptr;
  QLabel* key_ = nullptr;
  QListWidget* files_ = nullptr;
  QLineEdit* folder_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* accept_ = nullptr;
  QPushButton* decline_ = nullptr;
};
