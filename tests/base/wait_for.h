#ifndef KEST_TESTS_BASE_WAIT_FOR_H_
#define KEST_TESTS_BASE_WAIT_FOR_H_

#include <chrono>
#include <thread>

namespace Kest::Communication::Testing {

// Spins (yielding) until done() holds, for at most ten seconds; false when it never did. For
// conditions that another thread brings about without telling anyone, such as a weak reference
// expiring.
template <typename Condition>
bool WaitFor(Condition done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_BASE_WAIT_FOR_H_
