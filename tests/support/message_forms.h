#ifndef KEST_TESTS_SUPPORT_MESSAGE_FORMS_H_
#define KEST_TESTS_SUPPORT_MESSAGE_FORMS_H_

// Hand-made binary message forms that the library's own encoder refuses to write, for the tests
// of what a reader does with them.

#include <cstddef>
#include <cstdint>

#include "communication/byte_array.h"

namespace Kest::Testing {

// The form of a message of type typeId with `parts` top-level parts, each named with the one
// letter "a", of data type Empty, number 0, no value and no sub-parts: 26 bytes of input per part,
// the cheapest part a decoder keeps.
Communication::ByteArray TinyPartsForm(std::uint32_t typeId, std::size_t parts);

}  // namespace Kest::Testing

#endif  // KEST_TESTS_SUPPORT_MESSAGE_FORMS_H_
