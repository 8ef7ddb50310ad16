#ifndef KEST_PLATFORM_EXCLUSIVE_FILE_H_
#define KEST_PLATFORM_EXCLUSIVE_FILE_H_

// Files that one writer has to itself: a writer holds an exclusive lock on the file it replaces,
// readers hold shared locks while they read. Neither waits for the other: a busy file is a
// failure, as a file opened by someone else without sharing is on other systems. The locks are
// advisory (flock), so only openers that use this library honour them.
//
// A writer never destroys the file it replaces: it writes beside it, in a new file of the same
// folder, and only a complete, flushed new file is renamed over the path. Until then, and after
// any failure before the rename, the path holds its old file byte for byte (or, when there was
// none, nothing).
//
// Paths arrive as UTF-16 and are used unchanged (no extension added, no folder created). Only
// regular files are opened: a folder, a FIFO or a device is a failure, never a wait.
//
// Nothing here logs; every failure is reported by the result.

#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string_view>

namespace Kest::Platform {

// The replacement of one file's content.
class ExclusiveFileWriter {
 public:
  // Takes an exclusive lock, without waiting, on the file at `path` (an empty placeholder is
  // created and locked when there is none, so that a second writer or a reader is refused from
  // this moment on) and opens a new file beside it that receives the writes. A symbolic link at
  // the path is followed: the file it names is the one replaced. Null when the path is empty or
  // holds U+0000, the file cannot be opened or created, is not a regular file, is locked by
  // another opener (a writer or a reader), or no new file can be made in its folder; nothing at
  // the path is changed then.
  static std::unique_ptr<ExclusiveFileWriter> Create(std::u16string_view path);

  ExclusiveFileWriter(const ExclusiveFileWriter&) = delete;
  ExclusiveFileWriter& operator=(const ExclusiveFileWriter&) = delete;

  // Releases the lock. Without a successful Commit the new file is removed, and so is the
  // placeholder that Create made: the path is as it was before Create.
  ~ExclusiveFileWriter();

  // Appends all of bytes to the new file; true when every byte was written (an empty span writes
  // nothing and succeeds). After a failed Write, Commit fails.
  bool Write(std::span<const std::uint8_t> bytes);

  // Pushes the new file to the disk (fsync), renames it over the path and flushes the folder, so
  // that the path holds exactly what was written, with the old file's permissions. False when a
  // Write failed or any step fails; before the rename that leaves the old file in place. Once
  // only: a second call fails.
  bool Commit();

 private:
  struct Impl;
  explicit ExclusiveFileWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A file opened for reading under a shared lock, offered as a standard binary input stream.
class SharedFileReader {
 public:
  // Opens the file at `path` for reading and takes a shared lock without waiting. Null when the
  // path is empty or holds U+0000, the file does not open, is not a regular file, or is locked by
  // a writer.
  static std::unique_ptr<SharedFileReader> Open(std::u16string_view path);

  SharedFileReader(const SharedFileReader&) = delete;
  SharedFileReader& operator=(const SharedFileReader&) = delete;

  // Closes the file, which releases the lock.
  ~SharedFileReader();

  // The content as a binary input stream, from the first byte; valid as long as this reader.
  std::istream& Stream();

  // The size of the file in bytes when it was opened.
  std::uint64_t Size() const noexcept;

 private:
  struct Impl;
  explicit SharedFileReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace Kest::Platform

#endif  // KEST_PLATFORM_EXCLUSIVE_FILE_H_
