/*
 * Fills two read-only views of the peers. In user_info_dialog the drop-down's index is also the
 * index into snapshot_, and show_entry() redraws the fields, the key and the button from it;
 * accept_shown_key() passes the key to the program first, then updates the snapshot and redraws.
 * The names must keep the snapshot's order for this to hold. peer_listing_dialog makes one text in
 * its constructor and keeps nothing of the list.
 */
#include "ui_pm/info_dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/program.h"
#include "core/ids.h"
#include "core/translate.h"
#include "desktop/info_texts.h"
#include "desktop/menus.h"
#include "desktop/pref_pages.h"

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Keypad Enter carries the keypad modifier, so that one is let through; Ctrl+Enter or Shift+Enter
// does not count.
bool is_enter(const QKeyEvent* e) {
  return (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
         !(e->modifiers() & ~Qt::KeypadModifier);
}

}  // namespace

user_info_dialog::user_info_dialog(app::program& prog, QWidget* owner)
    : QDialog(owner), prog_(prog), snapshot_(desk::user_info_snapshot(prog.settings().peers)) {
  setWindowTitle(core::tr("User info"));
  auto* form = new QFormLayout(this);
  const auto& fields = desk::user_info_fields();
  for (const desk::user_info_field& f : fields) {
    QWidget* w;
    // The table's first entry becomes the drop-down and the rest go to fields_, so fields_[0] is
    // the table's second entry. The table cannot be empty: names_ is used unchecked below.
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

  key_ = new QPlainTextEdit(this);
  key_->setReadOnly(true);
  key_->setLineWrapMode(QPlainTextEdit::NoWrap);
  key_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  key_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  key_->setTabChangesFocus(true);
  key_->setObjectName(QString::number(IDC_INFO_KEY));
  key_->setAccessibleName(qs(core::tr(desk::USER_INFO_KEY_LABEL)));
  // Three lines, the longest of six groups, and the frame: the whole
  // number shows without scrolling.
  const QMargins m = key_->contentsMargins();
  const int margin = 2 * static_cast<int>(key_->document()->documentMargin());
  key_->setFixedHeight(key_->fontMetrics().lineSpacing() * 3 + margin + m.top() + m.bottom() +
                       2 * key_->frameWidth());
  key_->setMinimumWidth(
      key_->fontMetrics().horizontalAdvance("00000 00000 00000 00000 00000 00000") + margin +
      m.left() + m.right() + 2 * key_->frameWidth() + key_->fontMetrics().averageCharWidth());
  auto* key_label = new QLabel(qs(core::tr(desk::USER_INFO_KEY_LABEL)), this);
  key_label->setBuddy(key_);
  form->addRow(key_label, key_);

  accept_key_ =
      new QPushButton(qs(desk::label_text(core::tr(desk::USER_INFO_ACCEPT_LABEL), '&')), this);
  accept_key_->setObjectName(QString::number(IDC_INFO_ACCEPT_KEY));
  accept_key_->setAccessibleName(qs(desk::plain_label(core::tr(desk::USER_INFO_ACCEPT_LABEL))));
  // Enter still ends the dialog; Space or the mnemonic presses it.
  accept_key_->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(accept_key_);
  form->addRow(buttons);
  connect(accept_key_, &QPushButton::clicked, this, &user_info_dialog::accept_shown_key);

  setMinimumWidth(fontMetrics().averageCharWidth() * 50);
  // The signal is connected only after this first choice. Adding items has already made entry 0
  // current, so choosing 0 would send no signal; the direct call fills the fields in either case.
  names_->setCurrentIndex(desk::user_info_first(snapshot_));
  show_entry(names_->currentIndex());
  connect(names_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &user_info_dialog::show_entry);
}

void user_info_dialog::show_entry(int index) {
  const std::vector<std::string> texts = desk::user_info_texts(snapshot_, index);
  // Stops at the shorter list; a field without a text would keep the one of the peer shown before.
  for (std::size_t i = 0; i < fields_.size() && i < texts.size(); ++i) {
    fields_[i]->setText(qs(texts[i]));
    fields_[i]->setCursorPosition(0);
  }
  key_->setPlainText(qs(desk::user_info_key_text(snapshot_, index, prog_.settings().ownKey, "\n")));
  accept_key_->setEnabled(desk::user_info_can_accept(snapshot_, index));
}

void user_info_dialog::accept_shown_key() {
  const int index = names_->currentIndex();
  // With an empty drop-down the index is -1; this test has to turn it away before the cast below
  // makes it an index.
  if (!desk::user_info_can_accept(snapshot_, index)) return;
  if (!prog_.accept_key(snapshot_[static_cast<std::size_t>(index)])) return;
  // The snapshot is a copy that the program's change does not reach; without this the name and the
  // button would be drawn from the old state.
  desk::user_info_key_accepted(snapshot_, index);
  // Not left on a button that goes grey.
  names_->setFocus();
  names_->setItemText(index, qs(desk::user_info_names(snapshot_)[static_cast<std::size_t>(index)]));
  // Changing an item's text leaves the current index alone, so no signal redraws the fields.
  show_entry(index);
}

// Enter is taken before QDialog sees it: with no default button QDialog would leave the window
// open. Esc and the other keys go on to it.
void user_info_dialog::keyPressEvent(QKeyEvent* e) {
  if (is_enter(e)) accept();
  else QDialog::keyPressEvent(e);
}

// PEERS and FOOTER are only read here. The footer is joined on as it is, with no line end added.
peer_listing_dialog::peer_listing_dialog(const core::ptr_array<core::user_entry>& peers,
                                         const std::string& footer, QWidget* owner)
    : QDialog(owner) {
  setWindowTitle(core::tr("Error log"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(1, 1, 1, 1);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setObjectName("291");
  text_->setAccessibleName(core::tr("Error log"));
  // The lines as made at opening; later changes of the list show next time.
  text_->setPlainText(qs(desk::peer_listing_text(peers, "\n") + footer));
  box->addWidget(text_);
  resize(fontMetrics().averageCharWidth() * 60, fontMetrics().height() * 12);
}

void peer_listing_dialog::keyPressEvent(QKeyEvent* e) {
  if (is_enter(e)) accept();
  else QDialog::keyPressEvent(e);
}
