#ifndef KEST_TESTS_SUPPORT_DISK_WATCH_H_
#define KEST_TESTS_SUPPORT_DISK_WATCH_H_

// The calls that make a file's content durable, seen from inside the process: fsync, fdatasync
// and rename are interposed by disk_watch.cpp in every test executable that has it among its
// sources (not in a library, so that the linker always takes these definitions over the C
// library's). While a DiskWatch lives, the calls that concern entries of its folder are recorded
// in order, and one kind of them can be made to fail with EIO; every other call, and every call
// while no watch lives, passes straight through.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Kest::Testing {

struct DiskEvent {
  enum class Kind { kFileSynced, kFolderSynced, kRenamed };
  Kind kind;
  // The file or folder synced, or the rename's target, as an absolute path without links.
  std::string path;
  // The file synced, or the one renamed.
  std::uint64_t inode = 0;
  // kFileSynced: what the file held when it was synced.
  std::string content;
};

// The one kind of call that a watch fails, before it reaches the system.
enum class DiskFault { kNone, kFileSync, kFolderSync, kRename };

class DiskWatch {
 public:
  // Watches the entries of folder (not of its sub-folders), and the folder itself. One watch at
  // a time per process.
  explicit DiskWatch(const std::filesystem::path& folder, DiskFault fault = DiskFault::kNone);
  DiskWatch(const DiskWatch&) = delete;
  DiskWatch& operator=(const DiskWatch&) = delete;
  ~DiskWatch();

  // What happened so far, in the order of the calls.
  std::vector<DiskEvent> Events() const;
};

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_DISK_WATCH_H_
