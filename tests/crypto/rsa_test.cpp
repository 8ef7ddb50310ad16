#include "crypto/rsa.h"

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "crypto_test_support.h"

namespace Kest::CryptoTesting {
namespace {

using Crypto::CryptoWrapper::CreateRSAKeyPair;
using Crypto::CryptoWrapper::DecryptRSA;
using Crypto::CryptoWrapper::EncryptRSA;
using Crypto::CryptoWrapper::SignBytesRSA;
using Crypto::CryptoWrapper::SignRSA;
using Crypto::CryptoWrapper::VerifyBytesRSA;
using Crypto::CryptoWrapper::VerifyRSA;

ByteArray Changed(ByteArray bytes, std::size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

ByteArray Cut(const ByteArray& bytes, std::size_t size) { return ByteArray(bytes.begin(), bytes.begin() + size); }

// a + b as 128-byte big-endian numbers, or nothing when the sum needs more bytes.
std::optional<ByteArray> Sum128(const ByteArray& a, const ByteArray& b) {
  ByteArray sum(128);
  unsigned carry = 0;
  for (std::size_t i = 128; i-- > 0;) {
    const std::size_t fromEnd = 128 - i;
    const unsigned x = a[i];
    const unsigned y = fromEnd <= b.size() ? b[b.size() - fromEnd] : 0;
    const unsigned total = x + y + carry;
    sum[i] = static_cast<std::uint8_t>(total);
    carry = total >> 8;
  }
  if (carry != 0) return std::nullopt;
  return sum;
}

TEST(RsaTest, KeyPairIsRsa1024WithExponent17AndTheHalvesMatch) {
  ByteArray firstPublic;
  for (int i = 0; i < 3; ++i) {
    ByteArray publicKey(5, 0xEE);
    ByteArray privateKey(700, 0xEE);
    ASSERT_TRUE(CreateRSAKeyPair(publicKey, privateKey));
    EXPECT_EQ(publicKey.size(), 160u);
    // PKCS #8 lengths vary with the numbers of the key; nothing may insist on one length.
    EXPECT_GE(privateKey.size(), 620u);
    EXPECT_LE(privateKey.size(), 640u);
    const RsaPublicNumbers numbers = BotanPublicNumbers(publicKey);
    EXPECT_EQ(numbers.modulusBits, 1024u);
    EXPECT_EQ(numbers.exponent, 17u);
    EXPECT_TRUE(BotanPrivateKeyMatches(privateKey, publicKey));
    if (i == 0) {
      firstPublic = publicKey;
    } else {
      EXPECT_NE(publicKey, firstPublic);
    }
  }
}

TEST(RsaTest, EncryptsOneBlockOfUpToEightySixBytes) {
  const KeyPair pair = FreshKeyPair();
  for (const std::size_t size : {1u, 32u, 86u}) {
    const ByteArray data = NoiseBytes(size, static_cast<std::uint32_t>(size));
    ByteArray first;
    ByteArray second;
    ASSERT_TRUE(EncryptRSA(pair.publicKey, data, first));
    ASSERT_TRUE(EncryptRSA(pair.publicKey, data, second));
    EXPECT_EQ(first.size(), 128u);
    EXPECT_NE(first, second);  // a fresh OAEP seed every time
    for (const ByteArray& cipher : {first, second}) {
      ByteArray restored = kUntouched;
      ASSERT_TRUE(DecryptRSA(pair.privateKey, cipher, restored));
      EXPECT_EQ(restored, data);
    }
  }
}

TEST(RsaTest, EncryptRefusalsLeaveOutUntouched) {
  const KeyPair pair = FreshKeyPair();
  ExpectRefusedWithOutputUntouched(EncryptRSA, {
      {"empty key", {}, Bytes("data")},
      {"empty data", pair.publicKey, {}},
      {"87 bytes", pair.publicKey, ByteArray(87, 1)},
      {"a private key", pair.privateKey, Bytes("data")},
      {"a truncated key", Cut(pair.publicKey, 100), Bytes("data")},
      {"not a key", Bytes("not a key at all"), Bytes("data")},
  });
}

TEST(RsaTest, DecryptRefusalsLeaveOutUntouched) {
  const KeyPair pair = FreshKeyPair();
  const KeyPair other = FreshKeyPair();
  ByteArray cipher;
  ASSERT_TRUE(EncryptRSA(pair.publicKey, Bytes("session key"), cipher));
  const std::optional<ByteArray> beyondModulus = Sum128(cipher, BotanPublicNumbers(pair.publicKey).modulus);
  std::vector<RefusalCase> cases = {
      {"empty key", {}, cipher},
      {"empty data", pair.privateKey, {}},
      {"127 bytes", pair.privateKey, Cut(cipher, 127)},
      {"129 bytes", pair.privateKey, Concat(cipher, {0})},
      {"first byte changed", pair.privateKey, Changed(cipher, 0)},
      {"middle byte changed", pair.privateKey, Changed(cipher, 64)},
      {"last byte changed", pair.privateKey, Changed(cipher, 127)},
      {"another private key", other.privateKey, cipher},
      {"a public key", pair.publicKey, cipher},
      {"not a key", Bytes("not a key at all"), cipher},
      {"an empty plaintext", pair.privateKey, BotanEncryptRsa(pair.publicKey, {})},
  };
  if (beyondModulus) cases.push_back({"ciphertext plus modulus", pair.privateKey, *beyondModulus});
  ExpectRefusedWithOutputUntouched(DecryptRSA, cases);
}

TEST(RsaTest, SignaturesAreDeterministicAndVerify) {
  const KeyPair pair = FreshKeyPair();
  const ByteArray challenge = NoiseBytes(1024, 5);
  ByteArray first(3, 0xEE);
  ByteArray second;
  ASSERT_TRUE(SignBytesRSA(pair.privateKey, challenge, first));
  ASSERT_TRUE(SignBytesRSA(pair.privateKey, challenge, second));
  EXPECT_EQ(first.size(), 128u);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(VerifyBytesRSA(pair.publicKey, challenge, first));
}

TEST(RsaTest, VerifyRefusesEverythingButTheValidSignature) {
  const KeyPair pair = FreshKeyPair();
  const KeyPair other = FreshKeyPair();
  const ByteArray data = Bytes("the challenge");
  ByteArray signature;
  ASSERT_TRUE(SignBytesRSA(pair.privateKey, data, signature));
  // A signature with s + n still below 2^1024, for the same message: Crypto++ alone would
  // reduce it and accept it.
  std::optional<ByteArray> beyondModulus;
  ByteArray beyondMessage;
  for (int i = 0; i < 500 && !beyondModulus; ++i) {
    beyondMessage = Bytes("message " + std::to_string(i));
    ByteArray s;
    ASSERT_TRUE(SignBytesRSA(pair.privateKey, beyondMessage, s));
    beyondModulus = Sum128(s, BotanPublicNumbers(pair.publicKey).modulus);
  }
  ASSERT_TRUE(beyondModulus.has_value());

  struct Case {
    const char* what;
    ByteArray key;
    ByteArray data;
    ByteArray signature;
  };
  const Case cases[] = {
      {"empty key", {}, data, signature},
      {"empty data", pair.publicKey, {}, signature},
      {"empty signature", pair.publicKey, data, {}},
      {"one bit of data changed", pair.publicKey, Changed(data, 3), signature},
      {"one bit of the signature changed", pair.publicKey, data, Changed(signature, 100)},
      {"127-byte signature", pair.publicKey, data, Cut(signature, 127)},
      {"129-byte signature", pair.publicKey, data, Concat(signature, {0})},
      {"another key", other.publicKey, data, signature},
      {"a private key", pair.privateKey, data, signature},
      {"signature plus modulus", pair.publicKey, beyondMessage, *beyondModulus},
  };
  for (const Case& c : cases) EXPECT_FALSE(VerifyBytesRSA(c.key, c.data, c.signature)) << c.what;
}

TEST(RsaTest, SignRefusalsLeaveSignatureUntouched) {
  const KeyPair pair = FreshKeyPair();
  ExpectRefusedWithOutputUntouched(SignBytesRSA, {
      {"empty key", {}, Bytes("data")},
      {"empty data", pair.privateKey, {}},
      {"a public key", pair.publicKey, Bytes("data")},
      {"a truncated key", Cut(pair.privateKey, 300), Bytes("data")},
  });
}

TEST(RsaTest, StreamCoresSignTheEmptyMessageAndStopAtAFailedStream) {
  const KeyPair pair = FreshKeyPair();
  auto stream = [](const ByteArray& bytes) {
    return std::istringstream(std::string(bytes.begin(), bytes.end()));
  };
  auto key = stream(pair.privateKey);
  auto empty = stream({});
  ByteArray signature;
  ASSERT_TRUE(SignRSA(key, empty, signature));
  EXPECT_TRUE(BotanVerifyRsa(pair.publicKey, {}, signature));
  auto publicKey = stream(pair.publicKey);
  auto emptyAgain = stream({});
  EXPECT_TRUE(VerifyRSA(publicKey, emptyAgain, signature));

  auto key2 = stream(pair.privateKey);
  auto failed = stream(Bytes("message"));
  failed.setstate(std::ios::badbit);
  ByteArray untouched = kUntouched;
  EXPECT_FALSE(SignRSA(key2, failed, untouched));
  EXPECT_EQ(untouched, kUntouched);
}

}  // namespace
}  // namespace Kest::CryptoTesting
