#ifndef KEST_COMMUNICATION_BYTE_ARRAY_H_
#define KEST_COMMUNICATION_BYTE_ARRAY_H_

#include <cstdint>
#include <vector>

namespace Kest::Communication {

// The currency of part values, encodings, frames and the crypto utilities: a growable array of
// unsigned bytes.
using ByteArray = std::vector<std::uint8_t>;

}  // namespace Kest::Communication

#endif  // KEST_COMMUNICATION_BYTE_ARRAY_H_
