#ifndef KEST_CRYPTO_RANDOM_H_
#define KEST_CRYPTO_RANDOM_H_

// Random values. Every call seeds a generator of its own from the operating system's
// cryptographic source and drops it before it returns: nothing is shared or cached, so any
// thread may call these at any time. None of them throws.

#include <cstdint>

#include "communication/byte_array.h"

namespace Kest::Crypto::CryptoWrapper {

// out = count random bytes (count 0: true with an empty out). On false out may already have been
// resized to count bytes that are not random: use out only after true.
bool RandomBytes(std::uint64_t count, Communication::ByteArray& out);

// out = 32 random bytes (a Twofish session key), whatever out held before; false empties out.
bool RandomKey32(Communication::ByteArray& out);

// A random unsigned 32-bit value (any value 0 to 0xFFFFFFFF). Cannot fail: when the operating
// system's source fails it takes FallbackRandomUInt32 with the low 32 bits of the current time
// in microseconds since 1970, a value in [1, 0x7FFFFFFF].
std::uint32_t RandomUInt32();

// The fallback of RandomUInt32: one value drawn uniformly from [1, 0x7FFFFFFF] by an MT19937
// seeded with seed; never 0 and never 0x80000000 or more. Deterministic in seed.
std::uint32_t FallbackRandomUInt32(std::uint32_t seed);

}  // namespace Kest::Crypto::CryptoWrapper

#endif  // KEST_CRYPTO_RANDOM_H_
