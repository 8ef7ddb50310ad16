#include "crypto/compression.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <cryptopp/filters.h>
#include <gtest/gtest.h>

#include "crypto/digests.h"
#include "crypto/gzip_filters.h"
#include "crypto_test_support.h"

namespace Kest::CryptoTesting {
namespace {

using Crypto::CryptoWrapper::Compress;
using Crypto::CryptoWrapper::CompressAndEncrypt;
using Crypto::CryptoWrapper::ComputeCRC32;
using Crypto::CryptoWrapper::Decompress;
using Crypto::CryptoWrapper::DecryptAndDecompress;
using Crypto::CryptoWrapper::kMaxRestoredLength;

const ByteArray kGzipHeader = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

std::vector<ByteArray> SampleData() {
  return {Bytes("x"), Bytes("Lamp"), MessageLikeBytes(70000), NoiseBytes(5000, 7), ByteArray(300000, 0)};
}

ByteArray Key(std::size_t size) { return NoiseBytes(size, static_cast<std::uint32_t>(1000 + size)); }

TEST(CompressionTest, MemberHasTheFixedHeaderAndATrailerOfCrcAndLength) {
  for (const ByteArray& data : SampleData()) {
    SCOPED_TRACE(data.size());
    ByteArray member;
    ASSERT_TRUE(Compress(data, member));
    ASSERT_GT(member.size(), 18u);
    EXPECT_EQ(ByteArray(member.begin(), member.begin() + 10), kGzipHeader);
    ByteArray crc;
    ASSERT_TRUE(ComputeCRC32(data, crc));
    EXPECT_EQ(ByteArray(member.end() - 8, member.end() - 4), crc);
    const auto size = static_cast<std::uint32_t>(data.size());
    EXPECT_EQ(ByteArray(member.end() - 4, member.end()),
              (ByteArray{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                         static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)}));
  }
}

TEST(CompressionTest, CompressAndEncryptRoundTripsForEveryKeyLength) {
  for (const std::size_t keySize : {16u, 24u, 32u}) {
    const ByteArray key = Key(keySize);
    for (const ByteArray& data : SampleData()) {
      SCOPED_TRACE(testing::Message() << "key " << keySize << ", data " << data.size());
      ByteArray cipher;
      ByteArray again;
      ByteArray member;
      ASSERT_TRUE(CompressAndEncrypt(key, data, cipher));
      ASSERT_TRUE(CompressAndEncrypt(key, data, again));
      ASSERT_TRUE(Compress(data, member));
      EXPECT_EQ(cipher, again);  // fixed initialisation vector, deterministic compressor
      EXPECT_EQ(cipher.size(), 16 * (member.size() / 16 + 1));
      ByteArray restored = kUntouched;
      ASSERT_TRUE(DecryptAndDecompress(key, cipher, restored));
      EXPECT_EQ(restored, data);
    }
  }
}

TEST(CompressionTest, CompressAndEncryptRefusalsLeaveOutUntouched) {
  ExpectRefusedWithOutputUntouched(CompressAndEncrypt, {
      {"empty key", {}, Bytes("data")},
      {"empty data", Key(32), {}},
      {"8-byte key", Key(8), Bytes("data")},
      {"15-byte key", Key(15), Bytes("data")},
      {"17-byte key", Key(17), Bytes("data")},
      {"20-byte key", Key(20), Bytes("data")},
      {"33-byte key", Key(33), Bytes("data")},
  });
}

TEST(CompressionTest, DecryptAndDecompressRefusalsLeaveOutUntouched) {
  const ByteArray key = Key(32);
  const ByteArray data = MessageLikeBytes(3000);
  ByteArray cipher;
  ByteArray member;
  ASSERT_TRUE(CompressAndEncrypt(key, data, cipher));
  ASSERT_TRUE(Compress(data, member));
  const ByteArray& iv = Fixture().cbcIv;
  auto changed = [&cipher](std::size_t at) {
    ByteArray c = cipher;
    c[at] ^= 0x01;
    return c;
  };
  auto encrypted = [&key, &iv](const ByteArray& plain) { return BotanEncryptTwofishCbc(key, iv, plain); };
  ByteArray badCrc = member;
  badCrc[badCrc.size() - 8] ^= 0x01;
  ByteArray badLength = member;
  badLength[badLength.size() - 1] ^= 0x01;
  const ByteArray emptyMember = ZlibGzip({}, 6);  // Compress never makes one
  ByteArray reservedFlag = member;
  reservedFlag[3] = 0x40;

  ExpectRefusedWithOutputUntouched(DecryptAndDecompress, {
      {"empty key", {}, cipher},
      {"empty data", key, {}},
      {"another key", Key(24), cipher},
      {"another 32-byte key", NoiseBytes(32, 99), cipher},
      {"20-byte key", Key(20), cipher},
      {"15 bytes", key, ByteArray(cipher.begin(), cipher.begin() + 15)},
      {"17 bytes", key, ByteArray(cipher.begin(), cipher.begin() + 17)},
      {"one byte short", key, ByteArray(cipher.begin(), cipher.end() - 1)},
      {"last block changed", key, changed(cipher.size() - 1)},
      {"first block changed", key, changed(0)},
      {"middle changed", key, changed(cipher.size() / 2)},
      {"member without its trailer", key, encrypted(ByteArray(member.begin(), member.end() - 8))},
      {"CRC-32 that does not match", key, encrypted(badCrc)},
      {"length that does not match", key, encrypted(badLength)},
      {"bytes after the member", key, encrypted(Concat(member, Bytes("tail")))},
      {"two members", key, encrypted(Concat(member, member))},
      {"member of nothing", key, encrypted(emptyMember)},
      {"not gzip", key, encrypted(data)},
      {"reserved header flag", key, encrypted(reservedFlag)},
  });
}

TEST(CompressionTest, EmptyInputIsRefusedAndOutKeptAsItWas) {
  ByteArray compressed = kUntouched;
  ByteArray decompressed = kUntouched;
  EXPECT_FALSE(Compress({}, compressed));
  EXPECT_FALSE(Decompress({}, decompressed));
  EXPECT_EQ(compressed, kUntouched);
  EXPECT_EQ(decompressed, kUntouched);
}

TEST(CompressionTest, DecompressFailuresEmptyOut) {
  const ByteArray data = MessageLikeBytes(5000);
  ByteArray member;
  ASSERT_TRUE(Compress(data, member));
  auto with = [&member](std::size_t at, std::uint8_t value) {
    ByteArray m = member;
    m[at] = value;
    return m;
  };
  // Members made by zlib with a header CRC, and the offset of that CRC: after the ten fixed bytes
  // alone, or after them, the extra field (2 + 9 bytes), the name and the comment with their NULs.
  const ByteArray crcOnly = ZlibGzip(data, 6, kHeaderCrc);
  const ByteArray allFields = ZlibGzip(data, 6, kExtraField | kNameAndTime | kComment | kHeaderCrc);
  constexpr std::size_t kCrcOnlyAt = 10;
  constexpr std::size_t kAllFieldsAt = 10 + 11 + sizeof "entity.bin" + sizeof "written by zlib";
  for (const auto& [withCrc, at] : {std::pair{&crcOnly, kCrcOnlyAt}, std::pair{&allFields, kAllFieldsAt}}) {
    const ByteArray header(withCrc->begin(), withCrc->begin() + static_cast<std::ptrdiff_t>(at));
    ASSERT_EQ((*withCrc)[at] | ((*withCrc)[at + 1] << 8), ZlibCrc32(header) & 0xFFFF) << "offset " << at;
  }
  auto flipped = [](ByteArray m, std::size_t at) {
    m[at] ^= 0x01;
    return m;
  };
  struct Case {
    const char* what;
    ByteArray data;
  };
  const Case cases[] = {
      {"not gzip", Bytes("plain text, not compressed")},
      {"member of nothing", ZlibGzip({}, 6)},
      {"header only", ByteArray(member.begin(), member.begin() + 10)},
      {"without its trailer", ByteArray(member.begin(), member.end() - 8)},
      {"one byte short", ByteArray(member.begin(), member.end() - 1)},
      {"wrong magic", with(1, 0x8C)},
      {"not deflate", with(2, 0x07)},
      // Flags that a reader must refuse: a reserved bit may announce a field that would be
      // inflated as data.
      {"reserved flag 0x20", with(3, 0x20)},
      {"reserved flag 0x40", with(3, 0x40)},
      {"reserved flag 0x80", with(3, 0x80)},
      // A header CRC protects the header fields; either of its bytes wrong fails the member.
      {"header CRC, low byte wrong", flipped(crcOnly, kCrcOnlyAt)},
      {"header CRC, high byte wrong", flipped(crcOnly, kCrcOnlyAt + 1)},
      {"header CRC after every field, wrong", flipped(allFields, kAllFieldsAt + 1)},
      {"header field changed under its CRC", flipped(allFields, kAllFieldsAt - 2)},
      {"CRC-32 that does not match", with(member.size() - 5, member[member.size() - 5] ^ 0x80)},
      {"length that does not match", with(member.size() - 4, member[member.size() - 4] ^ 0x01)},
      {"bytes after the member", Concat(member, Bytes("x"))},
      {"two members", Concat(member, member)},
  };
  for (const Case& c : cases) {
    ByteArray out = kUntouched;
    EXPECT_FALSE(Decompress(c.data, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

// Deflate stands for about a thousand times its size: without a bound, 130 KB of payload make a
// reader hold 128 MiB and a few megabytes make it hold gigabytes. What the library compresses it
// must be able to restore, so the compressing side refuses the same sizes.
TEST(CompressionTest, NothingBeyondTheBoundIsRestoredOrMade) {
  const ByteArray key = Key(32);
  const ByteArray bomb = ZlibGzipOfZeros(kMaxRestoredLength + 1);
  ByteArray restored = kUntouched;
  EXPECT_FALSE(Decompress(bomb, restored));
  EXPECT_TRUE(restored.empty());
  ExpectRefusedWithOutputUntouched(DecryptAndDecompress,
                                   {{"bound plus one", key, BotanEncryptTwofishCbc(key, Fixture().cbcIv, bomb)}});

  const ByteArray tooLong(kMaxRestoredLength + 1, 0);
  ByteArray member = kUntouched;
  EXPECT_FALSE(Compress(tooLong, member));
  EXPECT_TRUE(member.empty());
  ExpectRefusedWithOutputUntouched(CompressAndEncrypt, {{"bound plus one", key, tooLong}});
}

// The bound itself, on a scale a test can afford: the gunzip stage of both restoring operations.
TEST(CompressionTest, GunzipStageRestoresUpToItsLimitAndNoFurther) {
  const ByteArray data = MessageLikeBytes(200000);
  ByteArray member;
  ASSERT_TRUE(Compress(data, member));
  auto restores = [&member, &data](std::size_t limit) {
    std::string result;
    try {
      CryptoPP::ArraySource source(member.data(), member.size(), true,
                                   new Crypto::SingleMemberGunzip(new CryptoPP::StringSink(result), limit));
    } catch (const CryptoPP::Exception&) {
      return false;
    }
    return result == std::string(data.begin(), data.end());
  };
  EXPECT_TRUE(restores(data.size()));
  EXPECT_TRUE(restores(data.size() + 1));
  EXPECT_FALSE(restores(data.size() - 1));
  EXPECT_FALSE(restores(0));
}

TEST(CompressionTest, DecompressRestoresCompressOutput) {
  for (const ByteArray& data : SampleData()) {
    ByteArray member;
    ByteArray restored;
    ASSERT_TRUE(Compress(data, member));
    ASSERT_TRUE(Decompress(member, restored));
    EXPECT_EQ(restored, data);
  }
}

}  // namespace
}  // namespace Kest::CryptoTesting
