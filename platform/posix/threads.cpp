/*
 * Threads, events, sleeping and clocks on top of pthreads and the POSIX clock calls. A started
 * thread or a new event is a heap object handed out as a pointer; thread_join and event_close free
 * it, so the pointer is dead afterwards. Creation that fails returns null and leaves the pthread
 * error number in err. Timed event waits and monotonic_ms read the same monotonic clock, so a
 * change of the wall clock disturbs neither.
 */
#include "platform/platform.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace plat {

struct thread {
  pthread_t id;
  thread_body body;
  void* arg;
};

namespace {

// Reads body and arg but not id: pthread_create fills id in from the starting thread, perhaps
// after this one already runs.
void* trampoline(void* p) {
  thread* t = static_cast<thread*>(p);
  t->body(t->arg);
  return nullptr;
}

// The size callers pass is what Windows commits at first; its stacks grow
// to the image's reserve (1 MB by default). A stack of only that size here
// overflows inside libraries such as the sound server's client, so a POSIX
// thread gets at least the reserve, or the system's default if larger.
constexpr std::size_t min_stack = 1024 * 1024;

std::size_t usable_stack_size(std::size_t wanted) {
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  std::size_t p = static_cast<std::size_t>(page);
  // Rounds up to whole pages, as some systems refuse other sizes: with 4096-byte pages, 5000
  // becomes 8192. Within a page of SIZE_MAX the addition would wrap to a tiny size, so the value
  // stays as it is.
  std::size_t size = wanted > SIZE_MAX - p ? wanted : (wanted + p - 1) / p * p;
  std::size_t floor = min_stack;
  pthread_attr_t attr;
  std::size_t system = 0;
  if (::pthread_attr_init(&attr) == 0) {
    if (::pthread_attr_getstacksize(&attr, &system) == 0 && system > floor) floor = system;
    ::pthread_attr_destroy(&attr);
  }
  const std::size_t least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  if (floor < least) floor = least;
  return size < floor ? floor : size;
}

timespec deadline_after(int ms) {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  // With the clock at 10.7 s, 1500 ms gives 11 s and 1200000000 ns, carried to 12.2 s; a timed
  // wait rejects nanoseconds of a full second or more.
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

thread* thread_start(thread_body body, void* arg, std::size_t stack_size, unsigned& err) {
  err = 0;
  pthread_attr_t attr;
  int rc = ::pthread_attr_init(&attr);
  if (rc == 0) {
    rc = ::pthread_attr_setstacksize(&attr, usable_stack_size(stack_size));
    if (rc == 0) {
      thread* t = new thread{pthread_t(), body, arg};
      rc = ::pthread_create(&t->id, &attr, trampoline, t);
      ::pthread_attr_destroy(&attr);
      if (rc == 0) return t;
      delete t;
    } else {
      ::pthread_attr_destroy(&attr);
    }
  }
  err = static_cast<unsigned>(rc);
  return nullptr;
}

void thread_join(thread* t) {
  if (!t) return;
  ::pthread_join(t->id, nullptr);
  delete t;
}

struct event {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // Guarded by mutex; stays true, releasing every waiter, until event_reset.
  bool signalled;
};

event* event_create(const char*, unsigned& err) {
  err = 0;
  event* e = new event;
  e->signalled = false;
  pthread_condattr_t ca;
  int rc = ::pthread_condattr_init(&ca);
  if (rc == 0) {
    // Timed waits measure against the monotonic clock, not the wall clock.
    rc = ::pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    if (rc == 0) rc = ::pthread_cond_init(&e->cond, &ca);
    ::pthread_condattr_destroy(&ca);
  }
  if (rc == 0) {
    rc = ::pthread_mutex_init(&e->mutex, nullptr);
    if (rc == 0) return e;
    ::pthread_cond_destroy(&e->cond);
  }
  delete e;
  err = static_cast<unsigned>(rc);
  return nullptr;
}

void event_set(event* e) {
  ::pthread_mutex_lock(&e->mutex);
  // Changed under the mutex, so a waiter between its test and its sleep cannot miss the broadcast.
  e->signalled = true;
  ::pthread_cond_broadcast(&e->cond);
  ::pthread_mutex_unlock(&e->mutex);
}

void event_reset(event* e) {
  ::pthread_mutex_lock(&e->mutex);
  e->signalled = false;
  ::pthread_mutex_unlock(&e->mutex);
}

bool event_wait(event* e, int timeout_ms) {
  ::pthread_mutex_lock(&e->mutex);
  if (timeout_ms < 0) {
    while (!e->signalled) ::pthread_cond_wait(&e->cond, &e->mutex);
  } else {
    // Fixed once before the loop, so spurious wake-ups do not lengthen the wait. A timeout of 0
    // merely polls.
    timespec until = deadline_after(timeout_ms);
    while (!e->signalled)
      if (::pthread_cond_timedwait(&e->cond, &e->mutex, &until) == ETIMEDOUT) break;
  }
  bool s = e->signalled;
  ::pthread_mutex_unlock(&e->mutex);
  return s;
}

void event_close(event* e) {
  if (!e) return;
  ::pthread_cond_destroy(&e->cond);
  ::pthread_mutex_destroy(&e->mutex);
  delete e;
}

void sleep_ms(unsigned ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An interrupting signal leaves the remaining time in ts, and the next round sleeps only that.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

local_time now_local() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return local_time{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::uint64_t monotonic_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace plat
