/*
 * Polls on the caller's thread against a steady clock, which wall-clock changes do not move.
 */
#include "support/eventually.h"

#include <thread>

namespace dw::test {

bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the deadline, so cond runs at least once even with a limit of zero.
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace dw::test
