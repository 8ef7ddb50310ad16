#ifndef KEST_TESTS_BASE_PROCESS_COUNTS_H_
#define KEST_TESTS_BASE_PROCESS_COUNTS_H_

// The number of threads and open descriptors of this process, for tests that check that nothing
// is left behind.

#include <cstddef>
#include <filesystem>
#include <thread>

namespace Kest::Communication::Testing {

inline std::size_t CountFolderEntries(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Under ThreadSanitizer the process gains a thread of the sanitizer's own with its first thread,
// so a count to compare with is taken after one thread has come and gone.
inline std::size_t ThreadCount() {
  static const bool warmedUp = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmedUp;
  return CountFolderEntries("/proc/self/task");
}

// Counted while the folder is open, so one more than otherwise, the same for every call.
inline std::size_t DescriptorCount() { return CountFolderEntries("/proc/self/fd"); }

}  // namespace Kest::Communication::Testing

#endif  // KEST_TESTS_BASE_PROCESS_COUNTS_H_
