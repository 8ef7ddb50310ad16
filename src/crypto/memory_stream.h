#ifndef KEST_CRYPTO_MEMORY_STREAM_H_
#define KEST_CRYPTO_MEMORY_STREAM_H_

// An input stream over bytes in memory, without copying them (internal to the crypto module):
// the byte forms of signing and verifying hand their key and data to the stream cores this way.

#include <istream>
#include <streambuf>

#include "communication/byte_array.h"

namespace Kest::Crypto {

// Reads the bytes of a ByteArray that must outlive the stream and stay unchanged while it is read.
class MemoryInStream : public std::istream {
 public:
  explicit MemoryInStream(const Communication::ByteArray& bytes);
  MemoryInStream(const MemoryInStream&) = delete;
  MemoryInStream& operator=(const MemoryInStream&) = delete;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(const Communication::ByteArray& bytes);
  };
  Buffer buffer_;
};

}  // namespace Kest::Crypto

#endif  // KEST_CRYPTO_MEMORY_STREAM_H_
