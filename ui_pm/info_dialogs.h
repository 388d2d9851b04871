// "User info", one peer's details chosen from a drop-down list, and "Error
// log", every peer on a line. Both read the peer list once, when they open.
#pragma once

#include <QDialog>

#include <vector>

#include "core/global_var.h"

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace app {
class program;
}

class user_info_dialog : public QDialog {
  Q_OBJECT

 public:
  // PROG's peers as they are now; its own key for the safety numbers, and
  // it takes an accepted key.
  user_info_dialog(app::program& prog, QWidget* owner);

  QComboBox* names() const { return names_; }
  // IDC_INFO_STATUS .. IDC_INFO_CLIENT: Status, IP address, OS, Info, Client.
  const std::vector<QLineEdit*>& fields() const { return fields_; }
  QPlainTextEdit* key() const { return key_; }
  QPushButton* accept_key() const { return accept_key_; }

 protected:
  // Enter ends it as Esc does: it has no buttons.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void show_entry(int index);
  void accept_shown_key();

  app::program& prog_;
  // Copies: peers that leave while the dialog is open stay here.
  std::vector<core::user_entry> snapshot_;
  QComboBox* names_ = nullptr;
  std::vector<QLineEdit*> fields_;
  QPlainTextEdit* key_ = nullptr;
  QPushButton* accept_key_ = nullptr;
};

class peer_listing_dialog : public QDialog {
  Q_OBJECT

 public:
  // FOOTER follows the lines (what the keyring dropped).
  peer_listing_dialog(const core::ptr_array<core::user_entry>& peers, const std::string& footer,
                      QWidget* owner);

  QPlainTextEdit* text() const { return text_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QPlainTextEdit* text_ = nullptr;
};
