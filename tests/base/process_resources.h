#ifndef KEST_TESTS_BASE_PROCESS_RESOURCES_H_
#define KEST_TESTS_BASE_PROCESS_RESOURCES_H_

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

namespace Kest::Communication::Testing {

// The entries of a folder of /proc/self: its open descriptors ("fd") or its threads ("task").
inline std::size_t CountOwn(const char* what) {
  std::error_code ignored;
  const std::filesystem::directory_iterator entries(std::filesystem::path("/proc/self") / what,
                                                    ignored);
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

inline std::size_t OpenDescriptors() { return CountOwn("fd"); }
inline std::size_t Threads() { return CountOwn("task"); }

// The thread count to compare a later Threads() with. ThreadSanitizer starts a thread of its own
// along with the process's first other thread, so one is made and joined before counting.
inline std::size_t ThreadBaseline() {
  std::thread([] {}).join();
  return Threads();
}

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_BASE_PROCESS_RESOURCES_H_
