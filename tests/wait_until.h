// Waiting for a condition that another thread makes true, instead of
// sleeping for a guessed time.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace test {

// Looks at COND every few milliseconds until it holds or LIMIT_MS have
// passed; says whether it held. The limit only bounds a failing test.
template <class Cond>
bool wait_until(Cond cond, unsigned limit_ms = 10000) {
  std::uint64_t start = plat::monotonic_ms();
  while (!cond()) {
    if (plat::monotonic_ms() - start >= limit_ms) return cond();
    plat::sleep_ms(2);
  }
  return true;
}

}  // namespace test
