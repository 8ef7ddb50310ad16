#ifndef KEST_CRYPTO_IDEA_H_
#define KEST_CRYPTO_IDEA_H_

// Single-block IDEA encryption, offered to callers as it stands: no chaining, no padding, no
// initialisation vector. Reentrant; never throws.

#include "communication/byte_array.h"

namespace Kest::Crypto::CryptoWrapper {

// out = data's length in bytes: the IDEA encryption under key (exactly 16 bytes) of the first
// 8 bytes of data, then zero bytes; bytes 8 and beyond of data are not used. False for an empty,
// short or long key or data shorter than one 8-byte block; out is not to be used then.
bool EncryptIDEA(const Communication::ByteArray& key, const Communication::ByteArray& data,
                 Communication::ByteArray& out);

}  // namespace Kest::Crypto::CryptoWrapper

#endif  // KEST_CRYPTO_IDEA_H_
