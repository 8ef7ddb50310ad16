#include "crypto/memory_stream.h"

namespace Kest::Crypto {

MemoryInStream::Buffer::Buffer(const Communication::ByteArray& bytes) {
  // The get area is read only; streambuf merely wants non-const pointers.
  char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
  setg(begin, begin, begin + bytes.size());
}

MemoryInStream::MemoryInStream(const Communication::ByteArray& bytes)
    : std::istream(nullptr), buffer_(bytes) {
  rdbuf(&buffer_);
}

}  // namespace Kest::Crypto
