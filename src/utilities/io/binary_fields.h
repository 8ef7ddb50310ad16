#ifndef KEST_UTILITIES_IO_BINARY_FIELDS_H_
#define KEST_UTILITIES_IO_BINARY_FIELDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "utilities/io/binary_reader.h"
#include "utilities/io/binary_writer.h"

namespace Kest::Utilities::IO {

// The fixed-width fields of every binary form: each is moved with exactly one Read or Write of
// its width, little-endian. The readers throw BinaryReaderException when the Read fails, the
// writers BinaryWriterException when the Write is refused.

std::uint8_t ReadUInt8(BinaryReader& reader);
std::uint32_t ReadUInt32(BinaryReader& reader);
std::int32_t ReadInt32(BinaryReader& reader);
// Bit for bit: NaN payloads, infinities and negative zero survive.
double ReadDouble(BinaryReader& reader);

void WriteUInt8(BinaryWriter& writer, std::uint8_t value);
void WriteUInt32(BinaryWriter& writer, std::uint32_t value);
void WriteDouble(BinaryWriter& writer, double value);

// Replaces out by a run of count bytes read in one Read. Throws BinaryReaderException when the
// input ends early; when the reader knows how much remains, a count beyond it fails before any
// room is allocated, and a reader that cannot tell is read in bounded pieces, so that memory only
// grows with bytes that actually arrived. A count of 0 issues no Read. After a throw, out holds
// nothing of use.
void ReadRun(BinaryReader& reader, std::uint64_t count, std::vector<std::uint8_t>& out);

// The same for a run of count 16-bit little-endian code units (2 × count bytes).
void ReadRun(BinaryReader& reader, std::uint64_t count, std::u16string& out);

// Writes the count units of text in one Write; an empty text issues no Write.
void WriteRun(BinaryWriter& writer, const std::u16string& text);

// Writes the bytes in one Write; an empty array issues no Write.
void WriteRun(BinaryWriter& writer, const std::vector<std::uint8_t>& bytes);

}  // namespace Kest::Utilities::IO

#endif  // KEST_UTILITIES_IO_BINARY_FIELDS_H_
