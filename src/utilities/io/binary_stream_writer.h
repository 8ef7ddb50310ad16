#ifndef KEST_UTILITIES_IO_BINARY_STREAM_WRITER_H_
#define KEST_UTILITIES_IO_BINARY_STREAM_WRITER_H_

#include <cstdint>

#include "utilities/io/binary_writer.h"
#include "utilities/io/byte_array_stream.h"

namespace Kest::Utilities::IO {

// A writer into an in-memory stream. The library instantiates it only for ByteArrayStream; the
// stream is borrowed and must outlive the writer.
template <typename Stream>
class BinaryStreamWriter : public BinaryWriter {
 public:
  explicit BinaryStreamWriter(Stream& stream);
  ~BinaryStreamWriter() override;

  BinaryStreamWriter(const BinaryStreamWriter&) = delete;
  BinaryStreamWriter& operator=(const BinaryStreamWriter&) = delete;

  // Does nothing: the stream hands its bytes on at Close.
  void Flush() override;

  // False for null data, a count of 0, or a stream that is closed or bad. Otherwise hands the
  // bytes to the stream and returns true without looking at the stream's answer: a failure inside
  // the buffer shows at the next Write or at Close, which then fail.
  bool Write(const void* data, std::uint64_t count) override;

  // The number of bytes that Write has accepted.
  std::uint64_t BytesWritten() const;

 private:
  Stream* stream_;
  std::uint64_t bytesWritten_ = 0;
};

extern template class BinaryStreamWriter<ByteArrayStream>;

}  // namespace Kest::Utilities::IO

#endif  // KEST_UTILITIES_IO_BINARY_STREAM_WRITER_H_
