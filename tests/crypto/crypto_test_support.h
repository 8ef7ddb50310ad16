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
#include "reference/reference_crypto.h"

namespace Kest::CryptoTesting {

using Communication::ByteArray;

// The independent implementations (zlib, Botan 2) and hex helpers, under the suite's own names.
using Reference::BotanDecryptRsa;
using Reference::BotanDecryptTwofishCbc;
using Reference::BotanEncryptRsa;
using Reference::BotanEncryptTwofishCbc;
using Reference::BotanIdeaBlock;
using Reference::BotanPrivateKeyMatches;
using Reference::BotanPublicNumbers;
using Reference::BotanSha1;
using Reference::BotanSignRsa;
using Reference::BotanVerifyRsa;
using Reference::FromHex;
using Reference::RsaPublicNumbers;
using Reference::ToHex;
using Reference::ZlibCrc32;
using Reference::ZlibGunzip;
using Reference::ZlibGzip;
using Reference::ZlibGzipOfZeros;
using Reference::ZlibHeaderFields;
using Reference::kComment;
using Reference::kExtraField;
using Reference::kHeaderCrc;
using Reference::kNameAndTime;
using Reference::kPlainHeader;

// What an output holds before a call that must not touch it.
inline const ByteArray kUntouched = {0xDE, 0xAD};

// The bytes of text as they stand.
ByteArray Bytes(std::string_view text);

// a followed by b.
ByteArray Concat(ByteArray a, const ByteArray& b);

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
