// Notices of arrived lines through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Every call is
// asynchronous: a missing or hanging service costs the window nothing.
#pragma once

#include <QObject>
#include <QString>

#include <set>

class desktop_notifier : public QObject {
  Q_OBJECT

 public:
  explicit desktop_notifier(QObject* parent = nullptr);

  // A notice with SENDER as its summary and TEXT as its body, and a default
  // action that brings the window up. Silent: the program plays its own sound.
  void notify(const QString& sender, const QString& text);
  // The window is active again: the notices still shown are answered.
  void close_all();
  // Notices the service still shows, by its ids.
  const std::set<uint>& shown() const { return shown_; }

  // What the notification hints and icon name the program by.
  static const char* const desktop_id;

 signals:
  // The user clicked a notice (its default action).
  void activated();

 private slots:
  void action_invoked(uint id, const QString& key);
  void notification_closed(uint id, uint reason);

 private:
  std::set<uint> shown_;
  // Until the service says otherwise, bodies are written for markup.
  bool markup_ = true;
};
