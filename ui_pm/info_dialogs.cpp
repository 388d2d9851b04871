#include "ui_pm/info_dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "desktop/info_texts.h"
#include "desktop/menus.h"

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

bool is_enter(const QKeyEvent* e) {
  return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
         !(e->modifiers() & ~Qt::KeypadModifier);
}

}  // namespace

user_info_dialog::user_info_dialog(const core::ptr_array<core::user_entry>& peers, QWidget* owner)
    : QDialog(owner), snapshot_(desk::user_info_snapshot(peers)) {
  setWindowTitle("User info");
  auto* form = new QFormLayout(this);
  const auto& fields = desk::user_info_fields();
  for (const desk::user_info_field& f : fields) {
    QWidget* w;
    if (f.id == fields.front().id) {
      names_ = new QComboBox(this);
      for (const std::string& n : desk::user_info_names(snapshot_)) names_->addItem(qs(n));
      w = names_;
    } else {
      auto* e = new QLineEdit(this);
      e->setReadOnly(true);
      fields_.push_back(e);
      w = e;
    }
    w->setObjectName(QString::number(f.id));
    w->setAccessibleName(qs(f.label));
    auto* label = new QLabel(qs(f.label), this);
    label->setBuddy(w);
    form->addRow(label, w);
  }
  setMinimumWidth(fontMetrics().averageCharWidth() * 50);
  names_->setCurrentIndex(desk::user_info_first(snapshot_));
  show_entry(names_->currentIndex());
  connect(names_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &user_info_dialog::show_entry);
}

void user_info_dialog::show_entry(int index) {
  const std::vector<std::string> texts = desk::user_info_texts(snapshot_, index);
  for (std::size_t i = 0; i < fields_.size() && i < texts.size(); ++i) {
    fields_[i]->setText(qs(texts[i]));
    fields_[i]->setCursorPosition(0);
  }
}

void user_info_dialog::keyPressEvent(QKeyEvent* e) {
  if (is_enter(e)) accept();
  else QDialog::keyPressEvent(e);
}

peer_listing_dialog::peer_listing_dialog(const core::ptr_array<core::user_entry>& peers,
                                         QWidget* owner)
    : QDialog(owner) {
  setWindowTitle("Error log");
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(1, 1, 1, 1);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setObjectName("291");
  text_->setAccessibleName("Error log");
  // The lines as made at opening; later changes of the list show next time.
  text_->setPlainText(qs(desk::peer_listing_text(peers, "\n")));
  box->addWidget(text_);
  resize(fontMetrics().averageCharWidth() * 60, fontMetrics().height() * 12);
}

void peer_listing_dialog::keyPressEvent(QKeyEvent* e) {
  if (is_enter(e)) accept();
  else QDialog::keyPressEvent(e);
}
