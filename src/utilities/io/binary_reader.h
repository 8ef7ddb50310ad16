#ifndef KEST_UTILITIES_IO_BINARY_READER_H_
#define KEST_UTILITIES_IO_BINARY_READER_H_

#include <cstdint>
#include <exception>
#include <optional>

namespace Kest::Utilities::IO {

// A byte channel from which a caller takes an exact number of bytes at a time. A short read is
// reported as false, never thrown; the code above turns false into BinaryReaderException so that a
// whole decode stops at its first failure.
class BinaryReader {
 public:
  virtual ~BinaryReader();

  // Copies exactly count bytes into buffer and consumes them. Returns false when fewer than count
  // bytes are available; what that leaves behind depends on the channel. A count of 0 succeeds on
  // every channel that is still good.
  virtual bool Read(void* buffer, std::uint64_t count) = 0;

  // The number of bytes that can still be read, or nothing when the channel cannot tell. Decoders
  // compare declared lengths with it before they allocate room for them, so that hostile input
  // never makes them allocate more than it can fill.
  virtual std::optional<std::uint64_t> Remaining() const;
};

// Thrown by the readers of binary forms when a Read fails. Carries no text: callers only catch it
// and report their documented fallback.
class BinaryReaderException : public std::exception {};

}  // namespace Kest::Utilities::IO

#endif  // KEST_UTILITIES_IO_BINARY_READER_H_
