#ifndef KEST_CRYPTO_COMPRESSION_H_
#define KEST_CRYPTO_COMPRESSION_H_

// Gzip compression, alone and followed by Twofish-CBC encryption, and the way back.
//
// Compressed form: one gzip member (RFC 1952) of a deflate stream at level 6 with a 32 KB window,
// always behind the same ten header bytes 1F 8B 08 00 00 00 00 00 00 00, then the CRC-32 and the
// length of the uncompressed bytes. Encrypted form: that member encrypted with Twofish in CBC mode
// with PKCS #7 padding under the caller's key and the fixed initialisation vector of the key
// material; no IV, length or tag is stored. The initialisation vector is the same for every call,
// so equal key and data give equal bytes.
//
// Every call builds its own cipher and filters; the functions may run on any number of threads at
// once. None of them throws.

#include <cstddef>

#include "communication/byte_array.h"

namespace Kest::Crypto::CryptoWrapper {

// The most bytes that Decompress and DecryptAndDecompress restore, and so the most that Compress
// and CompressAndEncrypt take, so that whatever the library makes it can read back: 32 MiB, the
// figure that also bounds a frame's payload. Deflate data stands for up to about a thousand times
// its size, and frames and entity files come from any local process: unbounded, some kilobytes
// could make a reader hold gigabytes. Bounded, restoring costs a reader at most about twice the
// bound at its peak (the restored bytes are collected, then copied into out); the largest
// messages and entities run to a few megabytes.
inline constexpr std::size_t kMaxRestoredLength = 32u * 1024u * 1024u;

// out = the encrypted form of data under key (16, 24 or 32 bytes). False, with out left as it
// was, for an empty key or empty data, data longer than kMaxRestoredLength, a key of another
// length, missing or invalid key material (no initialisation vector), or any other failure.
bool CompressAndEncrypt(const Communication::ByteArray& key, const Communication::ByteArray& data,
                        Communication::ByteArray& out);

// out = the bytes that CompressAndEncrypt(key, out) turned into data; never empty. False, with
// out left as it was, for an empty key or data, a wrong key length, missing key material, a
// length that is not a multiple of 16, bad padding (the usual sign of a wrong key), a damaged
// or truncated gzip member, a CRC-32 or length that does not match, bytes after the member, a
// result longer than kMaxRestoredLength (refused as soon as inflating passes it), or an empty
// result.
bool DecryptAndDecompress(const Communication::ByteArray& key, const Communication::ByteArray& data,
                          Communication::ByteArray& out);

// out = the gzip member of data, byte for byte the plaintext that CompressAndEncrypt encrypts.
// Empty data: false, out left as it was; any other failure (data longer than
// kMaxRestoredLength among them) empties out.
bool Compress(const Communication::ByteArray& data, Communication::ByteArray& out);

// out = the bytes restored from one gzip member; never empty. Empty data: false, out left as it
// was; any other failure (not gzip, damaged, truncated, bytes after the member, more than
// kMaxRestoredLength or nothing restored) empties out.
bool Decompress(const Communication::ByteArray& data, Communication::ByteArray& out);

}  // namespace Kest::Crypto::CryptoWrapper

#endif  // KEST_CRYPTO_COMPRESSION_H_
