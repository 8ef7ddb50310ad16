// The crypto wrapper exports through the shared library, checked against Botan and zlib rather
// than against the library itself, and their rules for NULL arguments and out-parameters.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/api_test_support.h"
#include "kest/communication.h"
#include "platform/platform_fixtures.h"
#include "reference/reference_crypto.h"
#include "reference/reference_entity_file.h"

namespace Kest::ApiTesting {
namespace {

using Reference::ByteArray;

// The bytes are the characters alone, without a closing zero, so "abc" gives 3 bytes.
ByteArray Bytes(const std::string& text) { return ByteArray(text.begin(), text.end()); }

// The bytes of an array the library handed out, which is destroyed here; a test failure when it
// is not a plain VT_UI1 list.
ByteArray Take(SAFEARRAY* array) {
  // Ownership is taken before any check, so the array is released on the early return as well.
  OwnedArray owned(array);
  EXPECT_TRUE(IsPlainList(array));
  // EXPECT_TRUE only records the failure and carries on, and ASSERT cannot be used in a function
  // that returns a value. This second test is what keeps an array of the wrong shape from being
  // read below.
  if (!IsPlainList(array)) return {};
  EXPECT_EQ(array->cbElements, 1u);
  return Elements<std::uint8_t>(array);
}

// Both halves are copies in ordinary vectors, so they stay usable after the library's arrays are
// destroyed.
struct KeyPair {
  ByteArray publicKey;
  ByteArray privateKey;
};

// Each call asks the library for another pair; the fixture keeps one, and the first test makes a
// second to compare with it.
KeyPair NewKeyPair() {
  SAFEARRAY* publicKey = nullptr;
  SAFEARRAY* privateKey = nullptr;
  EXPECT_TRUE(cryptoWrapperCreateRSAKeyPair(&publicKey, &privateKey));
  return {Take(publicKey), Take(privateKey)};
}

// The result of a keyed export, or nothing when it fails (its out-pointer must then be NULL).
using KeyedExport = bool (*)(const uint8_t*, uint64_t, const uint8_t*, uint64_t, SAFEARRAY**);
// The RSA encrypt, decrypt and sign-bytes exports and the IDEA export share this parameter order,
// which lets one helper drive them all. A failure is nullopt rather than an empty array, so the
// tests can tell a refusal from an empty result.
std::optional<ByteArray> Keyed(KeyedExport function, const ByteArray& key, const ByteArray& data) {
  // The variable's own address serves as a marker that is never dereferenced. Had it started as
  // NULL, an export that fails without touching its out-pointer would pass the check below
  // unnoticed.
  SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(&out);  // anything but NULL
  if (!function(key.data(), key.size(), data.data(), data.size(), &out)) {
    EXPECT_EQ(out, nullptr);
    return std::nullopt;
  }
  return Take(out);
}

// The tests share one key pair, made once for the suite. They must only read it, since a change
// would carry over into whichever test runs next.
class CryptoExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pair_ = new KeyPair(NewKeyPair()); }
  static void TearDownTestSuite() { delete pair_; }
  static KeyPair* pair_;
};
// Stays null until SetUpTestSuite runs, so it must not be used from static initialisers or while
// tests are being registered.
KeyPair* CryptoExportsTest::pair_ = nullptr;

TEST_F(CryptoExportsTest, AKeyPairIsRsa1024WithExponent17AndItsHalvesMatch) {
  // A wrong size ends the test here, before Botan is asked to parse the key. The NULL-key cases at
  // the end of the file claim this same length of 160.
  ASSERT_EQ(pair_->publicKey.size(), 160u);
  const Reference::RsaPublicNumbers numbers = Reference::BotanPublicNumbers(pair_->publicKey);
  EXPECT_EQ(numbers.modulusBits, 1024u);
  EXPECT_EQ(numbers.exponent, 17u);
  EXPECT_TRUE(Reference::BotanPrivateKeyMatches(pair_->privateKey, pair_->publicKey));
  // A second pair must differ from the first, which rules out a generator that hands out a fixed
  // key.
  EXPECT_NE(NewKeyPair().publicKey, pair_->publicKey);
}

TEST_F(CryptoExportsTest, OaepCiphertextsCrossBetweenTheLibraryAndBotan) {
  // 86 bytes is the most that OAEP with SHA-1 can carry under a 1024-bit modulus: 128 - 2 * 20 - 2
  // = 86. The 87-byte text further down is one too many and must be refused.
  const ByteArray data = Bytes(std::string(86, 'k'));
  const std::optional<ByteArray> cipher = Keyed(cryptoWrapperEncryptRSA, pair_->publicKey, data);
  ASSERT_TRUE(cipher.has_value());
  // An RSA ciphertext is as long as the modulus, 1024 / 8 = 128 bytes, whatever the length of the
  // data.
  EXPECT_EQ(cipher->size(), 128u);
  // OAEP padding is random, so two ciphertexts of the same data differ and cannot be compared.
  // Instead each side decrypts what the other encrypted.
  EXPECT_EQ(Reference::BotanDecryptRsa(pair_->privateKey, *cipher), data);
  EXPECT_EQ(Keyed(cryptoWrapperDecryptRSA, pair_->privateKey, Reference::BotanEncryptRsa(pair_->publicKey, data)),
            data);

  EXPECT_FALSE(Keyed(cryptoWrapperEncryptRSA, pair_->publicKey, Bytes(std::string(87, 'k'))));
  EXPECT_FALSE(Keyed(cryptoWrapperEncryptRSA, pair_->privateKey, data));  // not a public key
  ByteArray damaged = *cipher;
  // One flipped bit changes the whole decrypted block, so the padding check fails and the export
  // reports failure instead of returning altered data.
  damaged[60] ^= 1;
  EXPECT_FALSE(Keyed(cryptoWrapperDecryptRSA, pair_->privateKey, damaged));
}

TEST_F(CryptoExportsTest, SignaturesOverBytesAreThoseOfBotan) {
  const ByteArray data = Bytes("photometry of a downlight");
  const std::optional<ByteArray> signature = Keyed(cryptoWrapperSignBytesRSA, pair_->privateKey, data);
  ASSERT_TRUE(signature.has_value());
  EXPECT_EQ(*signature, Reference::BotanSignRsa(pair_->privateKey, data));  // PKCS #1 v1.5 is deterministic
  EXPECT_TRUE(cryptoWrapperVerifyBytesRSA(pair_->publicKey.data(), pair_->publicKey.size(), data.data(),
                                          data.size(), signature->data(), signature->size()));
  ByteArray changed = data;
  // A single changed bit in the data, with the signature intact, must be enough to fail the
  // verification.
  changed[3] ^= 0x01;
  EXPECT_FALSE(cryptoWrapperVerifyBytesRSA(pair_->publicKey.data(), pair_->publicKey.size(), changed.data(),
                                           changed.size(), signature->data(), signature->size()));
  // The signature is cut from 128 to 127 bytes while the data stays right, so its length matters
  // too.
  EXPECT_FALSE(cryptoWrapperVerifyBytesRSA(pair_->publicKey.data(), pair_->publicKey.size(), data.data(),
                                           data.size(), signature->data(), signature->size() - 1));
  // Empty data is refused when signing bytes; an empty file, in the next test, is signed.
  EXPECT_FALSE(Keyed(cryptoWrapperSignBytesRSA, pair_->privateKey, {}));
}

TEST_F(CryptoExportsTest, SignaturesOverFilesReadTheFileAsText) {
  Platform::Testing::TempFolder folder;
  const std::string path = folder / "curve.txt";
  // Read as text, CR LF becomes LF and the 0x1A byte ends the file, so of these bytes only "A\nB"
  // is signed. The stream is a temporary that closes at the end of the statement, so the content
  // is on disk before the export opens it.
  std::ofstream(path, std::ios::binary) << "A\r\nB\x1A" "ignored";
  const std::u16string path16 = std::filesystem::path(path).u16string();
  SAFEARRAY* out = nullptr;
  ASSERT_TRUE(cryptoWrapperSignFileRSA(pair_->privateKey.data(), pair_->privateKey.size(), path16.c_str(), &out));
  const ByteArray signature = Take(out);
  EXPECT_TRUE(Reference::BotanVerifyRsa(pair_->publicKey, Bytes("A\nB"), signature));
  // Verification must read the file by the same text rule as signing; hashing the raw bytes would
  // not match this signature.
  EXPECT_TRUE(cryptoWrapperVerifyFileRSA(pair_->publicKey.data(), pair_->publicKey.size(), path16.c_str(),
                                         signature.data(), signature.size()));

  const std::string empty = folder / "empty.txt";
  // Opening the stream is what creates the file; nothing is written, so its length is zero.
  std::ofstream(empty, std::ios::binary).flush();
  ASSERT_TRUE(cryptoWrapperSignFileRSA(pair_->privateKey.data(), pair_->privateKey.size(),
                                       std::filesystem::path(empty).u16string().c_str(), &out));
  // Botan checks the signature against empty data, which shows that an empty file yields a real
  // signature and not a refusal.
  EXPECT_TRUE(Reference::BotanVerifyRsa(pair_->publicKey, {}, Take(out)));

  const std::u16string missing = std::filesystem::path(folder / "missing").u16string();
  // The pointer still holds the array that Take destroyed, so it is set to a fresh non-NULL marker
  // before the failing call.
  out = reinterpret_cast<SAFEARRAY*>(&out);
  EXPECT_FALSE(cryptoWrapperSignFileRSA(pair_->privateKey.data(), pair_->privateKey.size(), missing.c_str(), &out));
  EXPECT_EQ(out, nullptr);
  EXPECT_FALSE(cryptoWrapperVerifyFileRSA(pair_->publicKey.data(), pair_->publicKey.size(), missing.c_str(),
                                          signature.data(), signature.size()));
  EXPECT_FALSE(cryptoWrapperVerifyFileRSA(pair_->publicKey.data(), pair_->publicKey.size(), nullptr,
                                          signature.data(), signature.size()));
}

TEST_F(CryptoExportsTest, Sha1IsBotansAndRefusesEmptyData) {
  // One text fits in a single 64-byte SHA-1 block, while the other spans more than 1500 blocks.
  for (const std::string& text : {std::string("abc"), std::string(100000, 'q')}) {
    const ByteArray data = Bytes(text);
    SAFEARRAY* out = nullptr;
    ASSERT_TRUE(cryptoWrapperSHA1(data.data(), data.size(), &out));
    EXPECT_EQ(Take(out), Reference::BotanSha1(data));
  }
  SAFEARRAY* out = reinterpret_cast<SAFEARRAY*>(&out);
  // SHA-1 is defined for empty input, but this export treats it as a failure and clears the
  // out-pointer.
  EXPECT_FALSE(cryptoWrapperSHA1(nullptr, 0, &out));
  EXPECT_EQ(out, nullptr);
}

// SHA-1(E) XOR SHA-1(CRC-32(E)), E being the key's string value form, made with Botan and zlib.
ByteArray ReferenceCustomerKeyHash(const std::u16string& key) {
  const ByteArray form = Reference::StringValue(key);
  const std::uint32_t crc = Reference::ZlibCrc32(form);
  // The CRC is hashed as four bytes with the lowest first: 0x11223344 becomes 44 33 22 11. Another
  // order would give a different second digest.
  const ByteArray crcBytes = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                              static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
  ByteArray digest = Reference::BotanSha1(form);
  const ByteArray other = Reference::BotanSha1(crcBytes);
  // Both operands are SHA-1 digests of 20 bytes, so the index stays within the second one.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] ^= other[i];
  return digest;
}

TEST_F(CryptoExportsTest, TheCustomerKeyDigestAsBytesAndAsHexText) {
  for (const std::u16string& key : {std::u16string(u"K"), std::u16string(u"{111F88A4-A8C1-461B-B641-2D1B9007}")}) {
    SAFEARRAY* bytes = nullptr;
    BSTR text = nullptr;
    ASSERT_TRUE(cryptoWrapperComputeCustomerKeyHashBytes(key.c_str(), &bytes));
    ASSERT_TRUE(cryptoWrapperComputeCustomerKeyHashString(key.c_str(), &text));
    const ByteArray digest = Take(bytes);
    EXPECT_EQ(digest, ReferenceCustomerKeyHash(key));
    const std::string hex = Reference::ToHex(digest);
    // The digits are plain ASCII, so widening them one by one gives correct UTF-16. The comparison
    // is exact, so letter case counts.
    EXPECT_EQ(TakeText(text), std::u16string(hex.begin(), hex.end()));
  }
  // NULL and the empty text must be refused alike. The cast gives both list elements one type,
  // which the loop needs to deduce it.
  for (const char16_t* empty : {static_cast<const char16_t*>(nullptr), u""}) {
    SAFEARRAY* bytes = reinterpret_cast<SAFEARRAY*>(&bytes);
    BSTR text = reinterpret_cast<BSTR>(&text);
    EXPECT_FALSE(cryptoWrapperComputeCustomerKeyHashBytes(empty, &bytes));
    EXPECT_FALSE(cryptoWrapperComputeCustomerKeyHashString(empty, &text));
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(text, nullptr);
  }
}

TEST_F(CryptoExportsTest, IdeaEncryptsTheFirstBlockAndZeroesTheRest) {
  const ByteArray key = Bytes("0123456789abcdef");
  // These are 20 bytes: the cipher takes "eight by", and the other 12 come back as zeros.
  const ByteArray data = Bytes("eight by then twelve");
  const std::optional<ByteArray> out = Keyed(cryptoWrapperEncryptIDEA, key, data);
  ASSERT_TRUE(out.has_value());
  ByteArray expected = Reference::BotanIdeaBlock(key, data);
  // Pads Botan's single block with zeros up to the length of the input, since the export returns
  // as many bytes as it was given.
  expected.resize(data.size(), 0);
  EXPECT_EQ(*out, expected);
  // Keys of 15 and 17 bytes frame the one accepted length of 16, and the 7-byte data falls one
  // short of a block.
  EXPECT_FALSE(Keyed(cryptoWrapperEncryptIDEA, Bytes("0123456789abcde"), data));
  EXPECT_FALSE(Keyed(cryptoWrapperEncryptIDEA, Bytes("0123456789abcdefg"), data));
  EXPECT_FALSE(Keyed(cryptoWrapperEncryptIDEA, key, Bytes("seven..")));
}

// Every export with a NULL out-pointer, or a NULL byte pointer that claims a length: false, and
// every other out-pointer of the call NULL.
TEST_F(CryptoExportsTest, NullOutPointersAndNullBytesWithALengthFail) {
  const ByteArray& pub = pair_->publicKey;
  const ByteArray& priv = pair_->privateKey;
  const ByteArray data = Bytes("abc");
  const std::optional<ByteArray> signature = Keyed(cryptoWrapperSignBytesRSA, priv, data);
  ASSERT_TRUE(signature.has_value());
  const ByteArray& sig = *signature;
  const ByteArray key16(16, 7);
  const ByteArray block(8, 1);
  SAFEARRAY* other = nullptr;
  // Called inside a case just before the export, it makes the remaining out-pointer non-NULL, so
  // the loop can see that the export cleared it. Cases without another out-pointer leave it out,
  // and there the NULL check holds trivially.
  auto sentinel = [&] { return other = reinterpret_cast<SAFEARRAY*>(&other); };
  struct Case {
    const char* what;
    std::function<bool()> call;
  };
  // The lambdas capture the buffers by reference, so they may run only while this test's locals
  // are alive.
  const std::vector<Case> cases = {
      {"key pair, no public out", [&] { sentinel(); return cryptoWrapperCreateRSAKeyPair(nullptr, &other); }},
      {"key pair, no private out", [&] { sentinel(); return cryptoWrapperCreateRSAKeyPair(&other, nullptr); }},
      {"encrypt, no out", [&] { return cryptoWrapperEncryptRSA(pub.data(), pub.size(), data.data(), 3, nullptr); }},
      {"encrypt, NULL key", [&] { sentinel(); return cryptoWrapperEncryptRSA(nullptr, 160, data.data(), 3, &other); }},
      {"encrypt, NULL data", [&] { sentinel(); return cryptoWrapperEncryptRSA(pub.data(), pub.size(), nullptr, 3, &other); }},
      {"decrypt, no out", [&] { return cryptoWrapperDecryptRSA(priv.data(), priv.size(), sig.data(), 128, nullptr); }},
      {"decrypt, NULL data", [&] { sentinel(); return cryptoWrapperDecryptRSA(priv.data(), priv.size(), nullptr, 128, &other); }},
      {"SHA-1, no out", [&] { return cryptoWrapperSHA1(data.data(), 3, nullptr); }},
      {"SHA-1, NULL data", [&] { sentinel(); return cryptoWrapperSHA1(nullptr, 3, &other); }},
      {"sign, no out", [&] { return cryptoWrapperSignBytesRSA(priv.data(), priv.size(), data.data(), 3, nullptr); }},
      {"sign, NULL key", [&] { sentinel(); return cryptoWrapperSignBytesRSA(nullptr, 600, data.data(), 3, &other); }},
      {"sign file, no out", [&] { return cryptoWrapperSignFileRSA(priv.data(), priv.size(), u"/etc/hostname", nullptr); }},
      {"sign file, NULL key", [&] { sentinel(); return cryptoWrapperSignFileRSA(nullptr, 600, u"/etc/hostname", &other); }},
      {"verify, NULL signature", [&] { return cryptoWrapperVerifyBytesRSA(pub.data(), pub.size(), data.data(), 3, nullptr, 128); }},
      {"verify, NULL key", [&] { return cryptoWrapperVerifyBytesRSA(nullptr, 160, data.data(), 3, sig.data(), sig.size()); }},
      {"verify file, NULL signature", [&] { return cryptoWrapperVerifyFileRSA(pub.data(), pub.size(), u"/etc/hostname", nullptr, 128); }},
      {"customer key bytes, no out", [&] { return cryptoWrapperComputeCustomerKeyHashBytes(u"K", nullptr); }},
      {"customer key text, no out", [&] { return cryptoWrapperComputeCustomerKeyHashString(u"K", nullptr); }},
      {"IDEA, no out", [&] { return cryptoWrapperEncryptIDEA(key16.data(), 16, block.data(), 8, nullptr); }},
      {"IDEA, NULL key", [&] { sentinel(); return cryptoWrapperEncryptIDEA(nullptr, 16, block.data(), 8, &other); }},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, so that each case is judged by its own call.
    other = nullptr;
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(other, nullptr) << c.what;
  }
  // An empty buffer may be given as NULL with length 0: it is empty data, refused as such.
  EXPECT_FALSE(cryptoWrapperVerifyBytesRSA(pub.data(), pub.size(), nullptr, 0, sig.data(), sig.size()));
}

}  // namespace
}  // namespace Kest::ApiTesting
