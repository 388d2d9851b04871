/*
 * Reads standard input line by line on one thread while another may end the wait, and writes text
 * straight through to standard output or error. console_read_line hands out a buffered line first
 * and only without a complete one waits in poll, on the input and on a pipe. console_stop_reading
 * sets a flag and then writes to that pipe. The flag is not cleared again, so every later read
 * returns false, even with lines still buffered.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace plat {

namespace {

// Written to by console_stop_reading: wakes the reader in its poll.
int stop_fds[2] = {-1, -1};
std::once_flag stop_pipe_made;
std::atomic<bool> stopping{false};

void make_stop_pipe() {
  if (pipe2(stop_fds, O_CLOEXEC | O_NONBLOCK) != 0) stop_fds[0] = stop_fds[1] = -1;
}

// Read but not yet handed out; only the reading thread touches these.
std::string pending;
bool input_ended = false;

// Of "ab\r\ncd" the first call gives "ab" and leaves "cd", which counts as a line only once the
// input has ended.
bool take_line(std::string& line) {
  std::size_t lf = pending.find('\n');
  if (lf == std::string::npos) {
    if (!input_ended || pending.empty()) return false;
    lf = pending.size();
  }
  line.assign(pending, 0, lf);
  pending.erase(0, lf < pending.size() ? lf + 1 : lf);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

bool console_read_line(std::string& line) {
  std::call_once(stop_pipe_made, make_stop_pipe);
  for (;;) {
    if (stopping.load()) return false;
    if (take_line(line)) return true;
    if (input_ended) return false;
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_fds[0], POLLIN, 0}};
    if (::poll(fds, stop_fds[0] >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      input_ended = true;
      continue;
    }
    if (fds[1].revents != 0) continue;  // stopping is set
    char buf[4096];
    ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got > 0) pending.append(buf, static_cast<std::size_t>(got));
    else if (got == 0 || (errno != EINTR && errno != EAGAIN)) input_ended = true;
  }
}

bool console_stop_reading() {
  std::call_once(stop_pipe_made, make_stop_pipe);
  // Set before the write, so that the reader woken by the byte finds it true.
  stopping = true;
  const char b = 1;
  return stop_fds[1] >= 0 && ::write(stop_fds[1], &b, 1) == 1;
}

void console_write(console_stream stream, const std::string& text) {
  std::FILE* f = stream == console_stream::out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace plat
