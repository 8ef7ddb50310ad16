#include "utilities/io/binary_std_stream_reader.h"

#include <ios>
#include <limits>
#include <streambuf>

namespace Kest::Utilities::IO {

BinaryStdStreamReader::BinaryStdStreamReader(std::istream& stream) : stream_(&stream) {}

BinaryStdStreamReader::~BinaryStdStreamReader() = default;

bool BinaryStdStreamReader::Read(void* buffer, std::uint64_t count) {
  if (!stream_->good()) return false;
  // istream::read takes a signed count; split a count beyond its range into pieces.
  constexpr auto kMaxPiece = static_cast<std::uint64_t>(std::numeric_limits<std::streamsize>::max());
  auto* out = static_cast<char*>(buffer);
  while (count > 0 && stream_->good()) {
    const std::uint64_t piece = count < kMaxPiece ? count : kMaxPiece;
    stream_->read(out, static_cast<std::streamsize>(piece));
    out += piece;
    count -= piece;
  }
  return stream_->good();
}

std::optional<std::uint64_t> BinaryStdStreamReader::Remaining() const {
  // Asks the stream buffer directly, so that a stream that cannot seek keeps its state flags.
  std::streambuf* buffer = stream_->rdbuf();
  if (buffer == nullptr || !stream_->good()) return std::nullopt;
  const std::streampos here = buffer->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (here == std::streampos(std::streamoff(-1))) return std::nullopt;
  const std::streampos end = buffer->pubseekoff(0, std::ios_base::end, std::ios_base::in);
  const std::streampos back = buffer->pubseekpos(here, std::ios_base::in);
  if (end == std::streampos(std::streamoff(-1)) || back != here || end < here) return std::nullopt;
  return static_cast<std::uint64_t>(end - here);
}

}  // namespace Kest::Utilities::IO
