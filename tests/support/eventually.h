// Waiting in a test for what another thread, a process or the window system makes true.
#pragma once

#include <chrono>
#include <thread>

namespace plivek::test {

// True as soon as the condition holds; false if it still does not after `limit` (looked at once
// more at the end, so a slow machine is not failed for the last step's sleep).
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace plivek::test
