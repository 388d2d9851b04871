// A message posted to the main window from any thread, numbered as the core
// numbers its internal messages.
#pragma once

#include <QEvent>

#include <cstdint>

class posted_event : public QEvent {
 public:
  static constexpr QEvent::Type kind = QEvent::User;

  posted_event(unsigned msg, std::uintptr_t wparam, std::intptr_t lparam)
      : QEvent(kind), msg(msg), wparam(wparam), lparam(lparam) {}

  const unsigned msg;
  const std::uintptr_t wparam;
  const std::intptr_t lparam;
};
