/*
 * Threads, events, sleeping and clocks on top of Win32 handles. A thread or event record lives on
 * the heap until thread_join or event_close closes its handle and deletes it, so the pointer must
 * not be used after that call.
 */
#include "platform/platform.h"

#include <windows.h>

namespace plat {

struct thread {
  HANDLE handle;
  thread_body body;
  void* arg;
};

namespace {

DWORD WINAPI trampoline(LPVOID p) {
  thread* t = static_cast<thread*>(p);
  t->body(t->arg);
  return 0;
}

}  // namespace

thread* thread_start(thread_body body, void* arg, std::size_t stack_size, unsigned& err) {
  err = 0;
  // The new thread can run before CreateThread returns and the handle is stored; trampoline reads
  // just body and arg, which are set here.
  thread* t = new thread{nullptr, body, arg};
  DWORD id = 0;
  // Without STACK_SIZE_PARAM_IS_A_RESERVATION the size is the initial
  // commit: the stack grows on demand up to the image's reserve.
  t->handle = CreateThread(nullptr, stack_size, trampoline, t, 0, &id);
  if (t->handle) return t;
  err = GetLastError();
  delete t;
  return nullptr;
}

void thread_join(thread* t) {
  if (!t) return;
  WaitForSingleObject(t->handle, INFINITE);
  CloseHandle(t->handle);
  delete t;
}

struct event {
  HANDLE handle;
};

event* event_create(const char* name, unsigned& err) {
  err = 0;
  // TRUE asks for manual reset: once set, the event lets all waiters through until event_reset. A
  // null or empty name makes it unnamed.
  HANDLE h = CreateEventA(nullptr, TRUE, FALSE, name && *name ? name : nullptr);
  if (!h) {
    err = GetLastError();
    return nullptr;
  }
  return new event{h};
}

void event_set(event* e) { SetEvent(e->handle); }

void event_reset(event* e) { ResetEvent(e->handle); }

bool event_wait(event* e, int timeout_ms) {
  // A negative timeout waits without limit, 0 merely polls.
  DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  return WaitForSingleObject(e->handle, wait) == WAIT_OBJECT_0;
}

void event_close(event* e) {
  if (!e) return;
  CloseHandle(e->handle);
  delete e;
}

void sleep_ms(unsigned ms) { Sleep(ms); }

local_time now_local() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return local_time{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::uint64_t monotonic_ms() { return GetTickCount64(); }

}  // namespace plat
