// The requests to end that come from outside the window: SIGTERM, SIGHUP
// and SIGINT, and the end of the desktop session. Each saves the settings;
// a signal also ends the program, whatever the quit rules say.
#pragma once

#include <memory>

class QSocketNotifier;
class main_window;

class end_requests {
 public:
  // Catches the signals from now on; before the application object exists,
  // so that one during start-up waits for the window.
  end_requests();
  ~end_requests();
  end_requests(const end_requests&) = delete;
  end_requests& operator=(const end_requests&) = delete;

  // Sends the requests to W from now on; needs the application object.
  void watch(main_window& w);

 private:
  int fd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};
