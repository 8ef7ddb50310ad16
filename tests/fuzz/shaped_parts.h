#ifndef KEST_TESTS_FUZZ_SHAPED_PARTS_H_
#define KEST_TESTS_FUZZ_SHAPED_PARTS_H_

// Parts of the wrong shape for the handshake targets: a record of the input becomes one part of a
// name, a data type and a value form that it chooses, so that a peer can send duplicate parts,
// parts of the wrong type and values that are no string form; and the text that a reader of such
// a part must find, by the independent reader of tests/reference.
//
// A record is a selector byte, a size byte and that many bytes, cut short by the end of the input.
// Bits 0-2 of the selector pick one of the names given, bits 3-4 the value form (00: the string
// form of the bytes read as UTF-16LE units, an odd last byte dropped; 01: the bytes as they are;
// 10: the string form followed by the bytes once more; 11: the string form without its last
// byte), bits 5-7 the data type (ByteArray, String, Empty, Int32, UInt64, DoubleArray, Boolean, or
// the code 3, which names no type).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "communication/byte_array.h"
#include "support/scripted_peer.h"

namespace Kest::Fuzzing {

// The data type that the low three bits of index pick, in the order above.
std::uint32_t ShapedDataType(std::uint8_t index);

// Takes every record of rest; names picks the names (its size must be a power of two, up to 8).
std::vector<Testing::RawPart> TakeShapedParts(std::span<const std::uint8_t> rest,
                                        const std::vector<std::u16string>& names);

// The text that a string reader finds in value: its string form, or "Not a string!" when the
// value holds no complete one.
std::u16string TextOf(const Communication::ByteArray& value);

// The first part called name, or null.
const Testing::RawPart* FirstShaped(const std::vector<Testing::RawPart>& parts, const std::u16string& name);

}  // namespace Kest::Fuzzing

#endif  // KEST_TESTS_FUZZ_SHAPED_PARTS_H_
