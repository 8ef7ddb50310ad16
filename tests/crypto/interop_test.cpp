// What the library makes must be read by independent implementations of the same standards
// (zlib, Botan 2), and what they make must be read by the library: a wrong scheme, hash, label,
// padding, IV or header would survive every round trip of the library with itself.

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "crypto/compression.h"
#include "crypto/rsa.h"
#include "crypto_test_support.h"

namespace Kest::CryptoTesting {
namespace {

using Crypto::CryptoWrapper::Compress;
using Crypto::CryptoWrapper::CompressAndEncrypt;
using Crypto::CryptoWrapper::Decompress;
using Crypto::CryptoWrapper::DecryptAndDecompress;
using Crypto::CryptoWrapper::DecryptRSA;
using Crypto::CryptoWrapper::EncryptRSA;
using Crypto::CryptoWrapper::SignBytesRSA;
using Crypto::CryptoWrapper::VerifyBytesRSA;

constexpr char kKnownPlaintext[] = "SUMMARY and CONTENT of a stored luminaire\r\n";
// gzip at level 9 with a file name and a time in its header, then Twofish-CBC.
constexpr char kKnownCiphertextHex[] =
    "2EDE52786CF7ADB4637FE00792A39A987DD445D5C2D522F6E7DF6C5F83887CEA"
    "F82E677CD0B1050AC12803C8849E4A75C1B2BD3524CAB9AD6B2F2B654357628A"
    "C2831724338B6CA42D876586EE825927";

std::vector<ByteArray> SampleData() {
  return {Bytes("x"), Bytes("Lamp"), MessageLikeBytes(70000), NoiseBytes(5000, 7), MessageLikeBytes(1 << 20)};
}

TEST(InteropTest, CompressOutputInflatesWithZlib) {
  for (const ByteArray& data : SampleData()) {
    ByteArray member;
    ASSERT_TRUE(Compress(data, member));
    EXPECT_EQ(ZlibGunzip(member), data) << data.size();
  }
}

// Headers as zlib writes them on request: the fields the library never writes, the header CRC
// alone, and every optional field at once in the order RFC 1952 fixes.
constexpr unsigned kZlibHeaders[] = {kPlainHeader, kNameAndTime, kHeaderCrc,
                                     kExtraField | kNameAndTime | kComment | kHeaderCrc};

TEST(InteropTest, DecompressReadsMembersMadeByZlib) {
  const ByteArray data = MessageLikeBytes(50000);
  for (const int level : {1, 6, 9}) {
    for (const unsigned fields : kZlibHeaders) {
      ByteArray restored;
      ASSERT_TRUE(Decompress(ZlibGzip(data, level, fields), restored)) << level << " " << fields;
      EXPECT_EQ(restored, data);
    }
  }
}

TEST(InteropTest, CompressAndEncryptIsTwofishCbcOfTheMemberUnderTheConfiguredIv) {
  for (const std::size_t keySize : {16u, 24u, 32u}) {
    const ByteArray key = NoiseBytes(keySize, 3);
    for (const ByteArray& data : SampleData()) {
      ByteArray cipher;
      ByteArray member;
      ASSERT_TRUE(CompressAndEncrypt(key, data, cipher));
      ASSERT_TRUE(Compress(data, member));
      const std::optional<ByteArray> plain = BotanDecryptTwofishCbc(key, Fixture().cbcIv, cipher);
      ASSERT_TRUE(plain.has_value()) << keySize << " " << data.size();
      EXPECT_EQ(*plain, member);
      EXPECT_EQ(ZlibGunzip(*plain), data);
    }
  }
}

TEST(InteropTest, MemberOfWholeBlocksGainsABlockOfSixteens) {
  const ByteArray key = NoiseBytes(32, 4);
  for (std::size_t size = 1; size < 200; ++size) {
    const ByteArray data = NoiseBytes(size, 11);
    ByteArray member;
    ASSERT_TRUE(Compress(data, member));
    if (member.size() % 16 != 0) continue;
    ByteArray cipher;
    ASSERT_TRUE(CompressAndEncrypt(key, data, cipher));
    const std::optional<ByteArray> padded = BotanDecryptTwofishCbc(key, Fixture().cbcIv, cipher, false);
    ASSERT_TRUE(padded.has_value());
    ASSERT_EQ(padded->size(), member.size() + 16);
    EXPECT_EQ(ByteArray(padded->end() - 16, padded->end()), ByteArray(16, 16));
    return;
  }
  FAIL() << "no member of whole blocks found";
}

TEST(InteropTest, DecryptAndDecompressReadsWhatOthersEncrypt) {
  const ByteArray key = NoiseBytes(32, 5);
  const ByteArray data = MessageLikeBytes(20000);
  for (const unsigned fields : kZlibHeaders) {
    const ByteArray cipher = BotanEncryptTwofishCbc(key, Fixture().cbcIv, ZlibGzip(data, 9, fields));
    ByteArray restored;
    ASSERT_TRUE(DecryptAndDecompress(key, cipher, restored)) << fields;
    EXPECT_EQ(restored, data);
  }
}

// A protected payload made once by Botan and zlib with the fixture's entity-file key and IV:
// whatever compressor the library uses, it must still read what was stored before.
TEST(InteropTest, KnownCiphertextUnderTheFixtureKeysDecrypts) {
  const ByteArray cipher = FromHex(kKnownCiphertextHex);
  ByteArray restored;
  ASSERT_TRUE(DecryptAndDecompress(Fixture().entityFileKey, cipher, restored));
  EXPECT_EQ(restored, Bytes(kKnownPlaintext));
}

TEST(InteropTest, RsaEncryptionInteroperates) {
  for (const auto& [publicKey, privateKey] : FixtureAndFreshKeyPairs()) {
    for (const std::size_t size : {1u, 32u, 86u}) {
      const ByteArray data = NoiseBytes(size, 9);
      ByteArray ours;
      ASSERT_TRUE(EncryptRSA(publicKey, data, ours));
      EXPECT_EQ(BotanDecryptRsa(privateKey, ours), data);
      ByteArray restored;
      ASSERT_TRUE(DecryptRSA(privateKey, BotanEncryptRsa(publicKey, data), restored));
      EXPECT_EQ(restored, data);
    }
  }
}

TEST(InteropTest, RsaSignaturesInteroperate) {
  for (const auto& [publicKey, privateKey] : FixtureAndFreshKeyPairs()) {
    for (const ByteArray& data : {Bytes("a"), NoiseBytes(1024, 2), MessageLikeBytes(100000)}) {
      ByteArray ours;
      ASSERT_TRUE(SignBytesRSA(privateKey, data, ours));
      const ByteArray theirs = BotanSignRsa(privateKey, data);
      EXPECT_EQ(ours, theirs);  // PKCS #1 v1.5 signatures are deterministic
      EXPECT_TRUE(BotanVerifyRsa(publicKey, data, ours));
      EXPECT_TRUE(VerifyBytesRSA(publicKey, data, theirs));
    }
  }
}

}  // namespace
}  // namespace Kest::CryptoTesting
