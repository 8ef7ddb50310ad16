#ifndef KEST_CRYPTO_DIGESTS_H_
#define KEST_CRYPTO_DIGESTS_H_

// Digests, checksums and the conversions through which the crypto utilities hand over their
// results. Every function builds its own hash or checksum object and keeps nothing between calls,
// so any thread may call any of them at any time. None of them throws: a failure is the result
// false, and each contract says what the output holds then.

#include <string>

#include "communication/byte_array.h"

namespace Kest::Crypto::CryptoWrapper {

// out = the 20-byte SHA-1 digest of data. Empty data is refused (false, out left as it was)
// rather than hashed, so a missing payload is never mistaken for a digest; any other failure
// empties out.
bool ComputeSHA1(const Communication::ByteArray& data, Communication::ByteArray& out);

// out = the CRC-32 of IEEE 802.3 and zlib over data, 4 bytes, least significant byte first
// ("123456789" gives 26 39 F4 CB). Empty data: false, out left as it was; any other failure
// empties out.
bool ComputeCRC32(const Communication::ByteArray& data, Communication::ByteArray& out);

// out = the 20-byte customer-key digest: SHA-1(E) XOR SHA-1(CRC-32(E)), where E is the string
// value form of key (its 32-bit unit count, then its UTF-16 units, all little-endian). An empty
// key, or any failing step, gives false and leaves out as it was.
bool ComputeCustomerKeyHash(const std::u16string& key, Communication::ByteArray& out);

// out = two upper-case hexadecimal digits per byte, in order, no separator (empty text for empty
// bytes). out is emptied before the first digit, so a failure leaves it empty.
bool BytesToHexString(const Communication::ByteArray& bytes, std::u16string& out);

// out = the bytes of text, exactly its length. An empty text is refused (false, out left as it
// was), so that every operation whose collected result is empty reports false through it.
bool StringToBytes(const std::string& text, Communication::ByteArray& out);

}  // namespace Kest::Crypto::CryptoWrapper

#endif  // KEST_CRYPTO_DIGESTS_H_
