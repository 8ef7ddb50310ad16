#include "crypto/idea.h"

#include <gtest/gtest.h>

#include "crypto_test_support.h"

namespace Kest::CryptoTesting {
namespace {

using Crypto::CryptoWrapper::EncryptIDEA;

// The test vector of IDEA's designers.
const ByteArray kKey = FromHex("0001 0002 0003 0004 0005 0006 0007 0008");
const ByteArray kPlain = FromHex("0000 0001 0002 0003");
const ByteArray kCipher = FromHex("11FB ED2B 0198 6DE5");

TEST(IdeaTest, EncryptsOneBlockAsTheKnownAnswer) {
  ByteArray out;
  ASSERT_TRUE(EncryptIDEA(kKey, kPlain, out));
  EXPECT_EQ(out, kCipher);
}

TEST(IdeaTest, LongerDataGivesTheFirstBlockThenZeros) {
  ByteArray data = kPlain;
  for (int i = 0; i < 12; ++i) data.push_back(static_cast<std::uint8_t>(0xA0 + i));
  ByteArray out(3, 0xEE);
  ASSERT_TRUE(EncryptIDEA(kKey, data, out));
  ByteArray expected = kCipher;
  expected.resize(20, 0);
  EXPECT_EQ(out, expected);
}

TEST(IdeaTest, AgreesWithAnIndependentImplementation) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    const ByteArray key = NoiseBytes(16, seed);
    const ByteArray block = NoiseBytes(8, seed + 100);
    ByteArray out;
    ASSERT_TRUE(EncryptIDEA(key, block, out));
    EXPECT_EQ(out, BotanIdeaBlock(key, block)) << seed;
  }
}

TEST(IdeaTest, RefusesKeysOtherThanSixteenBytesAndShortData) {
  struct Case {
    const char* what;
    ByteArray key;
    ByteArray data;
  };
  const Case cases[] = {
      {"empty key", {}, kPlain},
      {"empty data", kKey, {}},
      {"15-byte key", ByteArray(kKey.begin(), kKey.end() - 1), kPlain},
      {"17-byte key", FromHex("0001 0002 0003 0004 0005 0006 0007 0008 09"), kPlain},
      {"32-byte key", ByteArray(32, 1), kPlain},
      {"7 bytes of data", kKey, ByteArray(kPlain.begin(), kPlain.end() - 1)},
  };
  for (const Case& c : cases) {
    ByteArray out;
    EXPECT_FALSE(EncryptIDEA(c.key, c.data, out)) << c.what;
  }
}

}  // namespace
}  // namespace Kest::CryptoTesting
