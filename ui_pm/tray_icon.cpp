#include "ui_pm/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

tray_icon::tray_icon(const std::array<QIcon, 4>& pictures, short status, QObject* parent)
    : QObject(parent),
      pictures_(pictures),
      status_(status),
      menu_(std::make_unique<QMenu>()),
      icon_(std::make_unique<QSystemTrayIcon>()) {
  icon_->setContextMenu(menu_.get());
  connect(icon_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason why) {
            // The menu has its own button; a click or double click brings
            // the window up.
            if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
              emit activated();
          });
  show_picture();
  icon_->show();
}

tray_icon::~tray_icon() {
  icon_->hide();
  icon_.reset();
}

void tray_icon::show_picture() {
  const int i = alerting_ ? 3 : (status_ >= 0 && status_ <= 2 ? status_ : 0);
  icon_->setIcon(pictures_[static_cast<std::size_t>(i)]);
}

void tray_icon::set_status(short status) {
  status_ = status;
  // A new status replaces the new-message picture, as on the monitor.
  alerting_ = false;
  show_picture();
}

void tray_icon::alert() {
  if (alerting_) return;
  alerting_ = true;
  show_picture();
}

void tray_icon::window_activated() {
  if (!alerting_) return;
  alerting_ = false;
  show_picture();
}

void tray_icon::set_tip(const QString& tip) { icon_->setToolTip(tip); }
