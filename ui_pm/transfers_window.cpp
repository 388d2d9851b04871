/*
 * Shows file transfers in a table and asks the user about offered files, passing the decisions to
 * file_actions. The transfers window keeps a copy of the last reported rows, and an item's place
 * in the tree is its index in that copy; selection, buttons and actions rest on this pairing. A
 * new report replaces the copy first, then refits the items and the buttons. The offer dialog
 * keeps only the offer's id and a flag that it was answered, which stops a later close from
 * declining it.
 */
#include "ui_pm/transfers_window.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/program.h"
#include "core/ids.h"
#include "core/texts.h"
#include "core/translate.h"
#include "desktop/menus.h"
#include "desktop/pref_pages.h"
#include "desktop/transfers.h"

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QPushButton* button(const std::string& label, int id, QWidget* parent) {
  auto* b = new QPushButton(qs(desk::label_text(label, '&')), parent);
  b->setObjectName(QString::number(id));
  b->setAccessibleName(qs(desk::plain_label(label)));
  // QDialog makes its push buttons auto-default, so Enter in another field could press one of
  // them; with this off, only a button set as default answers Enter.
  b->setAutoDefault(false);
  return b;
}

QPushButton* text_button(int text, int id, QWidget* parent) {
  return button(core::text_of(text), id, parent);
}

}  // namespace

transfers_window::transfers_window(file_actions& act, const std::vector<core::transfer_row>& rows,
                                   QWidget* owner)
    : QDialog(owner), act_(act) {
  setWindowTitle(qs(core::text_of(core::TEXT_XFER_TITLE)));
  setSizeGripEnabled(true);
  auto* box = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QString::number(IDC_TRANSFER_LIST));
  list_->setAccessibleName(desk::TRANSFER_LIST_NAME);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setColumnCount(desk::COLUMN_COUNT);
  QStringList titles;
  for (int c = 0; c < desk::COLUMN_COUNT; ++c) titles << qs(desk::column_title(c));
  list_->setHeaderLabels(titles);
  // Column widths are given in characters and scale with the font: 20 characters at an average of
  // 7 pixels make 140 pixels.
  const int ch = fontMetrics().averageCharWidth();
  for (int c = 0; c < desk::COLUMN_COUNT; ++c) list_->setColumnWidth(c, desk::column_chars(c) * ch);
  list_->header()->setStretchLastSection(true);
  box->addWidget(list_, 1);

  auto* row = new QHBoxLayout;
  cancel_ = text_button(core::TEXT_XFER_CANCEL, IDC_TRANSFER_CANCEL, this);
  resume_ = text_button(core::TEXT_XFER_RESUME, IDC_TRANSFER_RESUME, this);
  open_ = text_button(core::TEXT_XFER_OPEN, IDC_TRANSFER_OPEN, this);
  clear_ = text_button(core::TEXT_XFER_CLEAR, IDC_TRANSFER_CLEAR, this);
  close_ = button(core::tr(desk::TRANSFERS_CLOSE_LABEL), 0, this);
  close_->setObjectName("close");
  for (QPushButton* b : {cancel_, resume_, open_, clear_}) row->addWidget(b);
  row->addStretch(1);
  row->addWidget(close_);
  box->addLayout(row);

  // The buttons act on the transfer's id: rows come and go between reports.
  const auto selected_id = [this]() -> std::int64_t {
    // The id travels as a signed 64-bit number so that -1 can mean no selection without clashing
    // with an unsigned 32-bit id such as 4294967295.
    const int i = selected_row();
    return i < 0 ? -1 : rows_[static_cast<std::size_t>(i)].id;
  };
  connect(cancel_, &QPushButton::clicked, this, [this, selected_id] {
    if (const auto id = selected_id(); id >= 0)
      act_.cancel_transfer(static_cast<std::uint32_t>(id));
  });
  connect(resume_, &QPushButton::clicked, this, [this, selected_id] {
    if (const auto id = selected_id(); id >= 0)
      act_.resume_transfer(static_cast<std::uint32_t>(id));
  });
  connect(open_, &QPushButton::clicked, this, [this] {
    const int i = selected_row();
    if (i < 0) return;
    const std::string& folder = rows_[static_cast<std::size_t>(i)].folder;
    // fromLocalFile escapes characters such as # that would otherwise be read as URL syntax.
    if (!folder.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(folder)));
  });
  connect(clear_, &QPushButton::clicked, this, [this] { act_.clear_finished_transfers(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QTreeWidget::itemSelectionChanged, this, &transfers_window::update_buttons);

  resize(ch * desk::transfers_columns(), fontMetrics().lineSpacing() * desk::transfers_rows);
  // Comes last because it fills the list and sets the state of the four action buttons, which must
  // exist by then.
  show_rows(rows);
}

// Gives -1 both for no selection and for an item with no row behind it, so a result of 0 or more
// can index rows_ directly.
int transfers_window::selected_row() const {
  const QList<QTreeWidgetItem*> sel = list_->selectedItems();
  if (sel.isEmpty()) return -1;
  const int i = list_->indexOfTopLevelItem(sel.front());
  return i >= 0 && static_cast<std::size_t>(i) < rows_.size() ? i : -1;
}

// Runs after each report as well as on a selection change, since a report can alter the selected
// transfer's state while the selection stays put.
void transfers_window::update_buttons() {
  const desk::transfer_buttons b = desk::buttons_for(rows_, selected_row());
  cancel_->setEnabled(b.cancel);
  resume_->setEnabled(b.resume);
  open_->setEnabled(b.open);
  clear_->setEnabled(b.clear);
}

// Carries the selection over by id, not by position. With ids 5, 8, 9 listed and 8 selected, a
// report of 8, 9 gives was 1 and kept 8; the third item is deleted, item 0 takes over the texts of
// 8 and becomes the selected one.
void transfers_window::show_rows(const std::vector<core::transfer_row>& rows) {
  const int was = selected_row();
  // Read before rows_ is replaced, as the index belongs to the old rows.
  const std::int64_t kept = was < 0 ? -1 : rows_[static_cast<std::size_t>(was)].id;
  rows_ = rows;
  // Keeps itemSelectionChanged from running update_buttons while items and rows_ are out of step;
  // the call at the end makes up for it.
  const QSignalBlocker quiet(list_);
  // Items are reused in place: the bars keep their widgets and the view
  // does not jump while a report a second comes in.
  while (list_->topLevelItemCount() > static_cast<int>(rows_.size()))
    delete list_->takeTopLevelItem(list_->topLevelItemCount() - 1);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const core::transfer_row& r = rows_[i];
    QTreeWidgetItem* it = list_->topLevelItem(static_cast<int>(i));
    if (!it) {
      // The new item is appended, and as the items before it exist already, it lands at index i.
      it = new QTreeWidgetItem(list_);
      auto* bar = new QProgressBar(list_);
      bar->setRange(0, 100);
      bar->setTextVisible(true);
      bar->setAccessibleName(qs(desk::column_title(desk::COL_PROGRESS)));
      list_->setItemWidget(it, desk::COL_PROGRESS, bar);
    }
    // Needs one text for each column, in column order, because the loop below indexes it by column
    // number.
    const std::vector<std::string> t = desk::row_texts(r);
    for (int c = 0; c < desk::COLUMN_COUNT; ++c) {
      it->setText(c, qs(t[static_cast<std::size_t>(c)]));
      it->setToolTip(c, qs(t[static_cast<std::size_t>(c)]));
    }
    if (auto* bar = qobject_cast<QProgressBar*>(list_->itemWidget(it, desk::COL_PROGRESS))) {
      bar->setValue(desk::row_percent(r));
      bar->setFormat(qs(t[desk::COL_PROGRESS]));
      bar->setAccessibleDescription(qs(t[desk::COL_PROGRESS]));
    }
    // Set to false as well as true: the item that held the selection may now show another transfer
    // and has to let go of it.
    it->setSelected(kept >= 0 && r.id == kept);
  }
  update_buttons();
}

// For id 7 this gives "offer_7".
QString offer_dialog::name_of(std::uint32_t id) { return "offer_" + QString::number(id); }

// Everything shown is taken from OFFER here and only its id is kept, so OFFER need not outlive the
// constructor.
offer_dialog::offer_dialog(file_actions& act, const core::file_offer& offer,
                           const std::string& default_folder, QWidget* owner)
    : QDialog(owner), act_(act), id_(offer.id) {
  setObjectName(name_of(offer.id));
  setWindowTitle(qs(core::text_of(core::TEXT_OFFER_TITLE)));
  setSizeGripEnabled(true);
  auto* box = new QVBoxLayout(this);
  heading_ = new QLabel(qs(desk::offer_heading(offer)), this);
  heading_->setObjectName(QString::number(IDC_OFFER_TEXT));
  heading_->setWordWrap(true);
  // Stops Qt from guessing at rich text, so that markup inside the heading appears as typed
  // characters.
  heading_->setTextFormat(Qt::PlainText);
  QFont bold = heading_->font();
  bold.setBold(true);
  heading_->setFont(bold);
  box->addWidget(heading_);
  key_ = new QLabel(qs(desk::offer_key_line(offer)), this);
  key_->setObjectName("key");
  key_->setTextFormat(Qt::PlainText);
  key_->setWordWrap(true);
  // A hidden label takes no room in the layout, so an offer without a key line leaves no gap.
  key_->setVisible(!key_->text().isEmpty());
  box->addWidget(key_);

  files_ = new QListWidget(this);
  files_->setObjectName(QString::number(IDC_OFFER_FILES));
  files_->setAccessibleName(desk::OFFER_FILES_NAME);
  for (const std::string& line : desk::offer_lines(offer)) files_->addItem(qs(line));
  box->addWidget(files_, 1);

  auto* where = new QHBoxLayout;
  const std::string folder_label = core::text_of(core::TEXT_OFFER_FOLDER);
  auto* label = new QLabel(qs(desk::label_text(folder_label, '&')), this);
  folder_ = new QLineEdit(QString::fromUtf8(desk::offer_folder(offer, default_folder)), this);
  folder_->setObjectName(QString::number(IDC_OFFER_FOLDER));
  folder_->setAccessibleName(qs(desk::plain_label(folder_label)));
  // Makes the label's mnemonic move the focus to the folder field.
  label->setBuddy(folder_);
  browse_ = button(core::tr(desk::OFFER_BROWSE_LABEL), IDC_OFFER_BROWSE, this);
  where->addWidget(label);
  where->addWidget(folder_, 1);
  where->addWidget(browse_);
  box->addLayout(where);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  accept_ = text_button(core::TEXT_OFFER_ACCEPT, IDC_OFFER_ACCEPT, this);
  decline_ = text_button(core::TEXT_OFFER_DECLINE, IDC_OFFER_DECLINE, this);
  // Enter in the folder field therefore accepts the offer.
  accept_->setDefault(true);
  row->addWidget(accept_);
  row->addWidget(decline_);
  box->addLayout(row);

  connect(browse_, &QPushButton::clicked, this, [this] {
    const QString chosen =
        QFileDialog::getExistingDirectory(this, browse_->accessibleName(), folder_->text());
    // An empty result means the chooser was cancelled, and the folder already entered stays.
    if (!chosen.isEmpty()) folder_->setText(chosen);
  });
  connect(accept_, &QPushButton::clicked, this, [this] {
    // A folder that is gone gets the program's box; the dialog stays for another.
    if (!act_.accept_offer(id_, folder_->text().toStdString())) return;
    // Set only after the program took the acceptance, and before the dialog closes, so that no
    // later reject sends a decline for an accepted offer.
    answered_ = true;
    accept();
  });
  connect(decline_, &QPushButton::clicked, this, &offer_dialog::reject);

  const int ch = fontMetrics().averageCharWidth();
  resize(ch * desk::offer_columns, fontMetrics().lineSpacing() * desk::offer_rows);
}

// The Decline button, Escape and the window frame all end here. The flag goes up before the
// program is called, so a reject that comes back during that call does not decline a second time.
void offer_dialog::reject() {
  if (!answered_) {
    answered_ = true;
    act_.decline_offer(id_);
  }
  QDialog::reject();
}

// Calls the base class directly and marks the offer answered, so neither this close nor a later
// one sends a decline.
void offer_dialog::close_unanswered() {
  answered_ = true;
  QDialog::reject();
}
