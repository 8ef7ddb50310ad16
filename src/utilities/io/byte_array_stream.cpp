#include "utilities/io/byte_array_stream.h"

#include <cstddef>
#include <cstring>
#include <exception>

namespace Kest::Utilities::IO {

// The bytes go straight to the end of the target as they are written, and whatever Close does not
// commit is cut off again. Collecting them in a buffer of their own first would hold every form
// twice and copy it once more at Close; for a frame of a megabyte that doubled the cost of
// encoding, most of it spent faulting in the second buffer's pages.
struct ByteArrayStreamData {
  std::vector<std::uint8_t>* target = nullptr;
  std::size_t committedSize = 0;  // the target's size at Open: nothing before it is ever touched
  bool open = false;
  bool bad = false;               // a write failed; every later write and Close is refused
};

ByteArrayStream::ByteArrayStream(std::vector<std::uint8_t>& target)
    : data_(std::make_unique<ByteArrayStreamData>()) {
  data_->target = &target;
}

ByteArrayStream::~ByteArrayStream() {
  if (data_->open) data_->target->resize(data_->committedSize);
}

bool ByteArrayStream::Open() {
  if (!data_->open) {
    data_->committedSize = data_->target->size();
    data_->bad = false;
    data_->open = true;
  }
  return IsWritable();
}

bool ByteArrayStream::Write(const void* data, std::uint64_t count) {
  if (!IsWritable()) return false;
  std::vector<std::uint8_t>& target = *data_->target;
  try {
    const std::size_t end = target.size();
    if (count > target.max_size() - end) throw std::exception();
    target.resize(end + static_cast<std::size_t>(count));
    std::memcpy(target.data() + end, data, static_cast<std::size_t>(count));
  } catch (const std::exception&) {
    target.resize(data_->committedSize);
    data_->bad = true;
  }
  return IsWritable();
}

bool ByteArrayStream::Close() {
  if (!IsWritable()) return false;
  data_->open = false;
  return true;
}

bool ByteArrayStream::IsWritable() const { return data_->open && !data_->bad; }

}  // namespace Kest::Utilities::IO
