/*
 * Lets a channel that cannot measure itself report an unknown length by default.
 */
#include "utilities/io/binary_reader.h"

namespace Kest::Utilities::IO {

BinaryReader::~BinaryReader() = default;

std::optional<std::uint64_t> BinaryReader::Remaining() const { return std::nullopt; }

}  // namespace Kest::Utilities::IO
