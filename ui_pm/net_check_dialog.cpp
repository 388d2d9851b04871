/*
 * Shows the report of a network check as read-only text above two buttons. The constructor builds
 * the widgets and fills the text with the lines the check holds at that moment; later states come
 * in through show_report, which replaces the whole text each time. "Check again" only asks the
 * program to start a check and leaves the old text standing until the next report.
 */
#include "ui_pm/net_check_dialog.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/program.h"
#include "core/ids.h"
#include "core/translate.h"
#include "desktop/menus.h"
#include "desktop/net_check_dialog.h"
#include "desktop/pref_pages.h"

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

QPushButton* button(const char* label, const QString& name, QWidget* parent) {
  auto* b = new QPushButton(qs(desk::label_text(label, '&')), parent);
  b->setObjectName(name);
  b->setAccessibleName(qs(desk::plain_label(label)));
  return b;
}

}  // namespace

net_check_dialog::net_check_dialog(app::program& prog, QWidget* owner)
    : QDialog(owner), prog_(prog) {
  setWindowTitle(qs(desk::net_check_title()));
  setSizeGripEnabled(true);
  auto* box = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setObjectName(QString::number(IDC_CHECK_TEXT));
  text_->setAccessibleName(desk::NET_CHECK_REPORT_NAME);
  box->addWidget(text_, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  again_ = button(core::tr(desk::NET_CHECK_AGAIN_LABEL), QString::number(IDC_CHECK_AGAIN), this);
  close_ = button(core::tr(desk::NET_CHECK_CLOSE_LABEL), "close", this);
  // Enter closes the dialog instead of starting another check.
  close_->setDefault(true);
  row->addWidget(again_);
  row->addWidget(close_);
  box->addLayout(row);
  // Pressed while a check runs, it starts that one anew.
  connect(again_, &QPushButton::clicked, this, [this] { prog_.start_net_check(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::reject);
  // Measured in characters and lines of the dialog's font, so a larger font gives a larger window.
  resize(fontMetrics().averageCharWidth() * desk::net_check_columns,
         fontMetrics().lineSpacing() * desk::net_check_rows);
  const app::net_check& c = prog.network_check();
  show_report(c.lines());
}

void net_check_dialog::show_report(const std::vector<std::string>& lines) {
  // The reader keeps the place they scrolled to while answers come in.
  const int at = text_->verticalScrollBar()->value();
  // Replacing the text sends the view back to the top, so the position is read before and set
  // after. The scroll bar limits it to its range if the new text is shorter.
  text_->setPlainText(qs(desk::net_check_text(lines, "\n")));
  text_->verticalScrollBar()->setValue(at);
}
