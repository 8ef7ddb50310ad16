#ifndef KEST_UTILITIES_IO_BYTE_ARRAY_STREAM_H_
#define KEST_UTILITIES_IO_BYTE_ARRAY_STREAM_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace Kest::Utilities::IO {

struct ByteArrayStreamData;

// Adds the bytes of one binary form to the end of a borrowed target array, where they stay only
// when the stream is closed: a form that fails half way, or a stream destroyed while open, leaves
// the target exactly as it was at Open. Made closed; the target must outlive the stream, and
// nobody else touches the target while the stream is open.
class ByteArrayStream {
 public:
  explicit ByteArrayStream(std::vector<std::uint8_t>& target);
  // Takes back whatever was written since Open when the stream was not closed.
  ~ByteArrayStream();

  ByteArrayStream(const ByteArrayStream&) = delete;
  ByteArrayStream& operator=(const ByteArrayStream&) = delete;

  // Makes a closed stream open, keeping the target's present bytes out of reach; an open one keeps
  // what it holds. True when the stream is open and no write has failed. A caller that reserved
  // the target for the whole form spares it every growth.
  bool Open();

  // Adds the bytes at the end of the target. False when the stream is closed or a write failed
  // before; a write that fails (memory ran out) takes back everything since Open and refuses every
  // later write.
  bool Write(const void* data, std::uint64_t count);

  // Keeps everything written since Open in the target and closes the stream. False when the
  // stream is closed, or when a write failed (the stream then stays open and the target holds
  // what it held at Open).
  bool Close();

  // Whether the stream is open and no write failed: what BinaryStreamWriter checks before writing.
  bool IsWritable() const;

 private:
  std::unique_ptr<ByteArrayStreamData> data_;
};

}  // namespace Kest::Utilities::IO

#endif  // KEST_UTILITIES_IO_BYTE_ARRAY_STREAM_H_
