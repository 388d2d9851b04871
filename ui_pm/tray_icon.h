// mervok2's tray icon, beside the activity monitor: the status picture,
// the new-message picture while lines wait, the tooltip, the tray menu, and
// a click that brings the window up. Qt speaks StatusNotifierItem when a
// StatusNotifierWatcher is on the session bus, XEmbed otherwise.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <array>
#include <memory>

class QMenu;
class QSystemTrayIcon;

class tray_icon : public QObject {
  Q_OBJECT

 public:
  // Shown at once with the picture of STATUS. PICTURES: online, away, DND,
  // new message.
  tray_icon(const std::array<QIcon, 4>& pictures, short status, QObject* parent = nullptr);
  ~tray_icon() override;

  void set_status(short status);
  // A line waits: the new-message picture until the window is activated.
  void alert();
  void window_activated();
  bool alerting() const { return alerting_; }
  void set_tip(const QString& tip);
  // The tray menu; the window fills it.
  QSystemTrayIcon* icon() const { return icon_.get(); }
  QMenu* menu() const { return menu_.get(); }

 signals:
  // A click (or the desktop's "activate") on the icon.
  void activated();

 private:
  void show_picture();

  std::array<QIcon, 4> pictures_;
  short status_ = 0;
  bool alerting_ = false;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};
