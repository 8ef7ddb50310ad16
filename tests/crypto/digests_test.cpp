#include "crypto/digests.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_test_support.h"

namespace Kest::CryptoTesting {
namespace {

using Crypto::CryptoWrapper::BytesToHexString;
using Crypto::CryptoWrapper::ComputeCRC32;
using Crypto::CryptoWrapper::ComputeCustomerKeyHash;
using Crypto::CryptoWrapper::ComputeSHA1;
using Crypto::CryptoWrapper::StringToBytes;

struct DigestCase {
  std::string input;
  std::string sha1;
  std::string crc32;  // the bytes as emitted, least significant first
};

// FIPS 180 examples and the usual CRC-32 check values.
const DigestCase kDigestCases[] = {
    {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D", "C2412435"},
    {"123456789", "F7C3BC1D808E04732ADF679965CCC34CA7AE3441", "2639F4CB"},
    {"The quick brown fox jumps over the lazy dog", "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12", "39A34F41"},
};

TEST(DigestsTest, KnownAnswersReplaceWhateverOutHeld) {
  for (const DigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.input);
    ByteArray sha1(57, 0xEE);
    ByteArray crc(9, 0xEE);
    ASSERT_TRUE(ComputeSHA1(Bytes(c.input), sha1));
    ASSERT_TRUE(ComputeCRC32(Bytes(c.input), crc));
    EXPECT_EQ(ToHex(sha1), c.sha1);
    EXPECT_EQ(ToHex(crc), c.crc32);
  }
  ByteArray sha1;
  ASSERT_TRUE(ComputeSHA1(ByteArray(1000000, 'a'), sha1));
  EXPECT_EQ(ToHex(sha1), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

TEST(DigestsTest, AgreeWithIndependentImplementations) {
  for (const std::size_t size : {1u, 63u, 64u, 65u, 4096u, 100003u}) {
    const ByteArray data = NoiseBytes(size, static_cast<std::uint32_t>(size));
    ByteArray sha1;
    ByteArray crc;
    ASSERT_TRUE(ComputeSHA1(data, sha1));
    ASSERT_TRUE(ComputeCRC32(data, crc));
    EXPECT_EQ(sha1, BotanSha1(data)) << size;
    const std::uint32_t expected = ZlibCrc32(data);
    EXPECT_EQ(crc, (ByteArray{static_cast<std::uint8_t>(expected), static_cast<std::uint8_t>(expected >> 8),
                              static_cast<std::uint8_t>(expected >> 16), static_cast<std::uint8_t>(expected >> 24)}))
        << size;
  }
}

TEST(DigestsTest, EmptyDataIsRefusedAndOutKeptAsItWas) {
  const ByteArray before = {1, 2, 3};
  ByteArray sha1 = before;
  ByteArray crc = before;
  EXPECT_FALSE(ComputeSHA1({}, sha1));
  EXPECT_FALSE(ComputeCRC32({}, crc));
  EXPECT_EQ(sha1, before);
  EXPECT_EQ(crc, before);
}

// The digest worked out from its definition with Botan's SHA-1 and zlib's CRC-32 over a string
// form assembled here by hand, so a wrong encoding or a wrong combination both show.
ByteArray ExpectedCustomerKeyHash(const std::u16string& key) {
  ByteArray form;
  const auto count = static_cast<std::uint32_t>(key.size());
  for (int i = 0; i < 4; ++i) form.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  for (const char16_t unit : key) {
    form.push_back(static_cast<std::uint8_t>(unit));
    form.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  const std::uint32_t crc = ZlibCrc32(form);
  const ByteArray crcBytes = {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
                              static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
  ByteArray left = BotanSha1(form);
  const ByteArray right = BotanSha1(crcBytes);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] ^= right[i];
  return left;
}

TEST(DigestsTest, CustomerKeyHashIsShaOfFormXorShaOfItsCrc) {
  const std::u16string keys[] = {
      u"A",                                       // the left hash runs over 6 bytes
      u"{0123ABCD-0123-ABCD-0123-0123456789AB}",  // a customer key as callers pass it
      u"Lampe \u00e4\u20ac",                      // units above 0xFF
      std::u16string(u"a\0b", 3) + u"\xD800",     // a 0 unit and a lone surrogate, carried as they are
  };
  for (const std::u16string& key : keys) {
    ByteArray out(3, 0xEE);
    ASSERT_TRUE(ComputeCustomerKeyHash(key, out));
    EXPECT_EQ(out, ExpectedCustomerKeyHash(key));
  }
}

TEST(DigestsTest, CustomerKeyHashOfEmptyKeyIsRefused) {
  ByteArray out = {9, 9};
  EXPECT_FALSE(ComputeCustomerKeyHash(u"", out));
  EXPECT_EQ(out, (ByteArray{9, 9}));
}

TEST(DigestsTest, HexStringIsTwoUpperCaseDigitsPerByte) {
  std::u16string twentyBytes;
  for (int i = 0; i < 20; ++i) twentyBytes += u"5C";
  struct Case {
    ByteArray bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {{}, u""},
      {{0x00, 0xAB}, u"00AB"},
      {{0x0A, 0xFF, 0x10}, u"0AFF10"},
      {ByteArray(20, 0x5C), twentyBytes},
  };
  for (const Case& c : cases) {
    std::u16string out = u"left over";
    ASSERT_TRUE(BytesToHexString(c.bytes, out));
    EXPECT_EQ(out, c.text);
  }
}

TEST(DigestsTest, StringToBytesCopiesExactlyAndRefusesEmpty) {
  ByteArray out = {7};
  EXPECT_FALSE(StringToBytes("", out));
  EXPECT_EQ(out, ByteArray{7});
  ASSERT_TRUE(StringToBytes(std::string("a\0\xFF", 3), out));
  EXPECT_EQ(out, (ByteArray{'a', 0x00, 0xFF}));
}

}  // namespace
}  // namespace Kest::CryptoTesting
