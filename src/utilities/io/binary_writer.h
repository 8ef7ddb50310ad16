#ifndef KEST_UTILITIES_IO_BINARY_WRITER_H_
#define KEST_UTILITIES_IO_BINARY_WRITER_H_

#include <cstdint>
#include <exception>

namespace Kest::Utilities::IO {

// A byte channel to which a caller hands an exact number of bytes at a time. A refused write is
// reported as false, never thrown; the code above turns false into BinaryWriterException.
class BinaryWriter {
 public:
  virtual ~BinaryWriter();

  // Pushes buffered bytes on; nothing in the library needs it.
  virtual void Flush() = 0;

  // Accepts the count bytes at data. Returns false for null data, a count of 0 (so a writer of an
  // empty run skips the call) or a channel that cannot take them.
  virtual bool Write(const void* data, std::uint64_t count) = 0;
};

// Thrown by the writers of binary forms when a Write is refused. Carries no text.
class BinaryWriterException : public std::exception {};

}  // namespace Kest::Utilities::IO

#endif  // KEST_UTILITIES_IO_BINARY_WRITER_H_
