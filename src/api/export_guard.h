#ifndef KEST_API_EXPORT_GUARD_H_
#define KEST_API_EXPORT_GUARD_H_

#include <utility>

namespace Kest::Communication {

// Runs the body of an export and returns its result, or failure when it throws. Callers may be C
// or another language that cannot unwind a C++ exception, so apart from the one exception that
// messageCreate documents, nothing thrown inside (running out of memory, mostly) may leave an
// export.
template <typename Result, typename Body>
Result ReturnOnThrow(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

}  // namespace Kest::Communication

#endif  // KEST_API_EXPORT_GUARD_H_
