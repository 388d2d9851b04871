/*
 * Turns termination signals into something a thread can wait for. The handler writes a byte to a
 * pipe, whose read end catch_end_requests returns and wait_end_request polls. A second pipe and a
 * flag let stop_end_wait end that wait from another thread.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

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

// Wakes wait_end_request for good.
int stop_fds[2] = {-1, -1};
std::once_flag stop_pipe_made;
// Not reset anywhere, so after a stop each later wait returns false at once.
std::atomic<bool> stopping{false};

void make_stop_pipe() {
  if (pipe2(stop_fds, O_CLOEXEC | O_NONBLOCK) != 0) stop_fds[0] = stop_fds[1] = -1;
}

}  // namespace

int catch_end_requests() {
  // A repeated call returns the same descriptor and installs nothing again.
  if (pipe_fds[0] >= 0) return pipe_fds[0];
  // Non-blocking at both ends: the handler cannot hang on a full pipe, and the draining loop in
  // wait_end_request ends once the pipe is empty.
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipe_fds[0] = pipe_fds[1] = -1;
    return -1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    // Ignored by whoever started us (nohup, a background job): it stays so.
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  return pipe_fds[0];
}

bool wait_end_request(int fd) {
  std::call_once(stop_pipe_made, make_stop_pipe);
  if (fd < 0) return false;
  for (;;) {
    if (stopping.load()) return false;
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fds[0], POLLIN, 0}};
    if (::poll(fds, stop_fds[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Tested again after the poll, so a stop wins over a request that arrived with it.
    if (stopping.load()) return false;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      return true;
    }
    if (fds[0].revents != 0) return false;
  }
}

void stop_end_wait() {
  std::call_once(stop_pipe_made, make_stop_pipe);
  stopping = true;
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_fds[1], &b, 1);
}

}  // namespace plat
