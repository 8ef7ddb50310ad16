#ifndef KEST_COMMUNICATION_VALUE_ENCODINGS_H_
#define KEST_COMMUNICATION_VALUE_ENCODINGS_H_

#include <string>
#include <vector>

#include "communication/byte_array.h"
#include "utilities/io/binary_reader.h"

namespace Kest::Communication {

// The string value form: a 32-bit little-endian count of UTF-16 code units, then the units, 16
// bits little-endian each, carried exactly (no terminator, no check of surrogates). Throws
// Utilities::IO::BinaryWriterException when a write fails; an empty array when the writer's
// stream cannot be opened. The customer-key digest hashes exactly these bytes.
ByteArray EncodeString(const std::u16string& text);

// The text of the string form at the start of bytes; bytes after it are ignored. Gives
// "Not a string!" when bytes do not hold a complete string form. Never throws.
std::u16string DecodeString(const ByteArray& bytes);

// The double-array value form: a 32-bit little-endian count, then each value as IEEE-754 binary64
// little-endian, bit for bit. Failures as EncodeString.
ByteArray EncodeDoubleArray(const std::vector<double>& values);

// The values of the double-array form at the start of bytes; bytes after it are ignored. An empty
// list when bytes do not hold a complete form. Never throws.
std::vector<double> DecodeDoubleArray(const ByteArray& bytes);

// Reads one string form from the reader's current position into out (callers pass an empty out).
// Throws Utilities::IO::BinaryReaderException when the input ends early or its count exceeds what
// remains, before any room for the text is allocated; out is unchanged then.
void ReadString(Utilities::IO::BinaryReader& reader, std::u16string& out);

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_VALUE_ENCODINGS_H_
