/*
 * Forwards bytes to a borrowed stream that must already be open, and turns its exceptions into
 * false.
 */
#include "utilities/io/binary_stream_writer.h"

#include <exception>

namespace Kest::Utilities::IO {

template <typename Stream>
BinaryStreamWriter<Stream>::BinaryStreamWriter(Stream& stream) : stream_(&stream) {}

template <typename Stream>
BinaryStreamWriter<Stream>::~BinaryStreamWriter() = default;

template <typename Stream>
void BinaryStreamWriter<Stream>::Flush() {}

template <typename Stream>
bool BinaryStreamWriter<Stream>::Write(const void* data, std::uint64_t count) {
  if (data == nullptr || count == 0) return false;
  if (!stream_->IsWritable()) return false;
  try {
    stream_->Write(data, count);
  } catch (const std::exception&) {
    return false;
  }
  // Never goes down: when the stream takes bytes back after a failed write, this total still
  // includes them.
  bytesWritten_ += count;
  return true;
}

template <typename Stream>
std::uint64_t BinaryStreamWriter<Stream>::BytesWritten() const {
  return bytesWritten_;
}

// The member bodies are visible only here, so another Stream type needs its own instantiation.
template class BinaryStreamWriter<ByteArrayStream>;

}  // namespace Kest::Utilities::IO
