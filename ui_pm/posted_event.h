// A message posted to the main window from any thread, numbered as the core
// program numbers its internal messages. The event owns the heap texts it carries
// until a handler takes them, so an event Qt drops unhandled frees them.
#pragma once

#include <QEvent>

#include <atomic>
#include <cstdint>

#include "app/program.h"

class posted_event : public QEvent {
 public:
  static constexpr QEvent::Type kind = QEvent::User;
  // As deep as a Windows message queue; a full queue refuses posts.
  static constexpr int queue_limit = 10000;

  posted_event(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam)
      : QEvent(kind), msg(msg), wparam(wparam), lparam(lparam) {}
  ~posted_event() override {
    if (!taken) app::program::discard_posted(msg, wparam, lparam);
    --pending;
  }

  // Reserves a place in the queue; false when it is full.
  static bool reserve() {
    if (++pending > queue_limit) {
      --pending;
      return false;
    }
    return true;
  }

  const unsigned msg;
  const std::uintptr_t wparam;
  const std::intptr_t lparam;
  mutable bool taken = false;

 private:
  static inline std::atomic<int> pending{0};
};
