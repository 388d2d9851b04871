#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace plat {

namespace {

int pipe_fds[2] = {-1, -1};

void on_end_signal(int) {
  const int saved = errno;
  const char b = 1;
  // A full pipe already holds a request; async-signal-safe write only.
  [[maybe_unused]] ssize_t n = write(pipe_fds[1], &b, 1);
  errno = saved;
}

}  // namespace

int catch_end_requests() {
  if (pipe_fds[0] >= 0) return pipe_fds[0];
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_fds[0] = pipe_fds[1] = -1;
    return -1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
  return pipe_fds[0];
}

}  // namespace plat
