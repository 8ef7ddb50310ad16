#include "crypto/random.h"

#include <cstdint>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "crypto_test_support.h"

namespace Kest::CryptoTesting {
namespace {

using Crypto::CryptoWrapper::FallbackRandomUInt32;
using Crypto::CryptoWrapper::RandomBytes;
using Crypto::CryptoWrapper::RandomKey32;
using Crypto::CryptoWrapper::RandomUInt32;

TEST(RandomTest, RandomBytesGivesExactlyCountFreshBytes) {
  for (const std::uint64_t count : {1u, 4u, 32u, 1024u, 100000u}) {
    ByteArray first(7, 0xEE);
    ByteArray second;
    ASSERT_TRUE(RandomBytes(count, first));
    ASSERT_TRUE(RandomBytes(count, second));
    EXPECT_EQ(first.size(), count);
    if (count >= 16) {
      EXPECT_NE(first, second) << count;  // a 2^-128 chance of a false alarm
    }
  }
}

TEST(RandomTest, RandomBytesOfZeroIsTrueAndEmpty) {
  ByteArray out = {1, 2, 3};
  EXPECT_TRUE(RandomBytes(0, out));
  EXPECT_TRUE(out.empty());
}

TEST(RandomTest, RandomBytesBeyondWhatMemoryCanHoldIsFalse) {
  ByteArray out;
  EXPECT_FALSE(RandomBytes(std::numeric_limits<std::uint64_t>::max(), out));
}

TEST(RandomTest, RandomKey32AlwaysLeavesThirtyTwoBytes) {
  for (const std::size_t before : {0u, 5u, 32u, 100u}) {
    ByteArray out(before, 0xEE);
    ASSERT_TRUE(RandomKey32(out));
    EXPECT_EQ(out.size(), 32u);
  }
}

TEST(RandomTest, RandomUInt32CoversTheWholeRange) {
  // The fallback stays below 2^31; the regular path must not. 64 draws all below 2^31 would be
  // a 2^-64 accident.
  bool highBitSeen = false;
  std::set<std::uint32_t> values;
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t value = RandomUInt32();
    highBitSeen |= (value & 0x80000000u) != 0;
    values.insert(value);
  }
  EXPECT_TRUE(highBitSeen);
  EXPECT_GT(values.size(), 60u);
}

TEST(RandomTest, FallbackStaysInOneToIntMaxAndFollowsItsSeed) {
  std::set<std::uint32_t> values;
  for (std::uint32_t seed : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    values.insert(FallbackRandomUInt32(seed));
  }
  for (std::uint32_t seed = 0; seed < 20000; ++seed) values.insert(FallbackRandomUInt32(seed * 2654435761u));
  EXPECT_GE(*values.begin(), 1u);
  EXPECT_LE(*values.rbegin(), 0x7FFFFFFFu);
  EXPECT_GT(values.size(), 19900u);
  EXPECT_EQ(FallbackRandomUInt32(42), FallbackRandomUInt32(42));
}

}  // namespace
}  // namespace Kest::CryptoTesting
