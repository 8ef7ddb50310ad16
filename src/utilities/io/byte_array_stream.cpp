#include "utilities/io/byte_array_stream.h"

#include <exception>
#include <ios>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace Kest::Utilities::IO {

struct ByteArrayStreamData {
  std::vector<std::uint8_t>* target = nullptr;
  std::stringstream buffer;
  bool open = false;
};

ByteArrayStream::ByteArrayStream(std::vector<std::uint8_t>& target)
    : data_(std::make_unique<ByteArrayStreamData>()) {
  data_->target = &target;
}

ByteArrayStream::~ByteArrayStream() = default;

bool ByteArrayStream::Open() {
  if (!data_->open) {
    try {
      // A string stream made over a string writes into that string's whole capacity before it
      // grows, so the reserved room is used as it is.
      std::string room;
      room.reserve(data_->target->capacity() - data_->target->size());
      data_->buffer = std::stringstream(std::move(room), std::ios_base::in | std::ios_base::out);
    } catch (const std::exception&) {
      data_->buffer = std::stringstream();
      data_->buffer.setstate(std::ios_base::badbit);
    }
    data_->open = true;
  }
  return data_->open && data_->buffer.good();
}

bool ByteArrayStream::Write(const void* data, std::uint64_t count) {
  if (!IsWritable()) return false;
  // Straight to the string buffer, without the stream's per-call sentry; a short put (memory ran
  // out) turns the stream bad as the stream's own write would.
  try {
    const auto length = static_cast<std::streamsize>(count);
    if (length < 0 || static_cast<std::uint64_t>(length) != count ||
        data_->buffer.rdbuf()->sputn(static_cast<const char*>(data), length) != length) {
      data_->buffer.setstate(std::ios_base::badbit);
    }
  } catch (const std::exception&) {
    data_->buffer.setstate(std::ios_base::badbit);
  }
  return data_->buffer.good();
}

bool ByteArrayStream::Close() {
  if (!IsWritable()) return false;
  data_->open = false;
  const std::string_view collected = data_->buffer.rdbuf()->view();
  try {
    data_->target->insert(data_->target->end(), collected.begin(), collected.end());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool ByteArrayStream::IsWritable() const { return data_->open && data_->buffer.good(); }

}  // namespace Kest::Utilities::IO
