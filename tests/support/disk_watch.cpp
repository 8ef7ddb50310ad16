#include "support/disk_watch.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace Kest::Testing {
namespace {

struct Watched {
  std::filesystem::path folder;
  DiskFault fault = DiskFault::kNone;
  std::vector<DiskEvent> events;
};

std::mutex watchMutex;
std::optional<Watched> watched;  // guarded by watchMutex

// The C library's own definition of the function this file replaces.
template <typename Function>
Function* Next(const char* name) {
  void* found = ::dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Function*>(found);
}

std::filesystem::path Resolved(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ignored);
  return resolved.empty() ? path : resolved;
}

bool Inside(const Watched& watch, const std::filesystem::path& path) {
  return path == watch.folder || path.parent_path() == watch.folder;
}

// Records the sync of fd when it concerns the watched folder; true when the watch fails it.
bool SeeSync(int fd) {
  std::lock_guard<std::mutex> lock(watchMutex);
  if (!watched) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink(self, error);
  if (error || !Inside(*watched, path)) return false;

  const DiskEvent::Kind kind =
      S_ISDIR(info.st_mode) ? DiskEvent::Kind::kFolderSynced : DiskEvent::Kind::kFileSynced;
  DiskEvent event{kind, path.string(), static_cast<std::uint64_t>(info.st_ino), {}};
  if (event.kind == DiskEvent::Kind::kFileSynced) {
    std::ifstream file(self, std::ios::binary);
    event.content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  const DiskFault fails = event.kind == DiskEvent::Kind::kFolderSynced ? DiskFault::kFolderSync
                                                                        : DiskFault::kFileSync;
  watched->events.push_back(std::move(event));
  return watched->fault == fails;
}

// Records a rename into the watched folder; true when the watch fails it.
bool SeeRename(const char* from, const char* to) {
  std::lock_guard<std::mutex> lock(watchMutex);
  if (!watched || from == nullptr || to == nullptr) return false;
  const std::filesystem::path target = Resolved(to);
  if (!Inside(*watched, target)) return false;
  struct stat info {};
  const std::uint64_t inode =
      ::lstat(from, &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
  watched->events.push_back({DiskEvent::Kind::kRenamed, target.string(), inode, {}});
  return watched->fault == DiskFault::kRename;
}

int Failed() {
  errno = EIO;
  return -1;
}

}  // namespace

DiskWatch::DiskWatch(const std::filesystem::path& folder, DiskFault fault) {
  std::lock_guard<std::mutex> lock(watchMutex);
  if (watched) std::abort();  // one at a time
  watched = Watched{Resolved(folder), fault, {}};
}

DiskWatch::~DiskWatch() {
  std::lock_guard<std::mutex> lock(watchMutex);
  watched.reset();
}

std::vector<DiskEvent> DiskWatch::Events() const {
  std::lock_guard<std::mutex> lock(watchMutex);
  return watched->events;
}

}  // namespace Kest::Testing

// The interposed functions, with the C library's signatures.
extern "C" {

int fsync(int fd) {
  static auto* const next = Kest::Testing::Next<int(int)>("fsync");
  return Kest::Testing::SeeSync(fd) ? Kest::Testing::Failed() : next(fd);
}

int fdatasync(int fd) {
  static auto* const next = Kest::Testing::Next<int(int)>("fdatasync");
  return Kest::Testing::SeeSync(fd) ? Kest::Testing::Failed() : next(fd);
}

int rename(const char* from, const char* to) noexcept {
  static auto* const next = Kest::Testing::Next<int(const char*, const char*)>("rename");
  return Kest::Testing::SeeRename(from, to) ? Kest::Testing::Failed() : next(from, to);
}

}  // extern "C"
