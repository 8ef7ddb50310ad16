#ifndef KEST_TESTS_REFERENCE_REFERENCE_CRYPTO_H_
#define KEST_TESTS_REFERENCE_REFERENCE_CRYPTO_H_

// Independent implementations of the standards the library follows (zlib, Botan 2), for checking
// what the library makes against the standards rather than against itself. Nothing here uses the
// library, so that suites which reach it only through its shared library can use them too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kest::Reference {

using ByteArray = std::vector<std::uint8_t>;

// The bytes of a string of hex digits; spaces are ignored.
ByteArray FromHex(std::string_view hex);

// Upper-case hex digits of bytes.
std::string ToHex(const ByteArray& bytes);

// --- zlib ---------------------------------------------------------------------------------

// The bytes of one gzip member inflated by zlib (windowBits 31); nothing when zlib refuses it or
// finds bytes after the member.
std::optional<ByteArray> ZlibGunzip(const ByteArray& member);

// The optional header fields that zlib writes on request, which the library never writes but must
// read; any combination of them.
enum ZlibHeaderFields : unsigned {
  kPlainHeader = 0,
  kNameAndTime = 1,  // FNAME with a modification time and OS
  kExtraField = 2,   // FEXTRA
  kComment = 4,      // FCOMMENT
  kHeaderCrc = 8,    // FHCRC
};

// data as a gzip member made by zlib at level, with the header fields asked for.
ByteArray ZlibGzip(const ByteArray& data, int level, unsigned fields = kPlainHeader);

// A gzip member made by zlib of count zero bytes, without ever holding them: deflate stands for
// about a thousand times its own size, so some 130 KB restore to 128 MiB.
ByteArray ZlibGzipOfZeros(std::uint64_t count);

std::uint32_t ZlibCrc32(const ByteArray& data);

// --- Botan 2 ------------------------------------------------------------------------------

ByteArray BotanSha1(const ByteArray& data);

// Twofish in CBC mode, with PKCS #7 padding or none; nothing when decryption fails.
ByteArray BotanEncryptTwofishCbc(const ByteArray& key, const ByteArray& iv, const ByteArray& plain,
                                 bool pad = true);
std::optional<ByteArray> BotanDecryptTwofishCbc(const ByteArray& key, const ByteArray& iv,
                                                const ByteArray& cipher, bool pad = true);

// One IDEA block.
ByteArray BotanIdeaBlock(const ByteArray& key, const ByteArray& block);

// RSAES-OAEP (SHA-1, MGF1-SHA-1, empty label) and RSASSA-PKCS1-v1_5 (SHA-1) over DER keys.
ByteArray BotanEncryptRsa(const ByteArray& publicKey, const ByteArray& plain);
std::optional<ByteArray> BotanDecryptRsa(const ByteArray& privateKey, const ByteArray& cipher);
ByteArray BotanSignRsa(const ByteArray& privateKey, const ByteArray& message);
bool BotanVerifyRsa(const ByteArray& publicKey, const ByteArray& message, const ByteArray& signature);

// The modulus (big-endian, no leading zeros) and public exponent of a SubjectPublicKeyInfo.
struct RsaPublicNumbers {
  ByteArray modulus;
  std::size_t modulusBits;
  std::uint64_t exponent;
};
RsaPublicNumbers BotanPublicNumbers(const ByteArray& publicKey);

// True when Botan loads the PKCS #8 key, finds it consistent, and its public half is publicKey.
bool BotanPrivateKeyMatches(const ByteArray& privateKey, const ByteArray& publicKey);

// The value of `name` in the key-material file at path (its hex digits as bytes), read without
// the library's loader; empty when the file or the name is missing.
ByteArray KeyFileValue(const std::string& path, std::string_view name);

}  // namespace Kest::Reference

#endif  // KEST_TESTS_REFERENCE_REFERENCE_CRYPTO_H_
