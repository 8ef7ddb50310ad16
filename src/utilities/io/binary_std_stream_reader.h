#ifndef KEST_UTILITIES_IO_BINARY_STD_STREAM_READER_H_
#define KEST_UTILITIES_IO_BINARY_STD_STREAM_READER_H_

#include <cstdint>
#include <istream>
#include <optional>

#include "utilities/io/binary_reader.h"

namespace Kest::Utilities::IO {

// A reader over a borrowed standard input stream that the caller opened in binary mode (entity
// files). The stream must outlive the reader.
class BinaryStdStreamReader : public BinaryReader {
 public:
  explicit BinaryStdStreamReader(std::istream& stream);
  ~BinaryStdStreamReader() override;

  BinaryStdStreamReader(const BinaryStdStreamReader&) = delete;
  BinaryStdStreamReader& operator=(const BinaryStdStreamReader&) = delete;

  // Reads count bytes with the stream's unformatted read. False when the stream was not good
  // before, or is not good after (a short read sets end-of-file and failure): from then on every
  // Read fails, even of 0 bytes. The bytes of a short read are consumed.
  bool Read(void* buffer, std::uint64_t count) override;

  // The bytes between the read position and the end when the stream can seek (files and string
  // streams can), else nothing. The stream's state and position are left as they were.
  std::optional<std::uint64_t> Remaining() const override;

 private:
  std::istream* stream_;
};

}  // namespace Kest::Utilities::IO

#endif  // KEST_UTILITIES_IO_BINARY_STD_STREAM_READER_H_
