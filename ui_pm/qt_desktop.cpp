#include "ui_pm/qt_desktop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRect>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "core/ids.h"
#include "ui_pm/dialogs.h"
#include "ui_pm/main_window.h"
#include "ui_pm/net_check_dialog.h"
#include "ui_pm/posted_event.h"

namespace {

core::rect from_rect(const QRect& r) {
  return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

}  // namespace

bool qt_desktop::post(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam) {
  if (!main_ || !posted_event::reserve()) return false;
  QCoreApplication::postEvent(main_, new posted_event(msg, wparam, lparam));
  return true;
}

int qt_desktop::message_box(const std::string& text, const std::string& caption,
                            core::box_buttons buttons, core::box_icon icon) {
  QMessageBox::Icon qicon = QMessageBox::Critical;
  switch (icon) {
    case core::box_icon::error: qicon = QMessageBox::Critical; break;
    case core::box_icon::question: qicon = QMessageBox::Question; break;
    case core::box_icon::information: qicon = QMessageBox::Information; break;
  }
  const bool yes_no = buttons == core::box_buttons::yes_no;
  // The texts break lines the Windows way.
  QString body = QString::fromStdString(text);
  body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QMessageBox box(qicon, QString::fromStdString(caption), body,
                  yes_no ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
  const int pressed = box.exec();
  if (!yes_no) return core::BOX_OK;
  return pressed == QMessageBox::Yes ? core::BOX_YES : core::BOX_NO;
}

core::window_state qt_desktop::state() const {
  if (main_->isMinimized()) return core::window_state::minimised;
  if (main_->isMaximized()) return core::window_state::maximised;
  return core::window_state::normal;
}

// The client area, not the frame: Qt can only size a window's client area,
// and the frame is known only once the window manager has framed the window,
// so this is the measure that comes back unchanged at the next start.
core::rect qt_desktop::window_rect() const { return from_rect(main_->geometry()); }

core::rect qt_desktop::desktop_rect() const {
  return from_rect(QGuiApplication::primaryScreen()->geometry());
}

void qt_desktop::set_title(const std::string& text) {
  if (main_) main_->setWindowTitle(QString::fromStdString(text));
}

// There is no tray icon to blink: the activity monitor shows the new message
// instead, by the same rule (monitor on, window inactive, Online).
void qt_desktop::timer_start(int id, unsigned period_ms) {
  if (!main_) return;
  if (id == TIMER_TRAY_BLINK) main_->monitor_alert();
  else main_->timer_start(id, period_ms);
}

void qt_desktop::set_tray_tip(const std::string& text) {
  if (main_) main_->set_tray_tip(text);
}

void qt_desktop::tray_alert() {
  if (main_) main_->tray_alert();
}

void qt_desktop::desktop_notice(const std::string& sender, const std::string& text) {
  if (main_) main_->desktop_notice(sender, text);
}

void qt_desktop::timer_stop(int id) {
  if (main_ && id != TIMER_TRAY_BLINK) main_->timer_stop(id);
}

bool qt_desktop::window_active() const { return main_ && main_->isActiveWindow(); }

void qt_desktop::window_restore() {
  if (main_) main_->restore();
}

// The pop-up: restored, shown, on top and active at once.
void qt_desktop::window_raise() {
  if (main_) main_->bring_up();
}

void qt_desktop::window_minimise() {
  if (main_) main_->showMinimized();
}

// Later, as a posted close: the command that asks for it finishes first.
void qt_desktop::request_close() {
  if (main_) QTimer::singleShot(0, main_, [w = main_] { w->close(); });
}

void qt_desktop::list_insert(int index, const std::string& text) {
  if (main_) main_->users()->insertItem(index, QString::fromStdString(text));
}

void qt_desktop::list_delete(int index) {
  if (main_) delete main_->users()->takeItem(index);
}

void qt_desktop::list_clear() {
  if (main_) main_->users()->clear();
}

std::vector<int> qt_desktop::list_selection() const {
  std::vector<int> out;
  if (!main_) return out;
  const QListWidget* list = main_->users();
  for (const QListWidgetItem* it : list->selectedItems()) out.push_back(list->row(it));
  std::sort(out.begin(), out.end());
  return out;
}

// The program's echo of a sent line is keyed by its number, for the mark.
void qt_desktop::view_append(const std::string& line) {
  if (main_) main_->view_append(line, main_->program().echo_being_shown());
}

void qt_desktop::view_prepend(const std::string& line) {
  if (main_) main_->view_prepend(line, main_->program().echo_being_shown());
}

void qt_desktop::echo_delivered(std::uint32_t echo, const std::string&) {
  if (main_) main_->mark_delivered(echo);
}

void qt_desktop::view_clear() {
  if (main_) main_->view_clear();
}

std::string qt_desktop::input_text() const {
  return main_ ? main_->input()->text().toStdString() : std::string();
}

void qt_desktop::input_set(const std::string& text) {
  if (main_) main_->input()->setText(QString::fromStdString(text));
}

void qt_desktop::input_focus() {
  if (main_) main_->input()->setFocus();
}

bool qt_desktop::input_has_focus() const { return main_ && main_->input()->hasFocus(); }

void qt_desktop::read_back_window_settings(core::global_var& g) {
  if (main_) main_->read_back(g);
}

void qt_desktop::apply_window_settings(const core::global_var& g, std::uint32_t changed,
                                       bool full) {
  if (main_) main_->apply_window_settings(g, changed, full);
}

void qt_desktop::open_dialog(core::dialog which) {
  if (main_) ::open_dialog(*main_, which);
}

void qt_desktop::net_check_report(const std::vector<std::string>& lines, bool) {
  if (!main_) return;
  if (auto* d = main_->findChild<net_check_dialog*>("net_check", Qt::FindDirectChildrenOnly))
    d->show_report(lines);
}

void qt_desktop::offer_files(const core::file_offer& offer) {
  if (main_) main_->offer_files(offer);
}

void qt_desktop::offer_closed(std::uint32_t id) {
  if (main_) main_->offer_closed(id);
}

void qt_desktop::transfers_report(const std::vector<core::transfer_row>& rows) {
  if (main_) main_->transfers_report(rows);
}
