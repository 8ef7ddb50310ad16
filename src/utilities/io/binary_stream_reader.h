#ifndef KEST_UTILITIES_IO_BINARY_STREAM_READER_H_
#define KEST_UTILITIES_IO_BINARY_STREAM_READER_H_

#include <cstdint>
#include <optional>

#include "utilities/io/binary_reader.h"
#include "utilities/io/byte_array_in_stream.h"

namespace Kest::Utilities::IO {

// A reader over an in-memory stream. The library instantiates it only for ByteArrayInStream; the
// stream is borrowed and must outlive the reader.
template <typename Stream>
class BinaryStreamReader : public BinaryReader {
 public:
  explicit BinaryStreamReader(Stream& in);
  ~BinaryStreamReader() override;

  BinaryStreamReader(const BinaryStreamReader&) = delete;
  BinaryStreamReader& operator=(const BinaryStreamReader&) = delete;

  // Copies count bytes straight from the array at the stream's position and advances it. When
  // fewer remain, returns false and changes neither the position nor the buffer.
  bool Read(void* buffer, std::uint64_t count) override;

  // The size of the array minus the position: always known.
  std::optional<std::uint64_t> Remaining() const override;

 private:
  Stream* in_;
};

extern template class BinaryStreamReader<ByteArrayInStream>;

}  // namespace Kest::Utilities::IO

#endif  // KEST_UTILITIES_IO_BINARY_STREAM_READER_H_
