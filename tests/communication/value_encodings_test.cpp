#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "communication/value_encodings.h"
#include "message_test_support.h"
#include "utilities/io/binary_reader.h"
#include "utilities/io/binary_stream_reader.h"
#include "utilities/io/byte_array_in_stream.h"

namespace Kest::Communication {
namespace {

using Testing::Bytes;
using Testing::Hex;

const std::u16string kFallback = u"Not a string!";

struct StringCase {
  const char* label;
  std::u16string text;
  const char* hex;
};

const StringCase kStringForms[] = {
    {"empty", u"", "00 00 00 00"},
    {"Lamp", u"Lamp", "04 00 00 00 4C 00 61 00 6D 00 70 00"},
    {"non-Latin", u"\u00C4\u20AC", "02 00 00 00 C4 00 AC 20"},
    {"zero unit inside", std::u16string(u"a\0b", 3), "03 00 00 00 61 00 00 00 62 00"},
    {"unpaired surrogate", u"\xD800x", "02 00 00 00 00 D8 78 00"},
};

TEST(StringFormTest, EncodesExactlyAndDecodesBackEvenWithTrailingBytes) {
  for (const StringCase& c : kStringForms) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Hex(EncodeString(c.text)), c.hex);
    EXPECT_EQ(DecodeString(Bytes(c.hex)), c.text);
    ByteArray followed = Bytes(c.hex);
    followed.insert(followed.end(), {0xFF, 0xFF, 0x01});
    EXPECT_EQ(DecodeString(followed), c.text);
  }
}

TEST(StringFormTest, IncompleteFormsGiveTheFallback) {
  const char* const incomplete[] = {
      "",
      "01",
      "01 00",
      "01 00 00",
      "02 00 00 00 41 00",            // count 2, one unit present
      "01 00 00 00 41",               // half a unit
      "FF FF FF FF 41 00 42 00 43 00", // hostile count: must not reserve 8 GiB first
      "00 00 00 80 41 00",
  };
  for (const char* hex : incomplete) {
    SCOPED_TRACE(hex);
    EXPECT_EQ(DecodeString(Bytes(hex)), kFallback);
  }
}

TEST(StringFormTest, ReadStringLeavesOutAloneWhenTheInputIsShort) {
  const ByteArray input = Bytes("03 00 00 00 41 00 42 00");
  Utilities::IO::ByteArrayInStream in{&input, 0};
  Utilities::IO::BinaryStreamReader<Utilities::IO::ByteArrayInStream> reader(in);
  std::u16string out;
  EXPECT_THROW(ReadString(reader, out), Utilities::IO::BinaryReaderException);
  EXPECT_TRUE(out.empty());
}

struct DoubleArrayCase {
  const char* label;
  std::vector<double> values;
  const char* hex;
};

const DoubleArrayCase kDoubleArrayForms[] = {
    {"none", {}, "00 00 00 00"},
    {"one", {1.0}, "01 00 00 00 00 00 00 00 00 00 F0 3F"},
    {"two", {1.5, -2.0}, "02 00 00 00 00 00 00 00 00 00 F8 3F 00 00 00 00 00 00 00 C0"},
    {"negative zero and infinity",
     {-0.0, std::numeric_limits<double>::infinity()},
     "02 00 00 00 00 00 00 00 00 00 00 80 00 00 00 00 00 00 F0 7F"},
};

TEST(DoubleArrayFormTest, EncodesExactlyAndDecodesBack) {
  for (const DoubleArrayCase& c : kDoubleArrayForms) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Hex(EncodeDoubleArray(c.values)), c.hex);
    const std::vector<double> decoded = DecodeDoubleArray(Bytes(c.hex));
    ASSERT_EQ(decoded.size(), c.values.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(decoded[i]), std::bit_cast<std::uint64_t>(c.values[i]));
    }
  }
}

TEST(DoubleArrayFormTest, NanPayloadSurvivesBitForBit) {
  const double nan = std::bit_cast<double>(std::uint64_t{0xFFF4000000ABCDEF});
  const std::vector<double> decoded = DecodeDoubleArray(EncodeDoubleArray({nan}));
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(decoded[0]), 0xFFF4000000ABCDEFu);
}

TEST(DoubleArrayFormTest, DecodingIgnoresTrailingBytesAndRejectsShortForms) {
  EXPECT_EQ(DecodeDoubleArray(Bytes("01 00 00 00 00 00 00 00 00 00 F0 3F 01 02 03")),
            std::vector<double>{1.0});

  const char* const incomplete[] = {
      "",
      "01 00 00",
      "02 00 00 00 00 00 00 00 00 00 F0 3F 00",  // 13 bytes announcing 2 values
      // A count of 4,294,967,295 with two values present: empty, without reserving for the count.
      "FF FF FF FF 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 F0 3F",
  };
  for (const char* hex : incomplete) {
    SCOPED_TRACE(hex);
    EXPECT_TRUE(DecodeDoubleArray(Bytes(hex)).empty());
  }
}

}  // namespace
}  // namespace Kest::Communication
