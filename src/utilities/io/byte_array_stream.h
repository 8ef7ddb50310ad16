#ifndef KEST_UTILITIES_IO_BYTE_ARRAY_STREAM_H_
#define KEST_UTILITIES_IO_BYTE_ARRAY_STREAM_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace Kest::Utilities::IO {

struct ByteArrayStreamData;

// Collects the bytes of one binary form in memory and appends them to a borrowed target array in
// one piece when it is closed. Nothing reaches the target before Close, so a form that fails half
// way never leaves a partial result behind. Made closed; the target must outlive the stream.
class ByteArrayStream {
 public:
  explicit ByteArrayStream(std::vector<std::uint8_t>& target);
  // Discards whatever was collected and not closed; the target is not touched.
  ~ByteArrayStream();

  ByteArrayStream(const ByteArrayStream&) = delete;
  ByteArrayStream& operator=(const ByteArrayStream&) = delete;

  // Makes a closed stream open with an empty buffer; an open one keeps what it holds. True when
  // the stream is open and its buffer is good. The buffer starts with room for as many bytes as
  // the target has spare capacity: a caller that reserved the target for the whole form thereby
  // spares the buffer its growth.
  bool Open();

  // Adds the bytes to the buffer. True while the buffer stays good; false when the stream is
  // closed or its buffer has gone bad (memory ran out), which refuses every later write.
  bool Write(const void* data, std::uint64_t count);

  // Appends everything collected since Open to the target, after what it held, and closes the
  // stream. False, with nothing changed, when the stream is closed or its buffer is bad (it then
  // stays open), or when the target cannot grow (its contents stay as they were).
  bool Close();

  // Whether the stream is open with a good buffer: what BinaryStreamWriter checks before writing.
  bool IsWritable() const;

 private:
  std::unique_ptr<ByteArrayStreamData> data_;
};

}  // namespace Kest::Utilities::IO

#endif  // KEST_UTILITIES_IO_BYTE_ARRAY_STREAM_H_
