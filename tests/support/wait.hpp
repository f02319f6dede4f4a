#pragma once

// A wait for what another process or thread does: the state itself is looked at again and again,
// within a bound that a busy machine comes nowhere near.

#include <chrono>
#include <functional>
#include <thread>

namespace vantrel::testing {

// True once `done` holds; false when it still does not after the bound.
inline bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace vantrel::testing
