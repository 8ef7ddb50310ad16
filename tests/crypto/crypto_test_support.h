#ifndef KEST_TESTS_CRYPTO_CRYPTO_TEST_SUPPORT_H_
#define KEST_TESTS_CRYPTO_CRYPTO_TEST_SUPPORT_H_

// Helpers of the crypto suite: byte literals, test data, temporary files, and independent
// implementations (Botan 2 and zlib) that check what the library makes against the standards
// rather than against itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "communication/byte_array.h"

namespace Kest::CryptoTesting {

using Communication::ByteArray;

// What an output holds before a call that must not touch it.
inline const ByteArray kUntouched = {0xDE, 0xAD};

// The bytes of text as they stand.
ByteArray Bytes(std::string_view text);

// a followed by b.
ByteArray Concat(ByteArray a, const ByteArray& b);

// The bytes of a string of hex digits; spaces are ignored.
ByteArray FromHex(std::string_view hex);

// Upper-case hex digits of bytes.
std::string ToHex(const ByteArray& bytes);

// Deterministic bytes that do not compress.
ByteArray NoiseBytes(std::size_t count, std::uint32_t seed);

// Deterministic bytes that compress like a message encoding: repeated part names and varied
// numbers.
ByteArray MessageLikeBytes(std::size_t count);

// The fixture key set's values, read with the loader under test.
struct FixtureKeys {
  ByteArray publicKey;
  ByteArray privateKey;
  ByteArray entityFileKey;
  ByteArray cbcIv;
};
const FixtureKeys& Fixture();

// The text of the fixture key file.
std::string FixtureKeyFileText();

// --- refusals -----------------------------------------------------------------------------

// The form shared by CompressAndEncrypt, DecryptAndDecompress, EncryptRSA, DecryptRSA and
// SignBytesRSA: a key, the data, and an output that a refusal must leave as it was.
using KeyedOperation = bool (*)(const ByteArray& key, const ByteArray& data, ByteArray& out);

struct RefusalCase {
  std::string what;
  ByteArray key;
  ByteArray data;
};

// Expects operation to give false for every case with kUntouched left in its output.
void ExpectRefusedWithOutputUntouched(KeyedOperation operation, const std::vector<RefusalCase>& cases);

// --- RSA key pairs ------------------------------------------------------------------------

struct KeyPair {
  ByteArray publicKey;
  ByteArray privateKey;
};

// A pair made by CreateRSAKeyPair (a test failure when it cannot make one).
KeyPair FreshKeyPair();

// The fixture's server key pair and a fresh one: what the library makes and what it is configured
// with must both work.
std::vector<KeyPair> FixtureAndFreshKeyPairs();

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

// --- files --------------------------------------------------------------------------------

// A fresh directory, removed with everything in it when the object goes.
class TempDirectory {
 public:
  TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, const ByteArray& bytes);

// The path as the UTF-16 text the library takes.
std::u16string PathText(const std::filesystem::path& path);

}  // namespace Kest::CryptoTesting

#endif  // KEST_TESTS_CRYPTO_CRYPTO_TEST_SUPPORT_H_
