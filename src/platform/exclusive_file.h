#ifndef KEST_PLATFORM_EXCLUSIVE_FILE_H_
#define KEST_PLATFORM_EXCLUSIVE_FILE_H_

// Files that one writer has to itself: a writer holds an exclusive lock while it replaces the
// content, readers hold shared locks while they read. Neither waits for the other: a busy file is
// a failure, as a file opened by someone else without sharing is on other systems. The locks are
// advisory (flock), so only openers that use this library honour them.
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

// A file opened for replacing its content.
class ExclusiveFileWriter {
 public:
  // Opens or creates the file at `path` without truncating it, takes an exclusive lock without
  // waiting, and only then truncates it to 0 bytes. Null when the path is empty or holds U+0000,
  // the file cannot be opened or created, is not a regular file, or is locked by another opener
  // (a writer or a reader); an existing file is left untouched then.
  static std::unique_ptr<ExclusiveFileWriter> Create(std::u16string_view path);

  ExclusiveFileWriter(const ExclusiveFileWriter&) = delete;
  ExclusiveFileWriter& operator=(const ExclusiveFileWriter&) = delete;

  // Closes the file, which releases the lock. Whatever was written stays, complete or not.
  ~ExclusiveFileWriter();

  // Appends all of bytes; true when every byte was written (an empty span writes nothing and
  // succeeds).
  bool Write(std::span<const std::uint8_t> bytes);

  // Pushes what was written to the disk (fsync); true on success.
  bool Flush();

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
