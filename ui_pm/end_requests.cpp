#include "ui_pm/end_requests.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <unistd.h>

#include "platform/platform.h"
#include "ui_pm/main_window.h"

end_requests::end_requests() : fd_(plat::catch_end_requests()) {}

end_requests::~end_requests() = default;

void end_requests::watch(main_window& w) {
  if (fd_ >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &w, [this, &w] {
      char bytes[64];
      while (::read(fd_, bytes, sizeof bytes) > 0) {
      }
      w.end_now();
    });
  }
  // The session manager may end the program afterwards or not; it is never
  // ended here.
  QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, &w,
                   [&w](QSessionManager&) { w.session_ending(); });
}
