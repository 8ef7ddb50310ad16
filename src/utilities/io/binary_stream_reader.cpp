/*
 * Copies from a borrowed array at a position kept in the stream, so successive readers over one
 * stream continue where the last stopped.
 */
#include "utilities/io/binary_stream_reader.h"

#include <cstring>

namespace Kest::Utilities::IO {

template <typename Stream>
BinaryStreamReader<Stream>::BinaryStreamReader(Stream& in) : in_(&in) {}

template <typename Stream>
BinaryStreamReader<Stream>::~BinaryStreamReader() = default;

template <typename Stream>
bool BinaryStreamReader<Stream>::Read(void* buffer, std::uint64_t count) {
  // Subtracting avoids the overflow that position + count could meet; with size 10 and position 8,
  // a count of 3 fails.
  const std::uint64_t remaining = in_->bytes->size() - in_->position;
  if (remaining < count) return false;
  if (count > 0) {
    std::memcpy(buffer, in_->bytes->data() + in_->position, count);
    in_->position += count;
  }
  return true;
}

template <typename Stream>
std::optional<std::uint64_t> BinaryStreamReader<Stream>::Remaining() const {
  return in_->bytes->size() - in_->position;
}

template class BinaryStreamReader<ByteArrayInStream>;

}  // namespace Kest::Utilities::IO
