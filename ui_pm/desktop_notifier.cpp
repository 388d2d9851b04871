/*
 * Sends notices to the desktop's notification service and turns a click on one into activated().
 * The ids the service hands back are kept in shown_, which tells this program's notices from
 * others' and lists what close_all has to close. Replies arrive later through watchers owned by
 * this object, so none is delivered once it is destroyed. Without a session bus the constructor
 * and notify do nothing.
 */
#include "ui_pm/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "core/translate.h"

namespace {

const char service[] = "org.freedesktop.Notifications";
const char path[] = "/org/freedesktop/Notifications";
const char interface[] = "org.freedesktop.Notifications";
// A service that does not answer within this is given up on for that call.
constexpr int call_timeout_ms = 10000;

QDBusMessage call(const char* method) {
  return QDBusMessage::createMethodCall(service, path, interface, method);
}

}  // namespace

const char* const desktop_notifier::desktop_id = "org.example.Mervok";

desktop_notifier::desktop_notifier(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  bus.connect(service, path, interface, "ActionInvoked", this, SLOT(action_invoked(uint, QString)));
  bus.connect(service, path, interface, "NotificationClosed", this,
              SLOT(notification_closed(uint, uint)));
  // Servers without markup would show the escapes; ask once.
  auto* w =
      new QDBusPendingCallWatcher(bus.asyncCall(call("GetCapabilities"), call_timeout_ms), this);
  connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* self) {
    QDBusPendingReply<QStringList> reply = *self;
    // An error or a timeout leaves markup_ at its starting value, true.
    if (reply.isValid()) markup_ = reply.value().contains(QStringLiteral("body-markup"));
    self->deleteLater();
  });
}

void desktop_notifier::notify(const QString& sender, const QString& text) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(desktop_id));
  hints.insert(QStringLiteral("suppress-sound"), true);
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  QDBusMessage m = call("Notify");
  // The 0 asks for a new notice instead of replacing one, and the -1 leaves the display time to
  // the service. Only the body is escaped, and only for markup: "a<b" is then sent as "a&lt;b".
  m << QStringLiteral("Mervok") << uint(0) << QString::fromLatin1(desktop_id) << sender
    << (markup_ ? text.toHtmlEscaped() : text)
    << QStringList{QStringLiteral("default"), QString::fromUtf8(core::tr("Show Mervok"))} << hints
    << int(-1);
  auto* w = new QDBusPendingCallWatcher(bus.asyncCall(m, call_timeout_ms), this);
  connect(w, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* self) {
    QDBusPendingReply<uint> reply = *self;
    // The id is known only from this reply; a failed call adds nothing.
    if (reply.isValid()) shown_.insert(reply.value());
    self->deleteLater();
  });
}

void desktop_notifier::close_all() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  for (uint id : shown_) {
    QDBusMessage m = call("CloseNotification");
    m << id;
    // Sent without waiting for an answer. The set is cleared right after, so a closing signal that
    // arrives later finds nothing to erase.
    bus.call(m, QDBus::NoBlock);
  }
  shown_.clear();
}

void desktop_notifier::action_invoked(uint id, const QString& key) {
  // Other programs' notices are signalled to every listener.
  if (!shown_.count(id)) return;
  // The key is the one notify gave its single action.
  if (key == QLatin1String("default")) emit activated();
}

// Also called for other programs' notices; erasing an id that is not in the set does nothing.
void desktop_notifier::notification_closed(uint id, uint) { shown_.erase(id); }
