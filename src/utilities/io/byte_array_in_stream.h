#ifndef KEST_UTILITIES_IO_BYTE_ARRAY_IN_STREAM_H_
#define KEST_UTILITIES_IO_BYTE_ARRAY_IN_STREAM_H_

#include <cstdint>
#include <vector>

namespace Kest::Utilities::IO {

// A read position over a borrowed byte array. Only BinaryStreamReader reads and advances it, by
// whole successful reads, so position never exceeds the array's size.
struct ByteArrayInStream {
  const std::vector<std::uint8_t>* bytes = nullptr;
  std::uint64_t position = 0;
};

}  // namespace Kest::Utilities::IO

#endif  // KEST_UTILITIES_IO_BYTE_ARRAY_IN_STREAM_H_
