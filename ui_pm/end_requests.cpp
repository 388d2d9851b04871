/*
 * Passes requests to end the program on to the main window, whether they arrive as bytes on a
 * descriptor watched by the event loop or from the session manager. Before attach there is no
 * window, and a request on the descriptor just leaves the event loop.
 */
#include "ui_pm/end_requests.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <unistd.h>

#include "platform/platform.h"
#include "ui_pm/main_window.h"

end_requests::end_requests() : fd_(plat::catch_end_requests()) {
  if (fd_ < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { signalled(); });
}

end_requests::~end_requests() = default;

void end_requests::signalled() {
  char bytes[64];
  // Emptied completely, or the notifier would fire again for the same bytes; several waiting
  // requests thus end the program once.
  while (::read(fd_, bytes, sizeof bytes) > 0) {
  }
  if (window_) window_->end_now();
  else QCoreApplication::exit(0);
}

void end_requests::attach(main_window& w) {
  window_ = &w;
  // The session manager may end the program afterwards or not; it is never
  // ended here.
  QObject::connect(qGuiApp, &QGuiApplication::commitDataRequest, &w,
                   [&w](QSessionManager&) { w.session_ending(); });
}
