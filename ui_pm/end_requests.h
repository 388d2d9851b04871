// The requests to end that come from outside the window: SIGTERM, SIGHUP
// and SIGINT, and the end of the desktop session. Each saves the settings;
// a signal also ends the program, whatever the quit rules say.
#pragma once

#include <memory>

class QSocketNotifier;
class main_window;

class end_requests {
 public:
  // Watches the signals caught since plat::catch_end_requests(); needs the
  // application object. Until a window is attached a signal ends every
  // event loop, the one of a failed load's box too.
  end_requests();
  ~end_requests();
  end_requests(const end_requests&) = delete;
  end_requests& operator=(const end_requests&) = delete;

  // Sends the requests to W from now on.
  void attach(main_window& w);

 private:
  void signalled();

  int fd_;
  main_window* window_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
};
