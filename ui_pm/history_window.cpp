/*
 * Builds the search dialog and runs its queries against whatever store the callback returns at
 * that moment. find() turns the fields into a query, keeps the answer in rows_ and fills the tree
 * in the same order. A change of selection leads to show_around(), which takes the item's place in
 * the tree as the index into rows_ and asks the store for the neighbours of that row's id. The
 * tree and rows_ must therefore be filled and emptied together. No store pointer is kept between
 * events; each step asks for it again.
 */
#include "ui_pm/history_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/ids.h"
#include "desktop/menus.h"
#include "desktop/pref_pages.h"

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// What a screen reader says: the label without its mnemonic and colon.
QString spoken(const std::string& label) {
  std::string p = desk::plain_label(label);
  if (!p.empty() && p.back() == ':') p.pop_back();
  return qs(p);
}

// Indexed by the desk field number, as fields_ is; out of step with it, a field would carry
// another one's object name.
const int field_ids[desk::FIND_FIELD_COUNT] = {IDC_FIND_TEXT, IDC_FIND_SENDER, IDC_FIND_FROM,
                                               IDC_FIND_TO};

}  // namespace

// ZONE is kept as a reference and used at each search, so it has to outlive the window.
history_window::history_window(std::function<hist::store*()> store, QWidget* owner,
                               const desk::time_zone& zone)
    : QDialog(owner), store_(std::move(store)), zone_(zone) {
  setWindowTitle(qs(desk::find_title()));
  setSizeGripEnabled(true);
  auto* box = new QVBoxLayout(this);

  auto* grid = new QGridLayout;
  for (int f = 0; f < desk::FIND_FIELD_COUNT; ++f) {
    const std::string label = desk::find_field_label(f);
    auto* l = new QLabel(qs(desk::label_text(label, '&')), this);
    auto* e = new QLineEdit(this);
    e->setObjectName(QString::number(field_ids[f]));
    e->setAccessibleName(spoken(label));
    if (f == desk::FIND_FROM || f == desk::FIND_TO) {
      e->setPlaceholderText("YYYY-MM-DD");
      e->setMaxLength(20);
    }
    l->setBuddy(e);
    fields_[static_cast<std::size_t>(f)] = e;
    // Text and sender on the first row, the dates on the second.
    grid->addWidget(l, f / 2, (f % 2) * 2);
    // With f = 3 the label lands in row 1, column 2 and its edit in column 3; column 4 stays free
    // for the buttons.
    grid->addWidget(e, f / 2, (f % 2) * 2 + 1);
  }
  grid->setColumnStretch(1, 2);
  grid->setColumnStretch(3, 1);
  find_ = new QPushButton(qs(desk::label_text(desk::find_button_label(), '&')), this);
  find_->setObjectName(QString::number(IDC_FIND_GO));
  find_->setAccessibleName(spoken(desk::find_button_label()));
  // Enter in a field finds.
  find_->setDefault(true);
  close_ = new QPushButton(qs(desk::label_text(desk::find_close_label(), '&')), this);
  close_->setObjectName("close");
  close_->setAccessibleName(spoken(desk::find_close_label()));
  // Push buttons in a dialog start out auto-default: with the focus on it, Close would take Enter
  // away from Find.
  close_->setAutoDefault(false);
  grid->addWidget(find_, 0, 4);
  grid->addWidget(close_, 1, 4);
  box->addLayout(grid);

  status_ = new QLabel(this);
  status_->setObjectName(QString::number(IDC_FIND_STATUS));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  box->addWidget(status_);

  auto* split = new QSplitter(Qt::Vertical, this);
  results_ = new QTreeWidget(split);
  results_->setObjectName(QString::number(IDC_FIND_RESULTS));
  results_->setAccessibleName(qs(desk::find_results_name()));
  results_->setRootIsDecorated(false);
  results_->setUniformRowHeights(true);
  results_->setSelectionMode(QAbstractItemView::SingleSelection);
  results_->setColumnCount(desk::SEARCH_COLUMN_COUNT);
  QStringList titles;
  for (int c = 0; c < desk::SEARCH_COLUMN_COUNT; ++c) titles << qs(desk::search_column_title(c));
  results_->setHeaderLabels(titles);
  const int ch = fontMetrics().averageCharWidth();
  for (int c = 0; c < desk::SEARCH_COLUMN_COUNT; ++c)
    results_->setColumnWidth(c, desk::search_column_chars(c) * ch);
  // Digits are wider than the average character: the time fits whole.
  results_->setColumnWidth(desk::COL_TIME,
                           fontMetrics().horizontalAdvance("0000-00-00 00:00:00") + 3 * ch);
  results_->header()->setStretchLastSection(true);

  auto* lower = new QWidget(split);
  auto* lower_box = new QVBoxLayout(lower);
  lower_box->setContentsMargins(0, 0, 0, 0);
  const std::string around_label = desk::find_around_name();
  auto* al = new QLabel(qs(around_label), lower);
  al->setObjectName(QString::number(IDC_FIND_AROUND_LABEL));
  around_ = new QPlainTextEdit(lower);
  around_->setObjectName(QString::number(IDC_FIND_AROUND));
  around_->setAccessibleName(qs(around_label));
  around_->setReadOnly(true);
  around_->setLineWrapMode(QPlainTextEdit::NoWrap);
  al->setBuddy(around_);
  lower_box->addWidget(al);
  lower_box->addWidget(around_, 1);
  // Both panes are already children of the splitter; adding them again in turn settles the order,
  // so that index 0 below is the results and 1 the lower pane.
  split->addWidget(results_);
  split->addWidget(lower);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  box->addWidget(split, 1);

  connect(find_, &QPushButton::clicked, this, &history_window::find);
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  connect(results_, &QTreeWidget::itemSelectionChanged, this, &history_window::show_around);

  resize(ch * desk::search_columns, fontMetrics().lineSpacing() * desk::search_rows);
}

void history_window::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The label's own text tells what it holds: an off notice left from earlier goes once a store is
  // there, while a count or an error stays.
  if (!say_if_off() && status_->text() == qs(desk::find_off_text())) status_->clear();
  field(desk::FIND_TEXT)->setFocus();
}

bool history_window::say_if_off() {
  // An empty function is tested first, as calling it would throw.
  if (store_ && store_()) return false;
  status_->setText(qs(desk::find_off_text()));
  return true;
}

void history_window::find() {
  // Clearing and selecting could call show_around() while the tree and rows_ disagree. The block
  // lasts to the end of the method.
  const QSignalBlocker quiet(results_);
  results_->clear();
  around_->clear();
  rows_.clear();
  // Also guards the unchecked use of store_() further down, so it must stay ahead of it.
  if (say_if_off()) return;
  desk::search_fields f;
  f.text = field(desk::FIND_TEXT)->text().toStdString();
  f.sender = field(desk::FIND_SENDER)->text().toStdString();
  f.from = field(desk::FIND_FROM)->text().toStdString();
  f.to = field(desk::FIND_TO)->text().toStdString();
  const desk::query_result q = desk::make_query(f, zone_);
  if (!q.ok) {
    status_->setText(qs(q.error));
    if (q.field >= 0) {
      field(q.field)->setFocus();
      field(q.field)->selectAll();
    }
    return;
  }
  // The store answers a search of a million lines in well under a tenth of
  // a second: it runs here, between two events of the window.
  rows_ = desk::rows_of(store_()->search(q.q), zone_);
  status_->setText(qs(desk::find_count_text(rows_.size())));
  for (const desk::search_row& r : rows_) {
    auto* it = new QTreeWidgetItem(results_);
    // In column order, one entry per column: a new column in desk needs its text here, or the loop
    // runs past the array.
    const QString cols[] = {qs(r.time), qs(r.sender), qs(r.to), qs(r.text)};
    for (int c = 0; c < desk::SEARCH_COLUMN_COUNT; ++c) {
      it->setText(c, cols[c]);
      it->setToolTip(c, cols[c]);
    }
  }
  if (!rows_.empty()) {
    results_->setCurrentItem(results_->topLevelItem(0));
    results_->topLevelItem(0)->setSelected(true);
  }
  // Called by hand because the blocked signal did not report the selection; with no rows it just
  // leaves the lower pane empty.
  show_around();
}

void history_window::show_around() {
  around_->clear();
  const QList<QTreeWidgetItem*> sel = results_->selectedItems();
  if (sel.isEmpty()) return;
  // The tree does not sort itself, so an item's place is its index in rows_. Turning sorting on
  // would pair items with other rows' ids.
  const int i = results_->indexOfTopLevelItem(sel.front());
  hist::store* db = store_ ? store_() : nullptr;
  // History may have been turned off since the search: the results are still listed, but their
  // neighbours cannot be read and the pane stays empty.
  if (i < 0 || static_cast<std::size_t>(i) >= rows_.size() || !db) return;
  const std::int64_t id = rows_[static_cast<std::size_t>(i)].id;
  const std::vector<desk::around_line> lines =
      desk::around_lines(db->around(id, desk::around_before, desk::around_after), id, zone_);
  std::string text = desk::around_text(lines, "\n", desk::AROUND_MARK);
  if (!text.empty()) text.pop_back();
  around_->setPlainText(qs(text));
  // The chosen line stands out and is in sight.
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (!lines[n].chosen) continue;
    // Relies on each entry taking one text block, so that its index is the block number: the third
    // line, n = 2, is block 2.
    QTextCursor at(around_->document()->findBlockByNumber(static_cast<int>(n)));
    QTextEdit::ExtraSelection mark;
    mark.cursor = at;
    mark.format.setProperty(QTextFormat::FullWidthSelection, true);
    mark.format.setBackground(palette().highlight());
    mark.format.setForeground(palette().highlightedText());
    around_->setExtraSelections({mark});
    around_->setTextCursor(at);
    around_->centerCursor();
    break;
  }
}
